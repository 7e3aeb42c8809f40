// The stand-in predicate: compiled conditions, threshold conversion and writing.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>
#include <string>

#include "predicate_model.h"
#include "trc1.h"
#include "vem32.h"

namespace {

// Starts at 1 because a stamp of 0 marks a descriptor that has never synced. SetTraceLevels adds
// one to this word and skips 0 on wraparound, so printSelfTrace's cached stamp stops matching and
// its level is fetched again.
int32_t unitInit = 1;
const char kFileName[] = "predicate.cpp";
const char kDate[] = __DATE__;
const char kTime[] = __TIME__;
const char kRevision[] = "1.0";
const char kComment[] = "*";
// Each text is followed by its length without the terminating NUL, hence the "- 1" after every
// sizeof. The strings and this block must live as long as the descriptor that points to them, so
// all are static.
const TRC1_UnitBlock kUnit = {0xb9,      0x8000, kFileName, sizeof kFileName - 1, kDate, sizeof kDate - 1,
                              kTime,     sizeof kTime - 1,   kRevision,  sizeof kRevision - 1,
                              kComment,  1,      0,         0,                    nullptr};
const char kPrintSelfName[] = "ZOV_Predicate::PrintSelf";
TRC1_Descriptor printSelfTrace = {&kUnit, kPrintSelfName, sizeof kPrintSelfName - 1, __LINE__, &unitInit, 0x200,
                                  0,      0,              0,                         0};

// Returns the first comparison on the column, ignoring ASCII case. The pointer leads into the
// condition's vector, so it holds only while that vector is unchanged.
const standin::Comparison* FindComparison(const standin::Condition* comparisons, const char* column) {
  if (comparisons == nullptr || column == nullptr) return nullptr;
  for (const standin::Comparison& c : comparisons->all) {
    if (ZOV_CaseCompare(c.column.c_str(), column) == 0) return &c;
  }
  return nullptr;
}

// Only the sign of `order` counts: negative means the left value sorts before the right one. With
// `<` and an order of -1 the result is true; with `>=` and 0 it is true as well. An operator
// outside the enum never holds.
bool Holds(standin::Operator op, int order) {
  switch (op) {
    case standin::Operator::kLess: return order < 0;
    case standin::Operator::kLessEqual: return order <= 0;
    case standin::Operator::kGreater: return order > 0;
    case standin::Operator::kGreaterEqual: return order >= 0;
    case standin::Operator::kEqual: return order == 0;
    case standin::Operator::kNotEqual: return order != 0;
  }
  return false;
}

const size_t kNativeNumberSize = 8;

// A template because State is completed only further down: the member access is not resolved until
// a method instantiates it. It folds "no state" and "state without a condition" into one null, so
// callers need a single test.
template <typename State>
standin::Condition* ConditionOf(State* state) {
  return state != nullptr ? state->condition.get() : nullptr;
}

}  // namespace

const char* standin::OperatorText(standin::Operator op) {
  switch (op) {
    case standin::Operator::kLess: return "<";
    case standin::Operator::kLessEqual: return "<=";
    case standin::Operator::kGreater: return ">";
    case standin::Operator::kGreaterEqual: return ">=";
    case standin::Operator::kEqual: return "==";
    case standin::Operator::kNotEqual: return "!=";
  }
  return "?";
}

// The type is stored before the length is examined, so a rejected length still leaves out->type
// changed. Numbers must be exactly 8 bytes and are copied with memcpy, which needs no alignment of
// `value`. Text takes its size from `length`, needs no terminating NUL and may be empty.
bool standin::DecodeNative(standin::ColumnType type, const void* value, short length, standin::Value* out) {
  if (value == nullptr || length < 0 || out == nullptr) return false;
  out->type = type;
  switch (type) {
    case standin::ColumnType::kInteger:
      if (static_cast<size_t>(length) != kNativeNumberSize) return false;
      memcpy(&out->integer, value, kNativeNumberSize);
      return true;
    case standin::ColumnType::kDecimal:
      if (static_cast<size_t>(length) != kNativeNumberSize) return false;
      memcpy(&out->decimal, value, kNativeNumberSize);
      return true;
    case standin::ColumnType::kText:
      out->text.assign(static_cast<const char*>(value), static_cast<size_t>(length));
      return true;
  }
  return false;
}

