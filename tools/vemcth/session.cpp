/*
 * Loads a threshold file through the module, runs situations against rows and works out what each
 * node of the threshold tree did for a row. Rows and situations go in first; Load then swaps each
 * situation's predicate for what the module returns and flattens its tree into views. Check runs
 * one row, during which RecordingPredicate notes writes and failures and OnTrace collects trace
 * events if FollowWalk was called. Walk matches those events against the views, so it explains
 * only the latest Check. Methods that refuse leave their reason in error_.
 */
#include "session.h"

#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent_log.h"
#include "fail.h"
#include "files.h"
#include "rows.h"
#include "situations.h"
#include "suggest.h"
#include "trace_control.h"
#include "vem32.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

const char* OutcomeName(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::kNotReached: return "not reached";
    case Outcome::kApplied: return "applied";
    case Outcome::kNoMatch: return "no match";
    case Outcome::kFailed: return "failed";
  }
  return "?";
}

std::string ValueText(const standin::Value& value) {
  return value.type == standin::ColumnType::kText ? "'" + value.text + "'" : standin::FormatValue(value);
}

std::string ConditionText(const Situation& situation) { return standin::FormatCondition(*situation.own->condition()); }

namespace {

// Gives kNoView for an address the map does not hold, so a write or failure that belongs to no
// known leaf is still recorded, only without a view.
size_t Find(const std::unordered_map<const void*, size_t>& map, const void* key) {
  auto found = map.find(key);
  return found != map.end() ? found->second : kNoView;
}

// The registered tree as views: the root, then every node in document order.
// Iterative: a tree is at most as deep as the reader keeps, but nothing here relies on it.
std::vector<NodeView> ViewTree(const Reading& reading, const ConfigThreshKey* root) {
  // Views are stored parent first, so a subtree is one unbroken run of deeper entries. Replay
  // finds the end of a subtree from depth alone and depends on this order.
  std::vector<NodeView> views;
  views.push_back({root, nullptr, reading.Of(root), 0, std::string("situation ") + root->text()});
  std::vector<LinkedListIter> open{LinkedListIter(root->children())};
  while (!open.empty()) {
    auto* node = static_cast<const AbstractConfigThresh*>(open.back().Next());
    if (node == nullptr) {
      // The level is used up. Dropping its iterator resumes the parent's level where it stopped.
      open.pop_back();
      continue;
    }
    // One iterator is open per level: while the root's children are read the depth is 1, and the
    // children of a key among them get 2.
    int depth = static_cast<int>(open.size());
    const ElementSeen* element = reading.Of(node);
    std::string text = node->text() != nullptr ? node->text() : "";
    if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(node)) {
      views.push_back({node, leaf, element, depth, "threshold " + std::string(leaf->column()) + " " + text});
      continue;
    }
    auto* key = dynamic_cast<const ConfigThreshKey*>(node);
    // A node the reading has no element for is labelled as a key. A node that applies to every row
    // shows no column or text, so the labels look like "default" or "key A=5".
    bool isDefault = element != nullptr && element->kind == vemcth::ElementKind::kDefault;
    views.push_back({node, nullptr, element, depth,
                     (isDefault ? "default" : "key") +
                         (key->AppliesToEveryRow() ? std::string() : " " + std::string(key->column()) + "=" + text)});
    open.emplace_back(key->children());
  }
  return views;
}

// The context is the vector that Load hands over with the sink. The line is copied into it as a
// string.
void KeepLogEntry(void* log, const char* line) { static_cast<std::vector<std::string>*>(log)->push_back(line); }

}  // namespace

int RecordingPredicate::ConvertTextThres(muzov* agent, char* column, char* text, int length, void** value,
                                         short* valueLength) {
  int status = ZOV_Predicate::ConvertTextThres(agent, column, text, length, value, valueLength);
  // The lookup goes by the address of the text, not its content, so two leaves with equal text
  // stay apart. It finds a leaf only when the caller passes the leaf's own text pointer.
  size_t view = Find(situation_->leafByText_, text);
  if (status == 0) {
    // ModifyPredicate sees just the native value, so its address is tied to the leaf here.
    // Assigning replaces an older entry, which matters when an address is used again for another
    // leaf's value.
    situation_->leafByNative_[*value] = view;
  } else {
    situation_->failures.push_back({column, status, view});
  }
  return status;
}

