/*
 * Runs threshold trees against rows and records what each row made of them. Prepare takes the
 * steps in the order they depend on: column hints from the conditions, the rows, the situations
 * compiled against the rows' columns, then the threshold file, whose trees wrap the situations'
 * predicates. For then picks the situation of the current row's agent, and Check walks its tree
 * through WalkRecorder before evaluating the condition. The copies made per agent share trees and
 * views through SituationShared but have predicates of their own. A step that fails leaves its
 * message in error_ and returns false.
 */
#include "check/session.h"

#include <ctype.h>
#include <expat.h>
#include <unistd.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iostream>

#include "agent_log.h"
#include "base/fail.h"
#include "base/files.h"
#include "base/shown.h"
#include "base/suggest.h"
#include "check/situations.h"
#include "findings/findings.h"
#include "input/rows.h"
#include "time/times.h"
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
  return value.type == standin::ColumnType::kText ? "'" + Shown(value.text) + "'" : standin::FormatValue(value);
}

std::string CellText(const standin::Value& value) {
  return value.type == standin::ColumnType::kText ? ShownBare(value.text) : standin::FormatValue(value);
}

// The input's own bytes inside the quotes: the caller's format has to escape them, where ValueText
// already has.
std::string ValueRaw(const standin::Value& value) {
  return value.type == standin::ColumnType::kText ? "'" + value.text + "'" : standin::FormatValue(value);
}

std::string CellRaw(const standin::Value& value) {
  return value.type == standin::ColumnType::kText ? value.text : standin::FormatValue(value);
}

// Exact sameness: the decimals are compared byte by byte, so one number held in two encodings
// counts as different, and fields the type does not use count too.
bool SameValue(const standin::Value& a, const standin::Value& b) {
  return a.type == b.type && a.integer == b.integer && memcmp(&a.decimal, &b.decimal, sizeof a.decimal) == 0 &&
         a.text == b.text;
}

std::string ConditionText(const Situation& situation) {
  return Shown(standin::FormatCondition(*situation.own->condition()));
}

// The root is told by depth and a threshold by `leaf`; what is left is cast to a key unchecked,
// which holds because ViewTree makes views below the root of leaves and keys alone. A default is a
// key in the tree, so only its element tells it apart; without one it reads as a key.
std::string NodeView::text() const {
  std::string own = ShownBare(node->text() != nullptr ? node->text() : "");
  if (depth == 0) return "situation " + own;
  if (leaf != nullptr) return "threshold " + std::string(leaf->column()) + " " + own;
  auto* key = static_cast<const ConfigThreshKey*>(node);
  bool isDefault = element != nullptr && element->kind == vemcth::ElementKind::kDefault;
  return (isDefault ? "default" : "key") +
         (key->AppliesToEveryRow() ? std::string() : " " + std::string(key->column()) + "=" + own);
}

// Index into compared() of the column the view's leaf sets; the view must have a leaf. A result of
// compared().size() means the condition does not compare that column, and this answer is kept as
// well; kNoView in the cache means not looked up yet. The copies For makes share the cache, which
// holds because their conditions come from the same text.
size_t Situation::ComparisonOf(size_t view) {
  size_t& known = shared_->comparisonOf[view];
  if (known != kNoView) return known;
  const ConfigThreshPredicate* leaf = views[view].leaf;
  size_t c = 0;
  while (c < compared().size() && ZOV_CaseCompare(compared()[c].column.c_str(), leaf->column()) != 0) ++c;
  known = c;
  return c;
}

size_t Situation::ViewOf(const AbstractConfigThresh* node) const { return shared_->viewOf.Find(node); }

uint64_t Situation::LineOf(const AbstractConfigThresh* node) const {
  size_t view = ViewOf(node);
  return view != kNoView ? views[view].line() : 0;
}

bool Situation::Carried(size_t c) const { return inForce.Carried(compared()[c].column, row); }

std::string Situation::Origin(size_t c) const {
  vemcth::ValuesInForce::Origin origin = inForce.Of(compared()[c].column);
  if (origin.row == 0) return "the situation's own value";
  uint64_t line = LineOf(origin.leaf);
  std::string set = line != 0 ? "set at line " + std::to_string(line) : "set by " + shared_->file;
  return origin.row == row ? set : "carried over from row " + std::to_string(origin.row) + ", " + set;
}

