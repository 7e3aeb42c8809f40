// The one context every vemcth report is drawn from: the rows, the situations
// with their predicates, the threshold file as the module loaded it (through
// VEM_InitializePredicateParser, observed by a Reading), and what the module
// did with each row. run, explain and test only format what a Session holds.
// One Session per process: the module reads its threshold file once.
#ifndef VEMCTH_TOOL_SESSION_H_
#define VEMCTH_TOOL_SESSION_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "predicate_model.h"
#include "reading.h"
#include "table_agent.h"
#include "trace_control.h"
#include "vemcth/config_thresh.h"

// One node of a situation's registered tree, as the reports show it.
struct NodeView {
  const AbstractConfigThresh* node;
  const ConfigThreshPredicate* leaf;  // the node when it is a threshold, else null
  const ElementSeen* element;         // where it stands in the file; null when unknown
  int depth;                          // the root is 0
  std::string text;                   // e.g. "key MOUNT=/tmp", "default", "threshold FREE_PCT 25"
  uint64_t line() const { return element != nullptr ? element->line : 0; }
};

// A threshold the module wrote into a predicate for the row being checked.
struct Write {
  std::string column;
  standin::Value value;
  size_t view;  // of the leaf that wrote it, or kNoView
};

// A leaf whose conversion or write failed for the row being checked.
struct Failure {
  std::string column;
  int32_t status;
  size_t view;
};

const size_t kNoView = static_cast<size_t>(-1);

// Where the value in force of one compared column came from: the row that
// wrote it and the leaf that did. Nothing restores a threshold, so a value
// stays in force, carried from row to row, until another write.
struct Origin {
  size_t row = 0;  // 1 for the first row; 0: nothing wrote it, it is the situation's own
  size_t view = kNoView;
};

// What the walk did with one node for one row.
struct Outcome {
  enum Kind { kNotReached, kApplied, kNoMatch, kFailed };
  Kind kind = kNotReached;
  int32_t result = 0;
  std::string detail;  // the value written, or why the leaf failed
};
const char* OutcomeName(Outcome::Kind kind);

// One flow event or message of the walk, from the trace facility's records.
struct WalkEvent {
  bool process;  // ProcessThresholds, else ConfigurePredicate
  standin::TraceRecord::Kind kind;
  intptr_t value;
  std::string message;
};

class Situation;

// A situation predicate of the stand-in model that tells its Situation what
// the module converts and writes, and which leaf did it.
class RecordingPredicate : public standin::ConditionPredicate {
 public:
  RecordingPredicate(standin::Condition* condition, Situation* situation)
      : standin::ConditionPredicate(condition), situation_(situation) {}
  int ConvertTextThres(muzov* agent, char* column, char* text, int length, void** value, short* valueLength) override;
  int ModifyPredicate(muzov* agent, char* column, void* value, short length) override;

 private:
  Situation* situation_;
};

class Situation {
 public:
  std::string name;
  std::string condition;
  RecordingPredicate* own = nullptr;    // owned by `used`, itself or the wrapper around it
  std::unique_ptr<ZOV_Predicate> used;  // what VEM_GetPredicate returned
  const ConfigThreshKey* root = nullptr;  // the tree the wrapper applies; null when not wrapped
  std::vector<NodeView> views;            // the root first, then the nodes in document order

  // Of the row checked last.
  std::vector<Write> writes;
  std::vector<Failure> failures;
  bool fires = false;
  std::vector<Origin> origins;  // per comparison of the condition, in its order, after that row

  // The line of the element of view `view`, 0 when unknown or kNoView.
  uint64_t LineOf(size_t view) const { return view != kNoView ? views[view].line() : 0; }

 private:
  friend class RecordingPredicate;
  friend class Session;
  std::unordered_map<const void*, size_t> leafByText_;    // a leaf's text, as the conversion receives it
  std::unordered_map<const void*, size_t> leafByNative_;  // its converted value, as the write receives it
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Notes the types of the literals `condition` compares columns with, so
  // that rows read after it type their columns by the one rule (rows.h).
  void Hint(const std::string& condition);
  // Each returns false with a one-line reason in error().
  bool ReadRows(const std::string& path);
  bool ReadRowArgument(const std::string& text);  // COL=VALUE,...
  bool FillRows(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                const std::function<std::string(size_t)>& where);
  // Adds a situation compiled against the rows' columns; `where` prefixes the reason.
  bool AddSituation(const std::string& name, const std::string& condition, const std::string& where);
  bool AddSituationArgument(const std::string& text);  // 'NAME: EXPR'
  // Hints the conditions of 'NAME: EXPR' texts, so that rows read next type their columns by them.
  bool HintSituations(const std::vector<std::string>& texts);
  // HintSituations, ReadRows, then AddSituationArgument for each: what run and diff begin with.
  bool Prepare(const std::vector<std::string>& situations, const std::string& rows);

  // Loads `path` through the module, observed, and wraps every situation's
  // predicate. False only when the path names something other than a regular
  // file (which could block or never end); status() then holds nothing. A
  // file that did not load is for the caller to judge: RequireLoaded says it
  // the way run, explain and test refuse it.
  bool Load(const std::string& path);
  bool RequireLoaded();
  // Every situation must be one the file defines; false with "did you mean" when one is not.
  bool RequireKnownSituations();
  int32_t status() const { return status_; }
  const std::string& thresholds() const { return thresholds_; }

  // From now on, record the module's walk (for Walk).
  void FollowWalk();
  // Checks row `row` through the situation's predicate; fills its writes, failures and fires.
  void Check(Situation* situation, size_t row);
  // What the walk did with every view of the situation for the row checked last (FollowWalk first).
  std::vector<Outcome> Walk(const Situation& situation) const;

  const std::string& error() const { return error_; }

  standin::TableAgent agent;
  Reading reading;
  std::vector<std::string> agentLog;  // what the module wrote to the agent log while loading
  std::vector<std::unique_ptr<Situation>> situations;

 private:
  bool Refuse(const std::string& message);
  static void OnTrace(void* session, const standin::TraceRecord& record);

  std::vector<WalkEvent> events_;  // of the row checked last, when following
  bool following_ = false;
  std::set<std::string> decimals_;  // columns compared with a decimal literal
  int32_t status_ = 0;
  std::string thresholds_;
  std::string error_;
};

// What the parser said of a file it rejected, in the file's terms: its
// description, and a hint where one helps (the element left open, &amp;).
// May move the error's caret onto the token at fault.
std::string ParseErrorText(ParseErrorSeen* error);

// The situation's condition with the thresholds in force, as text.
std::string ConditionText(const Situation& situation);
// A value as the reports show it: text in quotes, numbers as they are.
std::string ValueText(const standin::Value& value);

#endif  // VEMCTH_TOOL_SESSION_H_
