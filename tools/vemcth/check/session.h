// The one context every vemcth report is drawn from, in three parts with one
// owner each: the rows (a RowStream: typed columns, each row's agent as its
// agent columns say), one threshold file as the module loaded it (a registry
// of the session's own, observed by a Reading, with its agent-log entries and
// a LoadStatus), and the checking of situations (definitions shared by every
// agent, predicates and values in force per agent), with what the module's
// walk did with each row, observed as the walk itself decides it.
// A command says what it needs (Needs) and Prepare readies it, in the one
// order every command takes. run, explain, test, diff and check only format
// what a Session holds.
// Ownership: a session owns its situations; its threshold file is a
// LoadedFile it loads and owns, or shares read-only with the sessions that
// check rows on other threads (run --jobs); its rows are a RowStream it
// owns, or shares with the sessions that check the same rows (diff's two files).
#ifndef VEMCTH_TOOL_SESSION_H_
#define VEMCTH_TOOL_SESSION_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/pool.h"
#include "check/situations.h"
#include "input/rows.h"
#include "load/node_index.h"
#include "load/reading.h"
#include "loader.h"
#include "predicate_model.h"
#include "rules.h"
#include "sinks/located.h"
#include "table_agent.h"
#include "vemcth/config_thresh.h"
#include "walk_observer.h"

// One node of a situation's registered tree, as the reports show it.
struct NodeView {
  const AbstractConfigThresh* node;
  const ConfigThreshPredicate* leaf;  // the node when it is a threshold, else null
  const ElementSeen* element;         // where it stands in the file; null when unknown
  int depth;                          // the root is 0
  // e.g. "key MOUNT=/tmp", "default", "threshold FREE_PCT 25"; made when asked, since a file of a
  // million nodes would hold a million such texts that few reports show.
  std::string text() const;
  uint64_t line() const { return element != nullptr ? element->line : 0; }
};

const size_t kNoView = NodeIndex::kNone;

// A threshold the module wrote into a predicate for the row being checked.
struct Write {
  std::string column;
  standin::Value value;
  size_t view;  // of the leaf that wrote it
};

// A leaf whose conversion or write failed for the row being checked.
struct Failure {
  std::string column;
  int32_t status;
  size_t view;
};

// What the walk did with one node for one row.
struct Outcome {
  enum Kind { kNotReached, kApplied, kNoMatch, kFailed };
  Kind kind = kNotReached;
  std::string detail;  // the value written, or why the leaf failed
};
const char* OutcomeName(Outcome::Kind kind);

// What a check observes of the module's walk, for what a report shows: the
// values in force (which row and leaf wrote each threshold), also the row's
// writes and failures, or also every node's outcome. Each fills the
// situation's fires, row and values in force; what it does not observe is
// left empty (writes, failures) or as it was (outcomes).
enum class Observe { kInForce, kWrites, kAll };

// What every agent's copy of a situation shares: its definition, the tree
// its wrapper applies and that tree's views, so that an agent costs its
// predicates and the values in force, whatever the tree's size.
struct SituationShared {
  std::string name;
  std::string condition;
  ConfigThreshKey* root = nullptr;  // the tree the wrapper applies; null when not wrapped
  std::vector<NodeView> views;      // the root first, then the nodes in document order
  // Per view, of the row checked last, whichever agent's it was; empty until a check observes them.
  std::vector<Outcome> outcomes;
  std::vector<size_t> reached;      // the views whose outcomes that check set
  std::string file;                 // the threshold file
  NodeIndex viewOf;  // each node's view
  std::vector<size_t> comparisonOf;  // per view of a leaf, found once, on first use (kNoView: not yet)
};

// One agent's copy of a situation: its own predicates over the shared tree.
class Situation {
 public:
  explicit Situation(std::shared_ptr<SituationShared> shared)
      : name(shared->name), condition(shared->condition), root(shared->root), views(shared->views),
        outcomes(shared->outcomes), shared_(std::move(shared)) {}
  Situation(const Situation&) = delete;
  Situation& operator=(const Situation&) = delete;