// The stand-in's state of a predicate: its compiled condition, or none.
struct ZOV_Predicate::State {
  std::unique_ptr<standin::Condition> condition;
};

ZOV_Predicate::ZOV_Predicate() : state_(nullptr) {}

// Takes ownership of `state`, which the destructor deletes along with the condition inside it.
ZOV_Predicate::ZOV_Predicate(State* state) : state_(state) {}

ZOV_Predicate::~ZOV_Predicate() { delete state_; }

standin::ConditionPredicate::ConditionPredicate(Condition* condition)
    : ZOV_Predicate(new State{std::unique_ptr<Condition>(condition)}) {}

// Needs no null test on the state, since the constructor above always supplies one. The condition
// in it may still be null. The predicate keeps ownership of the result.
const standin::Condition* standin::ConditionPredicate::condition() const { return state()->condition.get(); }

// The cell is the left operand and the threshold the right: for FREE_PCT < 20, a cell of 15 must
// compare as less. The first comparison that fails ends the walk with 0. The empty case is tested
// up front because a loop over no comparisons would otherwise fall through to 1.
int ZOV_Predicate::CheckForException(muzov*, char* row) {
  if (ConditionOf(state_) == nullptr || ConditionOf(state_)->all.empty() || row == nullptr) return 0;
  for (const standin::Comparison& c : ConditionOf(state_)->all) {
    if (!Holds(c.op, standin::CompareValues(standin::TableAgent::Cell(row, c.columnIndex), c.threshold))) return 0;
  }
  return 1;
}

// Reports success with no filter information; the output is nulled so that a caller never reads a
// stale pointer.
int ZOV_Predicate::GetFilterInfo(muzov*, QRY1_FILTERINFO** info) {
  if (info != nullptr) *info = nullptr;
  return 0;
}

int ZOV_Predicate::GetFilterInfoForColumn(muzov*, char*, QRY1_FILTERINFO** info) {
  if (info != nullptr) *info = nullptr;
  return 0;
}

void ZOV_Predicate::GetFilterPlan(void** plan, unsigned short* count, unsigned short* size) {
  if (plan != nullptr) *plan = nullptr;
  if (count != nullptr) *count = 0;
  if (size != nullptr) *size = 0;
}

void ZOV_Predicate::DeleteFilterPlan() {}

// Sets the new threshold on every comparison that names the column, not just the first: after X >
// 5 AND X < 10 is given 7, both thresholds are 7. `value` is in native form, such as
// ConvertTextThres returns.
int ZOV_Predicate::ModifyPredicate(muzov*, char* column, void* value, short length) {
  if (ConditionOf(state_) == nullptr || column == nullptr) return standin::kStatusUnknownColumn;
  if (value == nullptr || length < 0) return standin::kStatusBadValue;
  bool any = false;
  for (standin::Comparison& c : ConditionOf(state_)->all) {
    // Most often the very bytes the condition names: no case to fold.
    if (strcmp(c.column.c_str(), column) != 0 && ZOV_CaseCompare(c.column.c_str(), column) != 0) continue;
    // Tested before decoding, so a number of the wrong size leaves this threshold as it was.
    if (c.threshold.type != standin::ColumnType::kText && static_cast<size_t>(length) != kNativeNumberSize) {
      return standin::kStatusBadLength;
    }
    standin::DecodeNative(c.threshold.type, value, length, &c.threshold);
    any = true;
  }
  return any ? 0 : standin::kStatusUnknownColumn;
}