int RecordingPredicate::ModifyPredicate(muzov* agent, char* column, void* value, short length) {
  int status = ZOV_Predicate::ModifyPredicate(agent, column, value, length);
  size_t view = Find(situation_->leafByNative_, value);
  if (status != 0) {
    situation_->failures.push_back({column, status, view});
    return status;
  }
  // The value is read back from the condition after the base class has succeeded, so the record
  // shows what the comparison holds, not the text from the file. With several comparisons on the
  // column, the first one supplies it.
  Write write{column, standin::Value(), view};
  for (const standin::Comparison& c : condition()->all) {
    if (ZOV_CaseCompare(c.column.c_str(), column) == 0) {
      write.value = c.threshold;
      break;
    }
  }
  situation_->writes.push_back(write);
  return status;
}

Session::Session() = default;

Session::~Session() {
  // The trace sink carries a pointer to this session, so it has to be removed before the session
  // is gone.
  if (following_) {
    standin::SetTraceLevels("none");
    standin::SetTraceRecordSink(nullptr, nullptr);
  }
}

// Returns false in every case, so a caller can store the reason and fail in one return statement.
bool Session::Refuse(const std::string& message) {
  error_ = message;
  return false;
}

// Collects columns compared with decimal literals. The row readers take decimals_ as input, so a
// hint has an effect only on rows read after it.
void Session::Hint(const std::string& condition) {
  for (const auto& literal : LiteralTypes(condition)) {
    if (literal.second == standin::ColumnType::kDecimal) decimals_.insert(literal.first);
  }
}

bool Session::ReadRows(const std::string& path) { return ::ReadRows(path, decimals_, &agent, &error_); }

bool Session::ReadRowArgument(const std::string& text) { return ::ReadRowArgument(text, decimals_, &agent, &error_); }

bool Session::FillRows(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                       const std::function<std::string(size_t)>& where) {
  return FillTable(header, rows, decimals_, &agent, &error_, where);
}

bool Session::AddSituation(const std::string& name, const std::string& condition, const std::string& where) {
  // The limit leaves one byte for the terminator: with a size of 32, a name of 31 bytes passes and
  // one of 32 is refused. Load later copies the name into such a record, where a longer one would
  // be cut.
  if (name.size() >= ZOV_SITUATION_NAME_SIZE) {
    return Refuse(where + "the name is " + std::to_string(name.size()) + " bytes; a situation record holds " +
                  std::to_string(ZOV_SITUATION_NAME_SIZE - 1));
  }
  std::string reason;
  standin::Condition* compiled = standin::CompileCondition(agent, condition.c_str(), &reason);
  if (compiled == nullptr) return Refuse(where + reason);
  auto situation = std::make_unique<Situation>();
  situation->name = name;
  situation->condition = condition;
  // One origin per comparison, in the same order; Check uses one index for both lists.
  situation->origins.resize(compiled->all.size());
  // The predicate keeps the address of its Situation, which stays put when the vector grows
  // because only the unique_ptr moves. Ownership lies with used; own is a plain pointer that still
  // reaches the recording predicate after Load has changed used.
  situation->own = new RecordingPredicate(compiled, situation.get());
  situation->used.reset(situation->own);
  situations.push_back(std::move(situation));
  return true;
}

bool Session::AddSituationArgument(const std::string& text) {
  SituationArgument argument;
  if (!ParseSituation(text, &argument, &error_)) return false;
  return AddSituation(argument.name, argument.condition, "--situation '" + text + "': ");
}

bool Session::HintSituations(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    SituationArgument argument;
    if (!ParseSituation(text, &argument, &error_)) return false;
    Hint(argument.condition);
  }
  return true;
}

