// The stand-in agent's table and the typed values of its cells.
#include "table_agent.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <system_error>

muzov::~muzov() = default;

const char* standin::ColumnTypeName(standin::ColumnType type) {
  switch (type) {
    case standin::ColumnType::kInteger: return "int";
    case standin::ColumnType::kDecimal: return "dec";
    case standin::ColumnType::kText: return "text";
  }
  return "?";
}

namespace {

// The number `text` reads as into *integer or *decimal (whichever `type`
// asks), as ParseValue converts it.
int ParseNumber(standin::ColumnType type, const char* text, const char* end, int64_t* integer, double* decimal) {
  const char* begin = text;
  if (begin != end && *begin == '+') ++begin;  // from_chars takes only '-'
  if (begin == end || (begin != text && *begin == '-')) return standin::kStatusBadValue;
  // A number starts with a digit (or a decimal's point) after its sign: a
  // text such as a host's name is told at its first byte.
  const char* first = *begin == '-' ? begin + 1 : begin;
  if (first == end || !((*first >= '0' && *first <= '9') || (*first == '.' && type == standin::ColumnType::kDecimal))) {
    return standin::kStatusBadValue;
  }
  std::from_chars_result result;
  if (type == standin::ColumnType::kInteger && end - first <= 18) {
    // Up to 18 digits cannot overflow: added up here, as from_chars would read them.
    int64_t sum = 0;
    for (const char* at = first; at != end; ++at) {
      unsigned digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
      if (digit > 9) return standin::kStatusBadValue;
      sum = sum * 10 + digit;
    }
    *integer = first != begin ? -sum : sum;
    return 0;
  }
  if (type == standin::ColumnType::kInteger) {
    for (const char* at = first; at != end; ++at) {  // from_chars only for the digits of a long number
      if (static_cast<unsigned char>(*at) - static_cast<unsigned>('0') > 9) return standin::kStatusBadValue;
    }
    result = std::from_chars(begin, end, *integer);
  } else {
    // What from_chars would stop short of, or read as no finite number (a
    // letter but an exponent's), told without it: a date such as
    // 2026-12-24T10:15:00Z is text, at the cost of a scan.
    for (const char* at = first; at != end; ++at) {
      char c = *at;
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
        return standin::kStatusBadValue;
      }
    }
    result = std::from_chars(begin, end, *decimal, std::chars_format::general);
    if (result.ec == std::errc() && !isfinite(*decimal)) return standin::kStatusBadValue;
  }
  if (result.ec == std::errc::result_out_of_range) return standin::kStatusOutOfRange;
  if (result.ec != std::errc() || result.ptr != end) return standin::kStatusBadValue;
  return 0;
}

// ParseValue for a caller that gives a text and a value: a number's value
// holds no text, as a fresh one has it.
int Convert(standin::ColumnType type, const char* text, size_t length, standin::Value* out) {
  out->type = type;
  out->text.clear();  // then append: cheaper than assign, which allows for overlapping bytes
  if (type == standin::ColumnType::kText) {
    out->text.append(text, length);
    return 0;
  }
  return ParseNumber(type, text, text + length, &out->integer, &out->decimal);
}

}  // namespace

int standin::ParseValue(standin::ColumnType type, const char* text, size_t length, standin::Value* out) {
  if (text == nullptr || out == nullptr) return standin::kStatusBadValue;
  return Convert(type, text, length, out);
}

bool standin::Converts(standin::ColumnType type, const char* text, size_t length) {
  if (text == nullptr) return false;
  int64_t integer = 0;
  double decimal = 0;
  return type == standin::ColumnType::kText || ParseNumber(type, text, text + length, &integer, &decimal) == 0;
}

std::string standin::FormatValue(const standin::Value& value) {
  char buffer[64];
  switch (value.type) {
    case standin::ColumnType::kInteger: {
      std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value.integer);
      return std::string(buffer, result.ptr);
    }
    case standin::ColumnType::kDecimal: {
      std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value.decimal);
      return std::string(buffer, result.ptr);
    }
    case standin::ColumnType::kText: return value.text;
  }
  return std::string();
}

int standin::CompareValues(const standin::Value& a, const standin::Value& b) {
  switch (a.type) {
    case standin::ColumnType::kInteger: return (a.integer > b.integer) - (a.integer < b.integer);
    case standin::ColumnType::kDecimal: return (a.decimal > b.decimal) - (a.decimal < b.decimal);
    case standin::ColumnType::kText: return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
  }
  return 0;
}