namespace {

// The registered tree as views: the root, then every node in document order.
std::vector<NodeView> ViewTree(const Reading& reading, const ConfigThreshKey* root) {
  // Starts at one for the root, which is pushed by hand below as view 0; ForEachNode counts the
  // nodes beneath it.
  size_t nodes = 1;
  vemcth::ForEachNode(root, [&](const AbstractConfigThresh*, int) { ++nodes; });
  std::vector<NodeView> views;
  views.reserve(nodes);  // a tree of a million nodes, without the copies a growing vector makes
  views.push_back({root, nullptr, reading.Of(root), 0});
  vemcth::ForEachNode(root, [&](const AbstractConfigThresh* node, int depth) {
    if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(node)) {
      views.push_back({node, leaf, reading.Of(node), depth});
    } else if (dynamic_cast<const ConfigThreshKey*>(node) != nullptr) {
      views.push_back({node, nullptr, reading.Of(node), depth});
    }
  });
  return views;
}

void KeepLogEntry(void* log, const char* line) { static_cast<std::vector<std::string>*>(log)->push_back(line); }

std::string StatusText(int32_t status) {
  char code[32];
  snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
  return code;
}

}  // namespace

// What the module's walk tells of one row, kept in the situation checked, as
// far as `observe` asks.
class Session::WalkRecorder : public vemcth::WalkObserver {
 public:
  WalkRecorder(Situation* situation, bool details, Observe observe)
      : s_(situation), details_(details), observe_(observe) {}

  // Called for the nodes the walk comes to. What is kept depends on observe_: kInForce only the
  // thresholds put in force, kAll also writes, failures and each node's outcome; any other mode
  // keeps writes and failures without outcomes.
  void Node(const AbstractConfigThresh* node, vemcth::Reached reached, int32_t status) override {
    // Most nodes a row reaches are keys it does not match: only their outcome would show it.
    if (reached == vemcth::Reached::kNoMatch && observe_ != Observe::kAll) return;
    size_t view = s_->ViewOf(node);
    if (view == kNoView) return;
    const ConfigThreshPredicate* leaf = s_->views[view].leaf;
    const bool applied = reached == vemcth::Reached::kApplied || reached == vemcth::Reached::kCalled;
    if (observe_ == Observe::kInForce) {
      if (leaf != nullptr && applied) Wrote(leaf, view, nullptr);
      return;
    }
    const bool outcomes = observe_ == Observe::kAll;
    Outcome* outcome = outcomes ? &s_->outcomes[view] : nullptr;
    // Done before the switch below changes the kind, so a node told of twice is listed once. Check
    // resets exactly the outcomes on this list; one left off it would show up again at a later
    // row.
    if (outcomes && outcome->kind == Outcome::kNotReached) s_->shared_->reached.push_back(view);
    switch (reached) {
      case vemcth::Reached::kApplied:
      case vemcth::Reached::kCalled:
        if (outcomes) outcome->kind = Outcome::kApplied;
        if (leaf != nullptr) Wrote(leaf, view, outcome);
        return;
      case vemcth::Reached::kNoMatch:
        if (outcomes) outcome->kind = Outcome::kNoMatch;
        return;
      case vemcth::Reached::kFailed:
        if (outcomes) outcome->kind = Outcome::kFailed;
        if (leaf == nullptr) return;
        s_->failures.push_back({leaf->column(), status, view});
        // A leaf that never converted failed converting; one that did, writing.
        if (!outcomes || !details_) return;
        outcome->detail = (leaf->converted() ? std::string("writing the threshold failed")
                                             : "converting '" + Shown(leaf->text() != nullptr ? leaf->text() : "") +
                                                   "' for " + leaf->column() + " failed") +
                          " (status " + StatusText(status) + ")";
        return;
    }
  }

 private:
  // The leaf wrote its threshold: the value now in force for its column.
  void Wrote(const ConfigThreshPredicate* leaf, size_t view, Outcome* outcome) {
    const std::vector<standin::Comparison>& compared = s_->compared();
    size_t c = s_->ComparisonOf(view);
    // The leaf sets a column the condition does not compare, so there is no threshold to record.
    if (c >= compared.size()) return;
    // The leaf has already stored its value in the condition, so the threshold read here is the
    // new one. Two leaves that set one column in the same walk give two writes.
    if (observe_ != Observe::kInForce) s_->writes.push_back({compared[c].column, compared[c].threshold, view});
    s_->inForce.Wrote(compared[c].column, s_->row, leaf);
    if (outcome != nullptr && details_) outcome->detail = std::string(leaf->column()) + " = " + CellText(compared[c].threshold);
  }