bool Session::Prepare(const std::vector<std::string>& situations, const std::string& rows) {
  // The order matters: hints from all conditions come before the rows are read, and the conditions
  // are compiled against the agent once it has its rows.
  if (!HintSituations(situations) || !ReadRows(rows)) return false;
  for (const std::string& text : situations) {
    if (!AddSituationArgument(text)) return false;
  }
  return true;
}

// Returns true even when the module could not load the file; the outcome is kept in status_, and
// RequireLoaded turns it into an error. Situations must be added before this call to get a tree.
bool Session::Load(const std::string& path) {
  thresholds_ = path;
  std::string reason;
  if (IsIrregularFile(path, &reason)) return Refuse(path + ": " + reason);
  setenv("MUZOV_THRESHOLDS", path.c_str(), 1);
  // The observer and the log sink point into this session, so they are installed just for the
  // initializing call and taken out again right after it.
  vemcth::SetReadObserver(&reading);
  standin::SetAgentLogSink(KeepLogEntry, &agentLog);
  status_ = VEM_InitializePredicateParser();
  standin::SetAgentLogSink(nullptr, nullptr);
  vemcth::SetReadObserver(nullptr);
  for (const std::unique_ptr<Situation>& s : situations) {
    ZOV_Situation record{};
    snprintf(record.name, sizeof record.name, "%s", s->name.c_str());
    // release runs before reset, so the old predicate is handed to the module and not deleted
    // here. If no configurable predicate comes back, the situation gets no root and no views,
    // which RequireKnownSituations reports.
    s->used.reset(VEM_GetPredicate(&record, s->used.release()));
    auto* wrapper = dynamic_cast<ZOV_ConfigurablePredicate*>(s->used.get());
    if (wrapper == nullptr) continue;
    s->root = dynamic_cast<const ConfigThreshKey*>(wrapper->root());
    if (s->root == nullptr) continue;
    s->views = ViewTree(reading, s->root);
    for (size_t i = 0; i < s->views.size(); ++i) {
      // Fills the address map that ConvertTextThres searches; keys and defaults are left out
      // because they have no leaf.
      if (s->views[i].leaf != nullptr) s->leafByText_[s->views[i].leaf->text()] = i;
    }
  }
  return true;
}

// May change the error as well as describe it: for a literal & it moves the column and the caret.
// Read the position after this call.
std::string ParseErrorText(ParseErrorSeen* error) {
  const char* description = XML_ErrorString(static_cast<XML_Error>(error->code));
  std::string text = description != nullptr ? description : "parser error";
  const ElementSeen* open = error->open;
  SourceLine& source = error->source;
  if (error->code == XML_ERROR_TAG_MISMATCH && open != nullptr) {
    return text + ": <" + open->tag + "> opened at line " + std::to_string(open->line) + " is still open here";
  }
  if (error->code == XML_ERROR_INVALID_TOKEN && source.known) {
    // A literal & that starts no reference: the caret goes on it.
    size_t amp = source.text.rfind('&', source.caret);
    // The nearest & at or before the caret is preferred, then the next one after it. With column
    // 12, caret 11 and the & at 8, the column becomes 12 + 8 - 11 = 9.
    if (amp == std::string::npos) amp = source.text.find('&', source.caret);
    if (amp != std::string::npos) {
      error->column = error->column + amp - source.caret;
      source.caret = amp;
      return text + ": a literal & is written &amp;";
    }
  }
  if ((error->code == XML_ERROR_UNCLOSED_TOKEN || error->code == XML_ERROR_NO_ELEMENTS ||
       error->code == XML_ERROR_UNCLOSED_CDATA_SECTION) &&
      open != nullptr) {
    return text + ": the file ends before <" + open->tag + "> opened at line " + std::to_string(open->line) +
           " is closed";
  }
  return text;
}