  const std::string& name;
  const std::string& condition;
  standin::ConditionPredicate* own = nullptr;  // owned by `used`, itself or the wrapper around it
  std::unique_ptr<ZOV_Predicate> used;         // what the module's GetPredicate returned
  ConfigThreshKey* const& root;
  const std::vector<NodeView>& views;

  // Of the row checked last.
  std::vector<Write> writes;
  std::vector<Failure> failures;
  std::vector<Outcome>& outcomes;  // per view
  bool fires = false;
  size_t row = 0;  // 1 for the first row; 0 before any
  // Which row and leaf wrote each threshold in force after that row.
  vemcth::ValuesInForce inForce;

  // The comparisons of the situation's condition, with the thresholds in force.
  const std::vector<standin::Comparison>& compared() const { return own->condition()->all; }
  // The comparison whose threshold the leaf of `view` writes, or compared().size() for none.
  size_t ComparisonOf(size_t view);
  // The view of `node`, or kNoView.
  size_t ViewOf(const AbstractConfigThresh* node) const;
  // The line of the element of `node`, 0 when unknown.
  uint64_t LineOf(const AbstractConfigThresh* node) const;
  // Where the threshold of comparison `c` in force came from, in words:
  // "the situation's own value", "set at line N" (of the threshold file), or
  // "carried over from row R, set at line N" when an earlier row wrote it.
  std::string Origin(size_t c) const;
  // Whether the threshold of comparison `c` in force was written for an earlier row.
  bool Carried(size_t c) const;

 private:
  friend class Session;
  std::shared_ptr<SituationShared> shared_;
};

// The rows a command checks, read once and handed out one at a time, with
// the columns that name each row's agent. Sessions that check the same rows share it.
struct RowStream {
  standin::TableAgent agent;          // its columns, and the current row alone
  Rows rows;
  std::set<std::string> decimals;     // columns compared with a decimal literal
  std::string source;                 // what the rows came from, for a message that blames them
  std::vector<size_t> agentColumns;   // empty: the rows are one agent's
  std::vector<size_t> itemColumns;    // what a row measures within its agent (--item)
  bool timed = false;                 // the rows come in time order (--time)
};

// What a command needs prepared, in the order Prepare readies it.
struct Needs {
  std::vector<SituationArgument> situations;  // their literals type the rows' columns
  std::string rows;                           // a CSV file or -; or
  std::string row;                            // --row's COL=VALUE,...; or
  const standin::TableAgent* columnsOf = nullptr;  // the columns of rows another session reads (a worker's)
  const Tallies* tallies = nullptr;  // or the columns of the rows these tallies count, which it does not read
  // Rows held in memory (a test file's), with `where(i)` naming row i, or the header for (size_t)-1.
  const std::vector<std::string>* header = nullptr;
  const std::vector<std::vector<std::string>>* memoryRows = nullptr;
  std::function<std::string(size_t)> where;
  // What a situation's refusal begins with; by default "--situation 'TEXT': ".
  std::function<std::string(const SituationArgument&)> situationWhere;
  std::string thresholds;       // the file to load, required to load; empty: none
  bool knownSituations = true;  // every situation must be one the file defines
  bool acceptMalformed = false;  // a file that does not parse is used for what it holds before the error
  bool anyLoad = false;          // the file is loaded whatever becomes of it, for the report to judge (check)
  std::vector<std::string> by;   // the rows' agent columns
  std::string time;               // the column of each row's sample time: the rows come in time order
  std::vector<std::string> items;  // with `time`, the columns that tell an agent's series apart
  Pool* pool = nullptr;            // threads the rows' typing reading may share out to
  bool reportAfterRows = false;  // the report writes nothing until the rows end: the input may read them once
};