  Situation* s_;
  bool details_;  // the words of each outcome too, for explain
  Observe observe_;
};

// A null argument gives this session a stream or file of its own. Members are initialised in the
// order the class declares them: stream_ and file_ have to come before all that is taken from
// them, and sharedFile_ before file_, whose initialiser moves `loaded` away.
Session::Session(std::shared_ptr<RowStream> rows, std::shared_ptr<LoadedFile> loaded)
    : stream_(rows != nullptr ? std::move(rows) : std::make_shared<RowStream>()),
      sharedFile_(loaded != nullptr),
      file_(sharedFile_ ? std::move(loaded) : std::make_shared<LoadedFile>()),
      agent(stream_->agent),
      reading(file_->reading),
      agentLog(file_->agentLog),
      registry_(file_->registry),
      rows_(stream_->rows),
      agentColumns_(stream_->agentColumns),
      decimals_(stream_->decimals),
      rowsSource_(stream_->source),
      status_(file_->status),
      thresholds_(file_->path) {}

Session::~Session() = default;

bool Session::Refuse(const std::string& message) {
  error_ = message;
  return false;
}

// Notes the columns a condition compares with a decimal. The set is passed on when the rows are
// read, so a hint given after that comes too late for them.
void Session::Hint(const std::string& condition) {
  for (const auto& literal : LiteralTypes(condition)) {
    if (literal.second == standin::ColumnType::kDecimal) decimals_.insert(literal.first);
  }
}

bool Session::ReadRows(const std::string& path) {
  SetActivity("reading the rows of " + path);
  rowsSource_ = path == "-" ? "<stdin>" : Shown(path);
  return rows_.OpenFile(path, decimals_, &agent, &error_);
}

bool Session::ReadRowArgument(const std::string& text) {
  rowsSource_ = "--row";
  // The leading :: calls the free function, which this member's name would hide.
  return ::ReadRowArgument(text, decimals_, &agent, &rows_, &error_);
}

bool Session::FillRows(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                       const std::function<std::string(size_t)>& where) {
  rowsSource_ = "the test file's columns";
  return rows_.Fill(header, rows, decimals_, &agent, &error_, where);
}

// `where` begins the messages and must end with the two characters ": ", which are cut off where
// it is used in mid-sentence below.
bool Session::AddSituation(const std::string& name, const std::string& condition, const std::string& where) {
  // Equality is refused too: the record's array needs a byte for the terminating NUL.
  if (name.size() >= ZOV_SITUATION_NAME_SIZE) {
    return Refuse(where + "the name is " + std::to_string(name.size()) + " bytes; a situation record holds " +
                  std::to_string(ZOV_SITUATION_NAME_SIZE - 1));
  }
  // A column the condition compares that the rows lack is the rows' fault, or a typo in the condition.
  if (!rowsSource_.empty()) {
    std::vector<std::string> columns;
    for (const auto& column : agent.columns()) columns.push_back(column.name);
    for (const auto& literal : LiteralTypes(condition)) {
      if (agent.FindColumn(literal.first.c_str()) >= 0) continue;
      std::string suggestion = Suggest(literal.first, columns);
      return Refuse(rowsSource_ + " has no column " + Shown(literal.first) + ", which " + where.substr(0, where.size() - 2) +
                    " compares" + (suggestion.empty() ? "" : "; did you mean " + Shown(suggestion) + "?"));
    }
  }
  std::string reason;
  standin::Condition* compiled = standin::CompileCondition(agent, condition.c_str(), &reason);
  if (compiled == nullptr) return Refuse(where + reason);
  auto shared = std::make_shared<SituationShared>();
  shared->name = name;
  shared->condition = condition;
  auto situation = std::make_unique<Situation>(std::move(shared));
  // `own` only borrows the predicate that `used` owns. Load may later replace `used` by a wrapper
  // around it, after which `own` still reaches the condition inside.
  situation->own = new standin::ConditionPredicate(compiled);
  situation->used.reset(situation->own);
  situations.push_back(std::move(situation));
  return true;
}


void Session::HintSituations(const std::vector<SituationArgument>& arguments) {
  for (const SituationArgument& argument : arguments) Hint(argument.condition);
}