bool Session::RequireLoaded() {
  if (status_ == 0) return true;
  if (reading.parseFailed) {
    // The text is built in its own statement because ParseErrorText can move the column that At
    // prints next.
    std::string text = ParseErrorText(&reading.error);
    return Refuse(At(thresholds_, reading.error.line, reading.error.column) + ": not well-formed (" + text +
                  "); run 'vemcth check' for details");
  }
  if (reading.readError != 0) return Refuse(thresholds_ + ": cannot read: " + strerror(reading.readError));
  if (status_ == VEM_STATUS_NO_STORAGE) return Refuse(thresholds_ + ": the module ran out of storage reading it");
  // Whatever status is left is read as an errno value, so the more specific causes have to be
  // ruled out first.
  return Refuse(thresholds_ + ": cannot open: " + strerror(status_));
}

bool Session::RequireKnownSituations() {
  std::vector<std::string> names;
  for (const ConfigThreshKey* root : reading.roots) names.push_back(root->text());
  for (const std::unique_ptr<Situation>& s : situations) {
    if (s->root != nullptr) continue;
    // Stops at the first situation without a tree; an empty suggestion leaves the question out.
    std::string suggestion = Suggest(s->name, names);
    return Refuse("--situation '" + s->name + "': " + thresholds_ + " has no situation " + s->name +
                  (suggestion.empty() ? "" : "; did you mean " + suggestion + "?"));
  }
  return true;
}

void Session::OnTrace(void* context, const standin::TraceRecord& record) {
  auto* session = static_cast<Session*>(context);
  const char* name = record.descriptor->name;
  // Events of other functions are dropped, since Replay accepts a row only when it can place each
  // recorded event. The process flag tells the two kept functions apart.
  bool process = strcmp(name, "ProcessThresholds") == 0;
  if (!process && strcmp(name, "ConfigurePredicate") != 0) return;
  session->events_.push_back(
      {process, record.kind, record.value, record.message != nullptr ? record.message : std::string()});
}

void Session::FollowWalk() {
  following_ = true;
  standin::SetTraceRecordSink(OnTrace, this);
  standin::SetTraceLevels("none;ConfigurePredicate=flow,error;ProcessThresholds=flow");
}

void Session::Check(Situation* situation, size_t row) {
  // Cleared first so that events, writes and failures belong to this row alone. origins is not
  // cleared: a comparison that this row does not write keeps the row and view of its last write.
  events_.clear();
  situation->writes.clear();
  situation->failures.clear();
  situation->fires = situation->used->CheckForException(&agent, agent.Row(row)) != 0;
  const std::vector<standin::Comparison>& compared = situation->own->condition()->all;
  for (const Write& w : situation->writes) {
    for (size_t c = 0; c < compared.size(); ++c) {
      // Rows are stored counting from 1, so row 0 becomes 1. Writes are taken in order, so a later
      // write to the same column replaces the earlier origin.
      if (ZOV_CaseCompare(compared[c].column.c_str(), w.column.c_str()) == 0) situation->origins[c] = {row + 1, w.view};
    }
  }
}

namespace {

// Follows the recorded events of one row through the tree, node by node in
// the order the walk made them: the tree says what comes next, the events
// say whether it came and what it returned.
class Replay {
 public:
  Replay(const std::vector<WalkEvent>& events, const Situation& situation, std::vector<Outcome>* outcomes)
      : situation_(situation), outcomes_(outcomes), events_(events), writeOf_(situation.views.size(), kNoView) {
    for (size_t w = 0; w < situation.writes.size(); ++w) {
      if (situation.writes[w].view != kNoView) writeOf_[situation.writes[w].view] = w;  // the last write counts
    }
  }