standin::TableAgent::~TableAgent() = default;

uint64_t standin::TableAgent::FoldedHash(const char* name, size_t* length) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the upper-cased bytes
  const char* at = name;
  for (; *at != '\0'; ++at) {
    char c = *at;
    hash ^= static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    hash *= 1099511628211ull;
  }
  *length = static_cast<size_t>(at - name);
  return hash;
}

void standin::TableAgent::Grow() {
  std::vector<Slot> larger(byName_.empty() ? 16 : byName_.size() * 2, Slot{0, -1});
  size_t mask = larger.size() - 1;
  for (const Slot& slot : byName_) {
    if (slot.column < 0) continue;
    size_t at = slot.hash & mask;
    while (larger[at].column >= 0) at = (at + 1) & mask;
    larger[at] = slot;
  }
  byName_.swap(larger);
}

int standin::TableAgent::Find(const char* name, size_t length, uint64_t hash) const {
  if (byName_.empty()) return -1;
  size_t mask = byName_.size() - 1;
  for (size_t at = hash & mask; byName_[at].column >= 0; at = (at + 1) & mask) {
    const Slot& slot = byName_[at];
    const std::string& known = columns_[static_cast<size_t>(slot.column)].name;
    // The same bytes, as a key usually names its column, before the same letters in another case.
    if (slot.hash == hash && known.size() == length &&
        (memcmp(known.data(), name, length) == 0 || ZOV_CaseCompare(known.c_str(), name) == 0)) {
      return slot.column;
    }
  }
  return -1;
}

bool standin::TableAgent::AddColumn(const std::string& name, standin::ColumnType type) {
  if (name.empty()) return false;
  // The hash and the comparison stop at a NUL: a name holding one is
  // matched by no caller's text, and kept apart from the name before it.
  size_t length = 0;
  uint64_t hash = FoldedHash(name.c_str(), &length);
  if (length == name.size() && Find(name.c_str(), length, hash) >= 0) return false;
  if (length != name.size() && !byName_.empty()) {  // the same bytes, NUL and all: among the names of its hash
    size_t mask = byName_.size() - 1;
    for (size_t at = hash & mask; byName_[at].column >= 0; at = (at + 1) & mask) {
      if (byName_[at].hash == hash && columns_[static_cast<size_t>(byName_[at].column)].name == name) return false;
    }
  }
  if ((columns_.size() + 1) * 2 > byName_.size()) Grow();
  size_t mask = byName_.size() - 1;
  size_t at = hash & mask;
  while (byName_[at].column >= 0) at = (at + 1) & mask;
  byName_[at] = Slot{hash, static_cast<int32_t>(columns_.size())};
  columns_.push_back(Column{name, type});
  // A pin found its column among those before: the pins made so far say nothing now.
  pins_.clear();
  pinCount_ = 0;
  return true;
}

namespace {

// Per thread, the column each caller's text last named, by the text's
// address: a caller (the module's walk) asks again and again with the same
// text. Only a hint: it is taken where the column's name is the text's very
// bytes, so that it may come from another agent or an earlier text at that
// address, and it needs no lock. Initial-exec: a plain load, the library
// being one the program is linked with (256 bytes of static space).
__attribute__((tls_model("initial-exec"))) thread_local int32_t columnHints[64];  // the index + 1; 0: none

size_t HintSlot(const char* name) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(name) * 0x9e3779b97f4a7c15ull) >> 58);
}

// Whether `name` (NUL-terminated) is exactly `known`; reads no byte past name's end.
bool SameBytes(const std::string& known, const char* name) {
  size_t i = 0;
  while (i < known.size() && name[i] != '\0' && known[i] == name[i]) ++i;
  return i == known.size() && name[i] == '\0';
}

}  // namespace

int standin::TableAgent::FindColumn(const char* name) const {
  if (name == nullptr) return -1;
  int32_t& hint = columnHints[HintSlot(name)];
  if (hint > 0 && static_cast<size_t>(hint) <= columns_.size() && SameBytes(columns_[static_cast<size_t>(hint - 1)].name, name)) {
    return hint - 1;
  }
  size_t length = 0;
  uint64_t hash = FoldedHash(name, &length);
  int column = Find(name, length, hash);
  if (column >= 0) hint = column + 1;
  return column;
}