// The first row source given wins, in the order of the branches below; the others are ignored.
// Situations come after it because AddSituation checks the conditions' columns against the
// agent's, and the threshold file after them because Load wraps the predicates they made.
bool Session::Prepare(const Needs& needs) {
  // Said before either is read: standard input holds one of them.
  if (needs.rows == "-" && needs.thresholds == "-") return Refuse("the threshold file and the rows cannot both be -");
  HintSituations(needs.situations);
  if (!needs.row.empty()) {
    if (!ReadRowArgument(needs.row)) return false;
  } else if (!needs.rows.empty()) {
    rows_.WantTime(needs.time);
    rows_.UsePool(needs.pool);
    if (needs.reportAfterRows) rows_.WantOneReading();
    if (!ReadRows(needs.rows)) return false;
  } else if (needs.memoryRows != nullptr) {
    if (!FillRows(*needs.header, *needs.memoryRows, needs.where)) return false;
  } else if (needs.tallies != nullptr) {
    rowsSource_ = needs.tallies->source;
    if (!rows_.OpenTallies(*needs.tallies, decimals_, &agent, &error_)) return false;
  } else if (needs.columnsOf != nullptr) {
    for (const auto& column : needs.columnsOf->columns()) agent.AddColumn(column.name, column.type);
  }
  for (const SituationArgument& argument : needs.situations) {
    std::string where = needs.situationWhere ? needs.situationWhere(argument) : "--situation '" + argument.text + "': ";
    if (!AddSituation(argument.name, argument.condition, where)) return false;
  }
  // anyLoad takes a file in whatever state it loads, its status left for the caller to read;
  // otherwise LoadFile refuses one that did not load. With neither anyLoad nor a path nothing is
  // loaded, and each situation keeps its own values.
  if (needs.anyLoad) {
    if (!Load(needs.thresholds)) return false;
  } else if (!needs.thresholds.empty() && !LoadFile(needs.thresholds, needs.knownSituations, needs.acceptMalformed)) {
    return false;
  }
  const bool checksRows = !needs.row.empty() || !needs.rows.empty() || needs.memoryRows != nullptr ||
                          needs.tallies != nullptr || needs.columnsOf != nullptr;
  if (checksRows) PinKeys();
  return SetAgentColumns(needs.by) && SetTime(needs.time, needs.items);
}

void Session::PinKeys() {
  for (const std::unique_ptr<Situation>& s : situations) {
    if (s->root == nullptr) continue;
    vemcth::ForEachNode(s->root, [&](const AbstractConfigThresh* node, int) {
      auto* key = dynamic_cast<const ConfigThreshKey*>(node);
      if (key != nullptr && !key->AppliesToEveryRow()) agent.Pin(key->column(), key->text());
    });
  }
}

std::vector<NodeView> Session::UntestedViews() const {
  std::vector<NodeView> untested;
  std::set<const ConfigThreshKey*> tested;
  for (const std::unique_ptr<Situation>& s : situations) tested.insert(s->root);
  for (const ConfigThreshKey* root : *registry_) {
    if (tested.count(root) != 0 || registry_->Find(root->text()) != root) continue;  // tested, or one no agent gets
    std::vector<NodeView> views = ViewTree(reading, root);
    // View 0 is the situation itself and is left out; ViewTree returns at least that one, so
    // begin() + 1 is valid.
    untested.insert(untested.end(), views.begin() + 1, views.end());
  }
  return untested;
}

bool Session::PrepareRows(const std::vector<std::string>& situations, const std::string& rows,
                          const std::string& thresholds, const std::vector<std::string>& by, const std::string& time,
                          const std::vector<std::string>& items, Pool* pool, bool reportAfterRows) {
  Needs needs;
  needs.pool = pool;
  needs.reportAfterRows = reportAfterRows;
  if (!ParseSituations(situations, &needs.situations, &error_)) return false;
  needs.rows = rows;
  needs.thresholds = thresholds;
  needs.by = by;
  needs.time = time;
  needs.items = items;
  return Prepare(needs);
}

bool Session::LoadFile(const std::string& path, bool knownSituations, bool acceptMalformed) {
  if (!Load(path)) return false;
  // acceptMalformed forgives only a file that is malformed; one that failed for another reason is
  // still refused.
  if (!(acceptMalformed && loaded().Malformed()) && !RequireLoaded()) return false;
  return !knownSituations || RequireKnownSituations();
}