  // Visits the subtree of view `index`; the index after it, or kNoView when
  // the events do not show the node being visited.
  size_t Visit(size_t index) {
    // Each node gives a ConfigurePredicate entry and exit. A key whose children are processed has
    // a ProcessThresholds pair inside, with the children's events between. A root with one leaf
    // gives six events: Visit(0) takes two entries, Visit(1) takes the leaf's entry and exit and
    // returns 2, then the two remaining exits are taken.
    const NodeView& view = situation_.views[index];
    if (!Next(false, standin::TraceRecord::kEntry)) return kNoView;
    Outcome& outcome = (*outcomes_)[index];
    if (view.leaf != nullptr) {
      // Messages stand between a leaf's entry and its exit, so they must be used up before Exit is
      // called; the last one is kept for the detail.
      std::string message;
      while (at_ < events_.size() && events_[at_].kind == standin::TraceRecord::kMessage) message = events_[at_++].message;
      outcome.result = Exit(false);
      outcome.kind = outcome.result == 0 ? Outcome::kApplied : Outcome::kFailed;
      outcome.detail = outcome.result == 0 ? Written(index) : Failed(message, outcome.result);
      return index + 1;
    }
    // Taken from the depths and not from the visits, so the result is right even if the walk ended
    // among the children.
    size_t next = End(index);
    if (Next(true, standin::TraceRecord::kEntry)) {
      outcome.kind = Outcome::kApplied;
      for (size_t child = index + 1; child < next;) {
        size_t after = Visit(child);
        // The remaining children keep their default outcome.
        if (after == kNoView) break;  // the walk ended before this child
        child = after;
      }
      Exit(true);
    } else {
      // The node was entered but its thresholds were not processed; Next has consumed nothing, so
      // the exit is still there to read.
      outcome.kind = Outcome::kNoMatch;
    }
    outcome.result = Exit(false);
    return next;
  }

  bool Complete() const { return ok_ && at_ == events_.size(); }

 private:
  // The view after the subtree of `index`.
  size_t End(size_t index) const {
    // With depths 0, 1, 2, 2, 1, the subtree of index 1 ends at 4.
    size_t next = index + 1;
    while (next < situation_.views.size() && situation_.views[next].depth > situation_.views[index].depth) ++next;
    return next;
  }

  // Moves on only when the event matches, which lets Visit test for an event that may be absent.
  bool Next(bool process, standin::TraceRecord::Kind kind) {
    if (at_ < events_.size() && events_[at_].process == process && events_[at_].kind == kind) {
      ++at_;
      return true;
    }
    return false;
  }

  int32_t Exit(bool process) {
    if (at_ >= events_.size() || events_[at_].process != process ||
        events_[at_].kind != standin::TraceRecord::kExitValue) {
      // The 0 returned here is no status: clearing ok_ makes Complete fail, and Walk then discards
      // the outcomes.
      ok_ = false;
      return 0;
    }
    return static_cast<int32_t>(events_[at_++].value);
  }

  std::string Written(size_t index) const {
    if (writeOf_[index] == kNoView) return "";
    const Write& w = situation_.writes[writeOf_[index]];
    return w.column + " = " + standin::FormatValue(w.value);
  }

  static std::string Failed(const std::string& message, int32_t status) {
    char code[32];
    // The cast prints a negative status as its 32-bit pattern, so -1 appears as 0xffffffff.
    snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
    return message.empty() ? std::string("writing the threshold failed, status ") + code
                           : message + " (status " + code + ")";
  }

  const Situation& situation_;
  std::vector<Outcome>* outcomes_;
  const std::vector<WalkEvent>& events_;
  std::vector<size_t> writeOf_;  // per view, its leaf's write in the row, or kNoView
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::vector<Outcome> Session::Walk(const Situation& situation) const {
  // One outcome per view, at the same index. The situation must be the one last passed to Check,
  // because events_ holds that run only. The result is all or nothing: if the events do not fit
  // the tree to the end, each outcome is reset to its default.
  std::vector<Outcome> outcomes(situation.views.size());
  if (situation.views.empty()) return outcomes;
  Replay replay(events_, situation, &outcomes);
  // A root that the events do not show (levels changed by a host call) leaves every outcome unknown.
  if (replay.Visit(0) == kNoView || !replay.Complete()) outcomes.assign(situation.views.size(), Outcome());
  return outcomes;
}