// The first comparison on the column supplies the type by which the text is parsed; the stored
// threshold is not touched. `*value` and `*valueLength` are written only on success, and the
// malloc'd buffer then passes to the caller.
int ZOV_Predicate::ConvertTextThres(muzov*, char* column, char* text, int length, void** value,
                                    short* valueLength) {
  const standin::Comparison* c = FindComparison(ConditionOf(state_), column);
  if (c == nullptr) return standin::kStatusUnknownColumn;
  if (text == nullptr || length < 0 || value == nullptr || valueLength == nullptr) return standin::kStatusBadValue;
  standin::Value parsed;
  int status;
  try {  // a text value is copied into a string, and nothing is thrown into the caller
    status = standin::ParseValue(c->threshold.type, text, static_cast<size_t>(length), &parsed);
  } catch (const std::bad_alloc&) {
    status = standin::kStatusNoStorage;
  }
  if (status != 0) return status;
  size_t size = kNativeNumberSize;
  const void* bytes = &parsed.integer;
  if (parsed.type == standin::ColumnType::kDecimal) bytes = &parsed.decimal;
  if (parsed.type == standin::ColumnType::kText) {
    // The length is handed back as a short, so 32767 bytes is the longest text that fits.
    if (parsed.text.size() > 0x7fff) return standin::kStatusOutOfRange;
    size = parsed.text.size();
    bytes = parsed.text.data();
  }
  // An empty text still asks for one byte, because malloc(0) may return null and would look like
  // exhausted storage. The reported length remains 0.
  void* native = malloc(size != 0 ? size : 1);
  if (native == nullptr) return standin::kStatusNoStorage;
  memcpy(native, bytes, size);
  *value = native;
  *valueLength = static_cast<short>(size);
  return 0;
}

void ZOV_Predicate::ResetFilterIndex() {}

void ZOV_Predicate::PrintSelf() {
  std::string text = ConditionOf(state_) != nullptr ? standin::FormatCondition(*ConditionOf(state_)) : std::string("(no condition)");
  // The text goes through "%s" so that a percent sign in a threshold is not read as a format.
  // TRC1_Printf does not consult the level, so the line is written whatever levels are set.
  TRC1_Printf(&printSelfTrace, __LINE__, "%s", text.c_str());
}

int ZOV_Predicate::BeginSample(unsigned long) { return 0; }

int ZOV_Predicate::EndSample(muzov*) { return 0; }

int ZOV_Predicate::Validate() { return 0; }

std::string standin::FormatCondition(const standin::Condition& comparisons) {
  std::string text;
  for (const standin::Comparison& c : comparisons.all) {
    if (!text.empty()) text += " AND ";
    text += c.column;
    text += ' ';
    text += standin::OperatorText(c.op);
    text += ' ';
    if (c.threshold.type == standin::ColumnType::kText) {
      text += '\'' + c.threshold.text + '\'';
    } else {
      text += standin::FormatValue(c.threshold);
    }
  }
  return text;
}

namespace {

// Reads one condition, left to right, keeping the position for messages.
class ConditionReader {
 public:
  ConditionReader(const standin::TableAgent& agent, const char* text) : agent_(agent), p_(text) {}

  // Reads comparisons for as long as an AND follows, so at least one is required and empty text is
  // an error. Success hands the caller a new Condition; failure deletes the partial one and writes
  // `*error` only if it was given.
  standin::Condition* Read(std::string* error) {
    standin::Condition* result = new standin::Condition;
    std::string reason;
    do {
      standin::Comparison comparison;
      if (!ReadComparison(&comparison, &reason)) {
        delete result;
        if (error != nullptr) *error = reason;
        return nullptr;
      }
      result->all.push_back(std::move(comparison));
    } while (ReadAnd());
    SkipBlanks();
    if (*p_ != '\0') {
      delete result;
      if (error != nullptr) *error = std::string("expected AND before '") + p_ + "'";
      return nullptr;
    }
    return result;
  }