// Gives each situation its tree and the tables that describe it. With a shared file `path` is
// ignored and the file already loaded is used as it stands.
bool Session::Load(const std::string& path) {
  if (!sharedFile_ && !LoadOwn(path)) return false;
  for (const std::unique_ptr<Situation>& s : situations) {
    SituationShared& shared = *s->shared_;
    shared.file = thresholds_;
    ZOV_Situation record{};
    snprintf(record.name, sizeof record.name, "%s", s->name.c_str());
    // release() hands the predicate over, and the pointer that comes back, the same predicate or a
    // wrapper around it, becomes the owner. Without release(), reset would delete the predicate
    // the wrapper now holds.
    s->used.reset(vemcth::GetPredicate(registry_.get(), &record, s->used.release()));
    auto* wrapper = dynamic_cast<ZOV_ConfigurablePredicate*>(s->used.get());
    // No tree by this name: root stays null, which RequireKnownSituations reports and Check takes
    // as no walk to make.
    if (wrapper == nullptr) continue;
    shared.root = dynamic_cast<ConfigThreshKey*>(wrapper->root());
    if (shared.root == nullptr) continue;
    shared.views = ViewTree(reading, s->root);
    // Indices into the views of an earlier load mean nothing for the new tree. Emptied outcomes
    // make the next full Check size them anew.
    shared.outcomes.clear();
    shared.reached.clear();
    shared.viewOf.Reserve(shared.views.size());
    for (size_t i = 0; i < shared.views.size(); ++i) shared.viewOf.Add(shared.views[i].node, i);
    shared.comparisonOf.assign(shared.views.size(), kNoView);
  }
  return true;
}

// True means only that the module was run: a file it rejected also returns true, with the module's
// answer in status_ for RequireLoaded to judge.
bool Session::LoadOwn(const std::string& path) {
  SetActivity("loading " + path);
  thresholds_ = path;
  std::string reason;
  if (IsIrregularFile(path, &reason)) return Refuse(path + ": " + reason);
  registry_.reset(vemcth::Registry::Create());
  if (registry_ == nullptr) return Refuse("out of memory");
  standin::SetAgentLogSink(KeepLogEntry, &agentLog);
  if (path == "-") {  // standard input, read whole: a threshold file is read once
    thresholds_ = "<stdin>";
    if (rowsSource_ == "<stdin>") return Refuse("the threshold file and the rows cannot both be -");
    std::string& bytes = file_->stdinBytes;  // kept: the reading's source lines point into them
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Refuse("-: cannot read standard input: " + std::string(strerror(errno)));
      bytes.append(buffer, static_cast<size_t>(n));
    }
    // Made after the last append, which could have moved the bytes it points to.
    vemcth::MemorySource memory(thresholds_.c_str(), bytes.data(), bytes.size());
    status_ = vemcth::Load(&memory, registry_.get(), &reading);
  } else {
    vemcth::FileSource file(path.c_str());
    status_ = vemcth::Load(&file, registry_.get(), &reading);
  }
  standin::SetAgentLogSink(nullptr, nullptr);
  return true;
}

bool Session::ReadyToShare() {
  for (const std::unique_ptr<Situation>& s : situations) {
    // Converts the leaves ahead of the walks. Only a lack of memory is refused here; any other
    // status is passed over.
    if (s->root != nullptr && vemcth::ConvertLeaves(s->root, &agent, s->own) == VEM32_STATUS_NO_STORAGE) {
      return Refuse("out of memory");
    }
  }
  return true;
}

bool Session::RequireLoaded() {
  LoadStatus status = loaded();
  return status.kind() == LoadStatus::kLoaded || Refuse(status.Refusal(thresholds_));
}

// Turns names into column indices, kept in the order asked: with columns HOST, CPU, DISK, asking
// for DISK and HOST gives 2 and 0. On failure `found` holds only the names before the faulty one.
bool Session::FindColumns(const std::string& option, const std::vector<std::string>& columns,
                          std::vector<size_t>* found) {
  found->clear();
  std::vector<std::string> names;
  for (const auto& column : agent.columns()) names.push_back(column.name);
  for (const std::string& column : columns) {
    std::string fault = ColumnNameFault(option, column);
    if (!fault.empty()) return Refuse(fault);
    int index = agent.FindColumn(column.c_str());
    if (index < 0) return Refuse(NoSuchColumn(option, rowsSource_, column, names));
    found->push_back(static_cast<size_t>(index));
  }
  return true;
}

bool Session::SetAgentColumns(const std::vector<std::string>& columns) {
  return FindColumns("--by", columns, &agentColumns_);  // the stream's: each session checking it sets the same
}