int standin::TableAgent::AddRow(const std::vector<std::string>& texts, size_t* badColumn) {
  std::vector<standin::Value> cells(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string& text = i < texts.size() ? texts[i] : std::string();
    int status = standin::ParseValue(columns_[i].type, text.data(), text.size(), &cells[i]);
    if (status != 0) {
      if (badColumn != nullptr) *badColumn = i;
      return status;
    }
  }
  rows_.push_back(std::move(cells));
  return 0;
}

int standin::TableAgent::SetOnlyRow(const std::vector<std::string>& texts, size_t* badColumn) {
  if (rows_.size() != 1) rows_.resize(1);
  std::vector<standin::Value>& cells = rows_[0];
  if (cells.size() != columns_.size()) cells.resize(columns_.size());
  static const std::string kNone;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string& text = i < texts.size() ? texts[i] : kNone;
    int status = Convert(columns_[i].type, text.data(), text.size(), &cells[i]);
    if (status != 0) {
      if (badColumn != nullptr) *badColumn = i;
      rows_.clear();
      return status;
    }
  }
  return 0;
}

namespace {

size_t PinSlot(const char* value, size_t slots) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(value) * 0x9e3779b97f4a7c15ull) >> 32) & (slots - 1);
}

}  // namespace

void standin::TableAgent::Pin(const char* column, const char* value) {
  if (column == nullptr || value == nullptr) return;
  if ((pinCount_ + 1) * 2 > pins_.size()) {
    std::vector<Pinned> larger(pins_.empty() ? 16 : pins_.size() * 2);
    for (const Pinned& p : pins_) {
      if (p.value == nullptr) continue;
      size_t at = PinSlot(p.value, larger.size());
      while (larger[at].value != nullptr) at = (at + 1) & (larger.size() - 1);
      larger[at] = p;
    }
    pins_.swap(larger);
  }
  size_t at = PinSlot(value, pins_.size());
  while (pins_[at].value != nullptr && pins_[at].value != value) at = (at + 1) & (pins_.size() - 1);
  if (pins_[at].value == nullptr) ++pinCount_;
  Pinned pin;
  pin.value = value;
  pin.column = column;
  pin.index = FindColumn(column);
  pin.length = strlen(value);
  if (pin.index >= 0) {
    standin::Value parsed;
    ColumnType type = columns_[static_cast<size_t>(pin.index)].type;
    pin.converts = type == ColumnType::kText || standin::ParseValue(type, value, pin.length, &parsed) == 0;
    pin.integer = parsed.integer;
    pin.decimal = parsed.decimal;
  }
  pins_[at] = pin;
}

const standin::TableAgent::Pinned* standin::TableAgent::FindPin(const char* value) const {
  if (pinCount_ == 0) return nullptr;
  const Pinned* pins = pins_.data();
  const size_t mask = pins_.size() - 1;
  for (size_t at = PinSlot(value, pins_.size());; at = (at + 1) & mask) {
    if (pins[at].value == value) return &pins[at];
    if (pins[at].value == nullptr) return nullptr;
  }
}

int standin::TableAgent::MatchColumnValue(void* row, char* column, int op, char* value) {
  if (row == nullptr || value == nullptr || op != ZOV_MATCH_EQUAL) return 0;
  // A pinned key: what the slow way below finds, found once.
  const Pinned* pin = FindPin(value);
  if (pin != nullptr && pin->column == column) {
    if (pin->index < 0 || !pin->converts) return 0;
    const standin::Value& cell = Cell(row, static_cast<size_t>(pin->index));
    switch (cell.type) {
      case standin::ColumnType::kText:
        return cell.text.size() == pin->length && memcmp(cell.text.data(), value, pin->length) == 0;
      case standin::ColumnType::kInteger: return cell.integer == pin->integer;
      case standin::ColumnType::kDecimal: return cell.decimal == pin->decimal;
    }
  }
  return MatchUnpinned(row, column, value);
}

int standin::TableAgent::MatchUnpinned(void* row, const char* column, const char* value) const {
  int index = FindColumn(column);
  if (index < 0) return 0;
  const standin::Value& cell = Cell(row, static_cast<size_t>(index));
  size_t length = strlen(value);
  if (cell.type == standin::ColumnType::kText) {
    return cell.text.size() == length && memcmp(cell.text.data(), value, length) == 0;
  }
  standin::Value wanted;
  if (standin::ParseValue(cell.type, value, length, &wanted) != 0) return 0;
  return standin::CompareValues(cell, wanted) == 0;
}