 private:
  void SkipBlanks() {
    while (*p_ == ' ' || *p_ == '\t') ++p_;
  }

  bool ReadAnd() {
    SkipBlanks();
    // The blank after AND is required, so a word such as ANDROID is not split. Reading p_[3] stays
    // within the text because the three characters before it have matched.
    if (strncasecmp(p_, "AND", 3) == 0 && (p_[3] == ' ' || p_[3] == '\t')) {
      p_ += 3;
      return true;
    }
    return false;
  }

  bool ReadComparison(standin::Comparison* out, std::string* reason) {
    SkipBlanks();
    const char* start = p_;
    while (isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_') ++p_;
    if (p_ == start) {
      *reason = *p_ == '\0' ? "expected a column name at the end" : std::string("expected a column name at '") + p_ + "'";
      return false;
    }
    // The name ends at the first character that is not alphanumeric or an underscore, so
    // FREE_PCT<20 needs no blanks.
    out->column.assign(start, p_);
    int index = agent_.FindColumn(out->column.c_str());
    if (index < 0) {
      *reason = "unknown column " + out->column;
      return false;
    }
    out->columnIndex = static_cast<size_t>(index);
    SkipBlanks();
    static const struct {
      const char* text;
      // Two-character operators come first because the first match wins: with "<" ahead of "<=",
      // the text "<=5" would leave "=5" as the value.
      standin::Operator op;
    } kOperators[] = {{"<=", standin::Operator::kLessEqual}, {">=", standin::Operator::kGreaterEqual},
                      {"==", standin::Operator::kEqual},     {"!=", standin::Operator::kNotEqual},
                      {"<", standin::Operator::kLess},       {">", standin::Operator::kGreater}};
    bool found = false;
    for (const auto& candidate : kOperators) {
      size_t length = strlen(candidate.text);
      if (strncmp(p_, candidate.text, length) == 0) {
        out->op = candidate.op;
        p_ += length;
        found = true;
        break;
      }
    }
    if (!found) {
      *reason = "expected one of < <= > >= == != after " + out->column;
      return false;
    }
    SkipBlanks();
    std::string value;
    // A quoted value may hold blanks or be empty and ends at the next quote of the same kind.
    // There is no escape, so a text containing one kind of quote must be enclosed in the other.
    if (*p_ == '\'' || *p_ == '"') {
      char quote = *p_++;
      const char* close = strchr(p_, quote);
      if (close == nullptr) {
        *reason = std::string("unterminated quoted value after ") + out->column;
        return false;
      }
      value.assign(p_, close);
      p_ = close + 1;
    } else {
      const char* begin = p_;
      while (*p_ != '\0' && *p_ != ' ' && *p_ != '\t') ++p_;
      value.assign(begin, p_);
      if (value.empty()) {
        *reason = "expected a value after " + out->column + " " + standin::OperatorText(out->op);
        return false;
      }
    }
    const standin::TableAgent::Column& column = agent_.columns()[out->columnIndex];
    // The column's type, not the quoting, decides how the value is parsed, so '20' and 20 reach
    // ParseValue as the same two characters.
    if (standin::ParseValue(column.type, value.data(), value.size(), &out->threshold) != 0) {
      *reason = "value '" + value + "' does not fit column " + column.name + " (" +
                standin::ColumnTypeName(column.type) + ")";
      return false;
    }
    return true;
  }

  // Held by reference, so the agent must outlive the reader; CompileCondition uses the reader only
  // within one expression.
  const standin::TableAgent& agent_;
  const char* p_;
};

}  // namespace

// The result keeps column indexes, not the agent itself, so rows later given to CheckForException
// must have the column layout of this agent.
standin::Condition* standin::CompileCondition(const standin::TableAgent& agent, const char* condition, std::string* error) {
  if (condition == nullptr) {
    if (error != nullptr) *error = "no condition";
    return nullptr;
  }
  return ConditionReader(agent, condition).Read(error);
}