bool Session::SetTime(const std::string& time, const std::vector<std::string>& items) {
  if (!FindColumns("--item", items, &stream_->itemColumns)) return false;
  if (time.empty()) {
    if (!items.empty()) return Refuse("--item needs --time: a series' alerts open and close over time");
    return true;
  }
  std::vector<size_t> column;
  if (!FindColumns("--time", {time}, &column)) return false;
  if (stream_->timed) return true;  // the rows another session shares are in time order already
  stream_->timed = true;
  const auto& named = agent.columns()[column[0]];
  if (!rows_.OrderByTime(column[0], named.name, &error_)) return Refuse(error_);
  // Numbers read as seconds since the epoch: a column of them that all fall
  // in 1970 is more likely a measure than a time. Said, not refused: the
  // report is what those times give.
  const int64_t kYear1971 = int64_t{31536000} * 1000000;
  // Times count in microseconds, so the bound is 365 days of them: a column of percentages whose
  // largest is 97 gives 97000000, far below 31536000000000, and is noted. INT64_MIN stands for no
  // time found, which says nothing either way.
  if (named.type != standin::ColumnType::kText && rows_.LatestTime() != INT64_MIN && rows_.LatestTime() < kYear1971) {
    // Read once, only the first rows' times are known yet: the two readings say whether they all fall in 1970.
    if (rows_.ReadingOnce()) return Refuse("the rows' times are read twice");
    Note("note: --time " + Shown(named.name) + ": its values, read as seconds since the epoch, all fall in 1970 "
         "(the latest " + DurationText(std::max<int64_t>(rows_.LatestTime(), 0)) + " after its start); is " +
         Shown(named.name) + " the rows' sample time?");
  }
  return true;
}

// The test is by address, so only a caller that passes rows_.texts() itself gets the remembered
// key; a copy of the same texts gives the same result by building it again. Item cells follow the
// agent's, so one item on two agents makes two series.
std::string Session::SeriesOf(const std::vector<std::string>& texts) const {
  // The current row's agent key, when For has found it already.
  bool current = &texts == &rows_.texts() && rowAgent_ != nullptr && rowAgentNumber_ == rows_.number();
  std::string key = current ? *rowAgentKey_ : AgentOf(texts);
  for (size_t c : stream_->itemColumns) AppendKeyCell(texts, c, &key);
  return key;
}

std::string Session::SeriesName() const {
  std::vector<std::pair<std::string, std::string>> cells = AgentCells();
  for (size_t c : stream_->itemColumns) {
    // An item column that also names the agent is said once.
    if (std::find(agentColumns_.begin(), agentColumns_.end(), c) != agentColumns_.end()) continue;
    cells.emplace_back(Shown(agent.columns()[c].name), CellText(standin::TableAgent::Cell(agent.Row(0), c)));
  }
  return CellsText(cells, " ");
}

std::string CellsText(const std::vector<std::pair<std::string, std::string>>& cells, const std::string& separator) {
  std::string text;
  for (const auto& cell : cells) text += (text.empty() ? "" : separator) + cell.first + "=" + cell.second;
  return text;
}

namespace {

// Whether a column's name says it names an agent, ignoring case: HOST,
// AGENT, NODE, SERVER, MACHINE or INSTANCE, alone or with NAME or ID after
// it (HOSTNAME, HOST_NAME, AGENT_ID), or a name ending in _HOST (DB_HOST).
bool NamesAnAgent(const std::string& column) {
  std::string name;
  for (char c : column) name += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // Longer than five characters, so a bare _HOST does not count.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, "_HOST") == 0) return true;
  for (const char* agent : {"HOST", "AGENT", "NODE", "SERVER", "MACHINE", "INSTANCE"}) {
    for (const char* after : {"", "NAME", "_NAME", "ID", "_ID"}) {
      if (name == std::string(agent) + after) return true;
    }
  }
  return false;
}

}  // namespace

// Only a column whose rows name more than one host: rows that are all one
// agent's carry over as that agent's own do.
std::string Session::AgentWarning() const {
  // An agent column's empty cell makes every row without one a single agent's.
  for (size_t c : agentColumns_) {
    std::string at = rows_.EmptyAt(c);
    if (at.empty()) continue;
    const std::string name = Shown(agent.columns()[c].name);
    return "warning: " + at + ": " + name + " is empty: every row without a " + name +
           " is taken as one agent's: such a row keeps thresholds another such row wrote";
  }
  if (!agentColumns_.empty()) return "";
  for (size_t index = 0; index < agent.columns().size(); ++index) {
    const std::string& name = agent.columns()[index].name;
    if (!NamesAnAgent(name) || !rows_.Varies(index)) continue;
    return "warning: " + rowsSource_ + " has a column " + Shown(name) + " but no --by: the rows are taken as one "
           "agent's, and a row keeps thresholds another agent's row wrote (--by " + Shown(name) + " gives each its own)";
  }
  return "";
}