// One threshold file as the module loaded it: the registry of its own, what
// the reader saw, the agent-log entries of the load, and its status. Sessions
// on other threads may share it once its loader's session is ReadyToShare:
// from then on nothing writes to it.
struct LoadedFile {
  std::string path;  // as messages name it ("<stdin>" for -)
  std::unique_ptr<vemcth::Registry> registry;
  Reading reading;
  std::vector<std::string> agentLog;  // what the module wrote to the agent log while loading
  std::string stdinBytes;             // the file's bytes, when it was read from standard input
  int32_t status = 0;
  LoadStatus Status() const { return LoadStatus(status, reading); }
};

class Session {
  std::shared_ptr<RowStream> stream_;  // first: `agent` refers to it
  const bool sharedFile_;              // another session loaded the file
  std::shared_ptr<LoadedFile> file_;   // `reading`, `agentLog` refer to it

 public:
  // A session reading rows of its own, or checking those of `rows`; loading
  // its threshold file itself, or using `loaded`, which another session
  // loaded and made ReadyToShare (a worker's: one load for every thread).
  explicit Session(std::shared_ptr<RowStream> rows = nullptr, std::shared_ptr<LoadedFile> loaded = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The rows, as the input stage hands them out one at a time (input/rows.h):
  // Rewind, then Next until it is false (at the end, or with its error set).
  // The agent holds the current row alone; a worker handed its rows makes
  // each its current row with Put(&agent, ...).
  Rows& rows() { return rows_; }
  const Rows& rows() const { return rows_; }
  // The agent a row comes from, as its agent columns' cells say ("" without
  // them); AgentKey makes it in *key, whose storage stays from row to row.
  std::string AgentOf(const std::vector<std::string>& texts) const;
  void AgentKey(const std::vector<std::string>& texts, std::string* key) const;
  // The current row's agent as the reports show it: each agent column's name
  // and cell, shown safely, or with `raw` as they are (for JSON); empty
  // without agent columns.
  std::vector<std::pair<std::string, std::string>> AgentCells(bool raw = false) const;
  // Readies what `needs` says, in the one order every command takes: the
  // situations' literals type the rows, the rows are read, the situations
  // compiled against their columns, the file loaded and required to have
  // loaded (and to define every situation), the agent columns set. False,
  // with the one line of the first thing that cannot be used in error().
  bool Prepare(const Needs& needs);
  // Prepare for checking every row of `rows` through `thresholds` against the
  // situations as given on the command line ('NAME: EXPR'), per agent of `by`,
  // in time order by column `time` with series of `items` when given: what
  // run and test --record need.
  bool PrepareRows(const std::vector<std::string>& situations, const std::string& rows, const std::string& thresholds,
                   const std::vector<std::string>& by, const std::string& time = "",
                   const std::vector<std::string>& items = {}, Pool* pool = nullptr, bool reportAfterRows = false);
  // The elements (keys, defaults, thresholds) of the file's situations that
  // none of the session's situations is: what a test of them leaves untested.
  std::vector<NodeView> UntestedViews() const;
  // The rows this session checks, for another session to check them too.
  const std::shared_ptr<RowStream>& stream() const { return stream_; }

  // Load, then RequireLoaded (unless `acceptMalformed` and the file did not
  // parse) and, when `knownSituations`, RequireKnownSituations.
  bool LoadFile(const std::string& path, bool knownSituations, bool acceptMalformed = false);
  // The threshold file as loaded, for sessions on other threads to share.
  const std::shared_ptr<LoadedFile>& file() const { return file_; }
  // Readies the file to be shared by sessions that check rows on other
  // threads: every threshold of the situations' trees is converted now, as
  // its first use would convert it, so that checking only reads the trees
  // (a leaf whose conversion fails fails again alike and writes nothing).
  // False with "out of memory" when a conversion was refused for storage.
  bool ReadyToShare();
  // What the rows let one see of the file: keys on a column the rows do not
  // have, which match no row. One line each, "FILE:LINE:COL: warning: ...".
  // Keys in `unreached` are left out: the walk of the one row at hand never
  // came to them, so what they match does not matter to it. The silences of
  // the file hold them as check's silences hold its findings (findings.h),
  // and a silence of them that expired or holds nothing is said.
  std::vector<Located> RowFindings(const std::set<const AbstractConfigThresh*>* unreached = nullptr) const;
  int32_t status() const { return status_; }
  LoadStatus loaded() const { return file_->Status(); }
  const std::string& thresholds() const { return thresholds_; }
  const vemcth::Registry* registry() const { return registry_.get(); }

  // One stream per agent: the rows' columns `columns` say which agent a row
  // comes from, and each agent's rows are checked by predicates of its own,
  // so that nothing carries over from one agent's rows to another's. False,
  // with did you mean, when a column is not one of the rows'.
  bool SetAgentColumns(const std::vector<std::string>& columns);
  // With `time`, the rows come in time order (Rows::OrderByTime) and
  // `items` name the columns that tell an agent's series apart; false with
  // did you mean when one is not a column, or a time cell is no time.
  bool SetTime(const std::string& time, const std::vector<std::string>& items);
  // The series a row belongs to: its agent and its item columns' cells.
  std::string SeriesOf(const std::vector<std::string>& texts) const;
  // The current row's series as the reports show it, its agent and item columns shown safely: "HOST=h1 MOUNT=/tmp".
  std::string SeriesName() const;
  // Whether this session meets the series `series` (SeriesOf) for the first time.
  bool FirstSight(const std::string& series) { return seenSeries_.insert(series).second; }

  // Without agent columns, a warning when the rows have a column that names
  // hosts and holds more than one, since carry-over is then taken across
  // them; empty otherwise.
  std::string AgentWarning() const;
  // Says on standard error what the rows let one see of the file
  // (RowFindings, AgentWarning); kExitFindings when there is any, else kExitOk.
  int SayRowFindings(const std::set<const AbstractConfigThresh*>* unreached = nullptr) const;
  // Situation `index` as the current row's agent holds it: situations[index]
  // itself, or with agent columns, that agent's own copy.
  Situation* For(size_t index);

  // Checks the current row through the situation's predicate as the agent
  // would, observing the module's walk as far as `observe` asks.
  void Check(Situation* situation, Observe observe = Observe::kAll);
  // The current row's cell of column `c`.
  const standin::Value& Cell(size_t c) const { return standin::TableAgent::Cell(agent.Row(0), c); }

  // Checks the current row through the situation's predicate exactly as
  // the agent does, observing nothing: sets only its `fires` and `row`. For
  // reports that show of a row no more than whether it fires.
  void CheckFires(Situation* situation);

  // From now on each outcome also says in words what it was (for explain).
  void WantDetails() { details_ = true; }

  const std::string& error() const { return error_; }

  standin::TableAgent& agent;
  Reading& reading;                   // the loaded file's
  std::vector<std::string>& agentLog;  // the loaded file's
  std::vector<std::unique_ptr<Situation>> situations;

 private:
  class WalkRecorder;
  bool Refuse(const std::string& message);
  // The columns `columns` name, for `option`'s messages; false with did you mean when one is not a column.
  bool FindColumns(const std::string& option, const std::vector<std::string>& columns, std::vector<size_t>* found);

  // The steps of Prepare, in its order. Each returns false with a one-line reason in error().
  // Notes the types of the literals `condition` compares columns with, so
  // that rows read after it type their columns by the one rule (rows.h).
  void Hint(const std::string& condition);
  bool ReadRows(const std::string& path);        // types the columns; the rows come one at a time
  bool ReadRowArgument(const std::string& text);  // COL=VALUE,...
  bool FillRows(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                const std::function<std::string(size_t)>& where);
  // Adds a situation compiled against the rows' columns; `where` prefixes the reason.
  bool AddSituation(const std::string& name, const std::string& condition, const std::string& where);
  // Hints the situations' conditions, so that rows read next type their columns by them.
  void HintSituations(const std::vector<SituationArgument>& arguments);
  // Loads `path` through the module into the session's registry, observed
  // (unless another session loaded it), and asks the module for every
  // situation's predicate. False only when the path names something other
  // than a regular file; status() then holds nothing. A file that did not
  // load is for the caller to judge: RequireLoaded says it the way run,
  // explain and test refuse it.
  bool Load(const std::string& path);
  // Tells the agent the keys' columns and values, which stay where they are
  // while the trees do (this session's life): each is resolved once, not at
  // every row that reaches it.
  void PinKeys();
  // The load itself: the file read into a registry of the session's own.
  bool LoadOwn(const std::string& path);
  bool RequireLoaded();
  // Every situation must be one the file defines; false with "did you mean" when one is not.
  bool RequireKnownSituations();

  std::unique_ptr<vemcth::Registry>& registry_;  // the loaded file's
  // Each agent's situations, by its cells; nodes, so that a pointer to one stays.
  std::unordered_map<std::string, std::vector<std::unique_ptr<Situation>>> agents_;
  // The current row's agent's situations, found once per row for every situation's For.
  std::vector<std::unique_ptr<Situation>>* rowAgent_ = nullptr;
  size_t rowAgentNumber_ = 0;  // of the row it was found for
  const std::string* rowAgentKey_ = nullptr;  // and its key, as agents_ holds it
  Rows& rows_;                               // the stream's
  std::vector<size_t>& agentColumns_;        // the stream's
  std::set<std::string>& decimals_;          // the stream's
  std::string& rowsSource_;                  // the stream's
  int32_t& status_;          // the loaded file's
  std::string& thresholds_;  // the loaded file's path
  bool details_ = false;
  std::string error_;
  std::unordered_set<std::string> seenSeries_;  // FirstSight's
};


// The situation's condition with the thresholds in force, as text.
std::string ConditionText(const Situation& situation);
// A value as the tables show it: text in quotes, numbers as they are; text shown safely (shown.h).
std::string ValueText(const standin::Value& value);
// A cell or value without quotes.
std::string CellText(const standin::Value& value);
// The same two as JSON carries them: a text's bytes as they are, for the
// JSON sink to escape by its own rules.
std::string ValueRaw(const standin::Value& value);
std::string CellRaw(const standin::Value& value);
// Whether two values are one, bit for bit: then they are shown alike (a
// comparison takes -0 for 0, which is shown otherwise).
bool SameValue(const standin::Value& a, const standin::Value& b);

// Parts of a report made for values, each made again only when its value
// is not the one it was made for: most rows write and keep the same few
// values, which take one of `kPlaces` each by their bits (two that share one
// take turns).
template <size_t kPlaces>
class MadeFor {
 public:
  template <typename Make>
  const std::string& Of(const standin::Value& value, const Make& make) {
    Part& part = parts_[Place(value)];
    if (!part.made || !SameValue(value, part.value)) {
      part.text.clear();
      make(&part.text);
      part.value = value;
      part.made = true;
    }
    return part.text;
  }

 private:
  struct Part {
    bool made = false;
    standin::Value value;
    std::string text;
  };
  static size_t Place(const standin::Value& value) {
    if (kPlaces == 1) return 0;
    uint64_t bits = 0;
    memcpy(&bits, &value.decimal, sizeof bits);
    uint64_t mixed = (static_cast<uint64_t>(value.integer) ^ bits ^ std::hash<std::string>()(value.text)) *
                     0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> 32) % kPlaces;
  }
  std::array<Part, kPlaces> parts_;
};

// Columns' names and cells as one text: "HOST=h1 MOUNT=/tmp" with " " for `separator`.
std::string CellsText(const std::vector<std::pair<std::string, std::string>>& cells, const std::string& separator);

#endif  // VEMCTH_TOOL_SESSION_H_