int Session::SayRowFindings(const std::set<const AbstractConfigThresh*>* unreached) const {
  std::vector<Located> findings = RowFindings(unreached);
  for (const Located& finding : findings) Note(LocatedLine(finding));
  std::string agents = AgentWarning();
  if (!agents.empty()) Note(agents);
  return findings.empty() && agents.empty() ? kExitOk : kExitFindings;
}

std::vector<std::pair<std::string, std::string>> Session::AgentCells(bool raw) const {
  std::vector<std::pair<std::string, std::string>> cells;
  for (size_t c : agentColumns_) {
    const standin::Value& cell = standin::TableAgent::Cell(agent.Row(0), c);
    const std::string& name = agent.columns()[c].name;
    cells.emplace_back(raw ? name : Shown(name), raw ? CellRaw(cell) : CellText(cell));
  }
  return cells;
}

// Each cell with its length before it: no two lists of cells give one key,
// whatever bytes the cells hold.
std::string Session::AgentOf(const std::vector<std::string>& texts) const {
  std::string key;
  AgentKey(texts, &key);
  return key;
}

// Clears the key first, so a caller may keep one string for all rows. Because of the lengths,
// cells "a" and "bc" give a key other than "ab" and "c", though their bytes run together alike.
void Session::AgentKey(const std::vector<std::string>& texts, std::string* key) const {
  key->clear();
  for (size_t c : agentColumns_) AppendKeyCell(texts, c, key);
}

// The situation at `index` for the agent of the current row, whose predicate still holds what that
// agent's earlier rows wrote. Without agent columns the rows are one agent's and the session's own
// situations serve.
Situation* Session::For(size_t index) {
  if (agentColumns_.empty()) return situations[index].get();
  // Row numbers name rows alike across rewinds and in a worker's handed rows, so a number names one agent.
  if (rowAgent_ != nullptr && rowAgentNumber_ == rows_.number()) return (*rowAgent_)[index].get();
  std::string key = AgentOf(rows_.texts());
  auto found = agents_.find(key);
  if (found == agents_.end()) {
    // A new agent: its own predicates, wrapped over the same trees, as its own agent would have them.
    std::vector<std::unique_ptr<Situation>> own;
    for (const std::unique_ptr<Situation>& s : situations) {
      auto copy = std::make_unique<Situation>(s->shared_);
      std::string reason;
      // Each agent needs a condition of its own because the walk writes thresholds into it: with
      // one shared, a row of host A that no key matches would be judged by a threshold host B's
      // row had set.
      copy->own = new standin::ConditionPredicate(standin::CompileCondition(agent, s->condition.c_str(), &reason));
      ZOV_Situation record{};
      snprintf(record.name, sizeof record.name, "%s", s->name.c_str());
      copy->used.reset(vemcth::GetPredicate(registry_.get(), &record, copy->own));
      own.push_back(std::move(copy));
    }
    found = agents_.emplace(key, std::move(own)).first;
  }
  // Remembered until the row number changes, so the row's other situations and SeriesOf need not
  // build or look up the key again.
  rowAgent_ = &found->second;
  rowAgentKey_ = &found->first;
  rowAgentNumber_ = rows_.number();
  return found->second[index].get();
}

// Reports the keys whose column the rows lack, in file order. `unreached` may be null; keys in it
// still get a finding while silences are applied, and those findings are dropped from the result
// at the end.
std::vector<Located> Session::RowFindings(const std::set<const AbstractConfigThresh*>* unreached) const {
  Findings findings;
  std::set<const ElementSeen*> left;  // of keys the walk never came to: silences meet them, no sink does
  std::vector<std::string> columns;
  for (const auto& column : agent.columns()) columns.push_back(column.name);
  std::set<const AbstractConfigThresh*> said;  // a tree several situations share is said once
  for (const std::unique_ptr<Situation>& s : situations) {
    for (const NodeView& view : s->views) {
      auto* key = dynamic_cast<const ConfigThreshKey*>(view.node);
      if (key == nullptr || view.depth == 0 || key->AppliesToEveryRow() || !said.insert(key).second) continue;
      if (agent.FindColumn(key->column()) >= 0) continue;
      std::string suggestion = Suggest(key->column(), columns);
      // Suggest gives up when several names share the start; this takes the first in column order.
      // For a key on TIME with TIMESTAMP and TIMEZONE in the rows it offers TIMESTAMP.
      for (size_t c = 0; suggestion.empty() && c < columns.size(); ++c) {  // one name the start of the other
        std::string a = key->column(), b = columns[c];
        for (char& ch : b) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        if (a.rfind(b, 0) == 0 || b.rfind(a, 0) == 0) suggestion = columns[c];
      }
      const ElementSeen* e = view.element;
      // A column the file names whole but the module cuts: the cut is the fault, not the name.
      std::string written = e != nullptr ? e->columnAttribute.str() : "";
      // The written name is longer than the kept one and the rows do have it: FREE_PERCENTAGE kept
      // as FREE_PERCEN is told as a cut, not as a misspelling.
      bool cut = written.size() > std::string(key->column()).size() && agent.FindColumn(written.c_str()) >= 0;
      std::string message =
          cut ? "<key> column " + Shown(written) + " is cut to " + Shown(key->column()) +
                    " (the module keeps 11 characters of a column's name), which is no column of " + rowsSource_ +
                    ", so it matches no row"
              : "<key> column " + Shown(key->column()) + " is no column of " + rowsSource_ + ", so it matches no row" +
                    (suggestion.empty() ? "" : "; did you mean " + Shown(suggestion) + "?");
      if (e != nullptr) {
        findings.Add(*e, "rows/no-column", message);
      } else {
        findings.At(view.line(), 0, "rows/no-column", message, SourceLine());
      }
      if (unreached != nullptr && unreached->count(key) != 0) left.insert(e);
    }
  }
  Scope scope;
  scope.rows = true;
  ApplySilences(reading, Today(), scope, &findings);
  std::stable_sort(findings.all.begin(), findings.all.end(), [](const Finding& a, const Finding& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  std::vector<Located> located;
  for (const Finding& f : findings.all) {
    if (f.element != nullptr && left.count(f.element) != 0) continue;
    located.push_back({thresholds_, f.line, f.column, f.check, f.message, f.source.text});
  }
  return located;
}

// A null root after Load means the registry gave no tree for the name, so this has to run after
// it. The first such situation ends the search.
bool Session::RequireKnownSituations() {
  std::vector<std::string> names;
  for (const ConfigThreshKey* root : *registry_) names.push_back(root->text());
  for (const std::unique_ptr<Situation>& s : situations) {
    if (s->root != nullptr) continue;
    std::string suggestion = Suggest(s->name, names);
    return Refuse("--situation '" + s->name + "': " + thresholds_ + " has no situation " + s->name +
                  (suggestion.empty() ? "" : "; did you mean " + suggestion + "?"));
  }
  return true;
}

// Walks and evaluates the current row for one situation, which must be the one For gives when rows
// are split by agent. Writes and failures describe this row alone; the values in force carry on
// from row to row.
void Session::Check(Situation* situation, Observe observe) {
  Situation& s = *situation;
  // Set before the walk: the recorder stamps each value it puts in force with this number, and
  // Origin compares the two.
  s.row = rows_.number();
  s.writes.clear();
  s.failures.clear();
  if (observe == Observe::kAll) {
    if (s.outcomes.size() != s.views.size()) s.outcomes.assign(s.views.size(), Outcome());
    // Only the outcomes the last check reached are not "not reached" now.
    for (size_t view : s.shared_->reached) s.outcomes[view] = Outcome();
    s.shared_->reached.clear();
  }
  char* data = agent.Row(0);
  if (s.root != nullptr) {
    // What the wrapper does before every check, with the walk observed.
    WalkRecorder recorder(&s, details_, observe);
    vemcth::ObservedWalk(s.root, &agent, data, s.own, &recorder);
    // The condition itself, not `used`: the wrapper would walk the tree a second time, unobserved.
    s.fires = s.own->CheckForException(&agent, data) != 0;
  } else {
    s.fires = s.used->CheckForException(&agent, data) != 0;
  }
}

// For callers that need only the verdict. The wrapper makes its own walk, which nothing here
// records: writes, failures, outcomes and the values in force stay those of the last Check while
// `row` moves on, so Origin is not to be read after it.
void Session::CheckFires(Situation* situation) {
  situation->row = rows_.number();
  situation->fires = situation->used->CheckForException(&agent, agent.Row(0)) != 0;
}
