// vemcth diff: what a change to a threshold file does to real rows. OLD and
// NEW are loaded by the module into two registries, the rows are read once
// and checked in order through both, as the agent samples them, so carried-
// over thresholds count; each row's results are compared as they come, and
// what differs is told to the sink (sinks/diff_sinks.h), which makes it into
// the record it holds, in memory up to a budget and in a file with no name
// past it, until the report is written.
#include <array>
#include <iostream>
#include <set>
#include <unordered_map>

#include "base/fail.h"
#include "base/shown.h"
#include "check/session.h"
#include "check/situations.h"
#include "commands/commands.h"
#include "sinks/diff_sinks.h"
#include "time/alerts.h"
#include "vem32.h"

namespace {

// One side of the diff: a file loaded into a session of its own over the shared rows.
struct Side {
  explicit Side(std::shared_ptr<RowStream> rows = nullptr) : session(std::move(rows)) {}
  Session session;
  std::string account;  // why reading stopped early, if it did
  std::vector<Located> placed;  // the alerts that name a place in the file, for CI's formats
  std::set<std::string> names;
  std::set<std::string> keyColumns;
};

// Prepares `side` for `needs`, its file loaded even when it does not parse;
// false with a one-line reason when it cannot be used.
bool PrepareSide(const std::string& file, Needs needs, Side* side, std::string* error) {
  Session& session = side->session;
  needs.thresholds = file;
  needs.knownSituations = false;  // a situation one file lacks is an alert, and both lacking it a refusal
  needs.acceptMalformed = true;   // a file that does not parse is still diffed, what it holds before the error
  if (!session.Prepare(needs)) {
    *error = session.error();
    return false;
  }
  if (session.reading.parseFailed) {
    std::string text = ParseErrorText(&session.reading.error);
    const ParseErrorSeen& at = session.reading.error;
    side->account = Shown(At(file, at.line, at.column)) + ": not well-formed (" + text + ")";
    side->placed.push_back({file, at.line, at.column, &CheckOf("file/malformed"),
                            "not well-formed (" + text + "); nothing from there on is read", at.source.text.str()});
  }
  for (const ConfigThreshKey* root : *session.registry()) side->names.insert(root->text());
  for (const std::unique_ptr<Situation>& s : session.situations) {
    for (const NodeView& view : s->views) {
      auto* key = dynamic_cast<const ConfigThreshKey*>(view.node);
      if (key != nullptr && view.depth > 0 && !key->AppliesToEveryRow()) side->keyColumns.insert(key->column());
    }
  }
  return true;
}

// The thresholds in force after the row just checked, with where each came
// from ("FREE_PCT < 20 (set at line 8)" ...), in *text (its storage reused).
// Each comparison's part is made again only when its value, or the leaf
// that wrote it (none for the situation's own value), is not what the part
// was made for: most rows keep the same few. A value carried from an
// earlier row names that row, and is made each time.
class ThresholdsText {
 public:
  void Of(const Situation& s, std::string* text) {
    text->clear();
    const std::vector<standin::Comparison>& compared = s.compared();
    if (parts_.size() < compared.size()) parts_.resize(compared.size());
    for (size_t c = 0; c < compared.size(); ++c) {
      if (c != 0) *text += " AND ";
      vemcth::ValuesInForce::Origin origin = s.inForce.Of(compared[c].column);
      Part& part = parts_[c];
      const bool carried = origin.row != 0 && origin.row != s.row;
      if (carried || !part.made || part.leaf != origin.leaf || !SameValue(part.value, compared[c].threshold)) {
        part.text.clear();
        part.text += compared[c].column;
        part.text += ' ';
        part.text += standin::OperatorText(compared[c].op);
        part.text += ' ';
        part.text += ValueText(compared[c].threshold);
        part.text += " (";
        part.text += s.Origin(c);
        part.text += ')';
        part.made = !carried;
        part.leaf = origin.leaf;
        part.value = compared[c].threshold;
      }
      *text += part.text;
    }
  }

 private:
  struct Part {
    bool made = false;
    const ConfigThreshPredicate* leaf = nullptr;
    standin::Value value;
    std::string text;
  };
  std::vector<Part> parts_;
};

bool SameThresholds(const Situation& a, const Situation& b) {
  for (size_t c = 0; c < a.compared().size(); ++c) {
    if (standin::CompareValues(a.compared()[c].threshold, b.compared()[c].threshold) != 0) return false;
  }
  return true;
}

// With `mayReadOnce` and no --time, the rows are read once (Rows::WantOneReading):
// a diff writes nothing until its rows have ended. Where the whole file types
// the columns otherwise than its first rows, or the work fails before that is
// known, it returns kReadTwice, and runs again with the two readings
// (ReadOnceOrTwice), so that what it says, refusals and alerts included, is
// what they say.
int Diff(const DiffOptions& options, bool mayReadOnce) {
  if (options.format == Format::kHtml && options.time.empty()) {
    return Fail("--format html needs --time: the page shows the alerts over time");
  }
  std::vector<SituationArgument> situations;
  std::string error;
  if (!ParseSituations(options.situations, &situations, &error)) return Fail(error);
  // The rows, read once for both sides: the old side reads them, the new one checks them too.
  Needs needs;
  needs.situations = situations;
  needs.rows = options.rows;
  needs.by = options.by;
  needs.time = options.time;
  needs.items = options.items;
  needs.reportAfterRows = mayReadOnce;
  Side oldSide;
  bool prepared = PrepareSide(options.oldFile, needs, &oldSide, &error);
  const bool once = oldSide.session.rows().ReadingOnce();
  // A failure while the rows are read once is said as the two readings say it.
  auto fail = [&](const std::string& message) { return once ? kReadTwice : Fail(message); };
  if (!prepared) return fail(error);
  Side newSide(oldSide.session.stream());
  needs.rows.clear();
  if (!PrepareSide(options.newFile, needs, &newSide, &error)) return fail(error);
  Session& rows = oldSide.session;
  for (const SituationArgument& s : situations) {
    if (oldSide.names.count(s.name) == 0 && newSide.names.count(s.name) == 0) {
      return fail("--situation '" + s.name + "': neither " + options.oldFile + " nor " + options.newFile +
                  " has a situation " + s.name);
    }
  }

  // The row's columns that keys match on, or all of them when no key has one.
  std::set<std::string> keyColumns = oldSide.keyColumns;
  keyColumns.insert(newSide.keyColumns.begin(), newSide.keyColumns.end());
  std::vector<size_t> shown;
  const auto& columns = rows.agent.columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    for (const std::string& k : keyColumns) {
      if (ZOV_CaseCompare(k.c_str(), columns[c].name.c_str()) == 0) shown.push_back(c);
    }
  }
  if (shown.empty()) {
    for (size_t c = 0; c < columns.size(); ++c) shown.push_back(c);
  }

  // The rows, once, through both files; only what differs is kept, as the sink holds it.
  std::unique_ptr<DiffSink> sink = MakeDiffSink(options.format, !options.summary);
  DiffReport report;
  report.byAgent = !options.by.empty();
  report.rows = sink->ShowsRows();
  report.held.reset(new HeldRecords(situations.size()));
  report.oldFile = options.oldFile;
  report.newFile = options.newFile;
  const bool timed = !options.time.empty();
  for (const SituationArgument& s : situations) {
    report.situations.push_back({Shown(s.name), Shown(s.condition), s.name, 0, {}, nullptr});
    if (!timed) continue;
    report.situations.back().alerts.reset(new AlertsDiff);
    if (sink->Intervals()) {
      report.situations.back().alerts->old.KeepIntervals();
      report.situations.back().alerts->now.KeepIntervals();
    }
  }
  std::string failed;  // why the rows stopped, if they did
  if (!rows.rows().Rewind(&failed)) return fail(failed);
  sink->Begin(report, rows, shown);
  std::string series;
  SeriesNumbers seriesNumbers;
  size_t seriesNumber = 0;
  // A changed row's report and its record, their storage reused from row to row.
  Changed change{};
  std::string record;
  std::vector<std::array<ThresholdsText, 2>> thresholdsText(situations.size());  // per situation, old and new
  std::unordered_map<const Situation*, AgentShown> agentsShown;  // by its first situation
  while (rows.rows().Next(&failed)) {
    if (timed) {
      series = rows.SeriesOf(rows.rows().texts());
      seriesNumber = seriesNumbers.Of(series, [&rows] { return rows.SeriesName(); });
    }
    for (size_t si = 0; si < situations.size(); ++si) {
      Situation& a = *oldSide.session.For(si);
      Situation& b = *newSide.session.For(si);
      oldSide.session.Check(&a, Observe::kInForce);  // a diff shows of a row only what is in force, and whence
      newSide.session.Check(&b, Observe::kInForce);
      SituationDiff& d = report.situations[si];
      if (timed) {
        const std::string& name = seriesNumbers.NameOf(seriesNumber);
        d.alerts->old.Sample(seriesNumber, series, rows.rows().time(), a.fires, name);
        d.alerts->now.Sample(seriesNumber, series, rows.rows().time(), b.fires, name);
        if (a.fires != b.fires) d.alerts->firstDiffers.emplace(series, rows.rows().number());
      }
      Summary& sum = d.summary;
      bool same = SameThresholds(a, b);
      if (a.fires == b.fires && same) {
        ++sum.unchanged;
        continue;
      }
      if (!a.fires && b.fires) ++sum.newlyFiring;
      if (a.fires && !b.fires) ++sum.noLongerFiring;
      if (a.fires == b.fires) ++sum.thresholdsOnly;
      ++d.changed;
      if (!report.rows) continue;
      change.row = rows.rows().number();
      auto agent = agentsShown.try_emplace(oldSide.session.For(0));
      if (agent.second) {
        agent.first->second.cells = oldSide.session.AgentCells();
        AppendJsonObject(oldSide.session.AgentCells(true), &agent.first->second.json);
      }
      change.agent = &agent.first->second;
      change.oldFires = a.fires;
      change.newFires = b.fires;
      thresholdsText[si][0].Of(a, &change.oldThresholds);
      thresholdsText[si][1].Of(b, &change.newThresholds);
      sink->Record(si, &change, rows, {&a, &b}, &record);
      if (!report.held->Add(si, record, &error)) return fail(error);
    }
  }
  if (!failed.empty()) return fail(failed);
  if (once && !rows.rows().ConfirmOneReading(&failed)) return failed.empty() ? kReadTwice : Fail(failed);

  // Loud first: what one file has and the other lacks, and a file that stopped early.
  std::vector<std::string> alerts;
  for (const Side* side : {&oldSide, &newSide}) {
    if (!side->account.empty()) alerts.push_back(side->account + "; nothing from there on is read");
  }
  for (Side* side : {&oldSide, &newSide}) {
    report.placed.insert(report.placed.end(), side->placed.begin(), side->placed.end());
    for (const Located& finding : side->session.RowFindings()) {
      alerts.push_back(LocatedLine(finding));
      report.placed.push_back(finding);
    }
  }
  std::string agents = oldSide.session.AgentWarning();
  if (!agents.empty()) alerts.push_back(agents);
  // The situations only one file defines: the first few by name, the rest counted.
  const size_t kNamed = 5;
  for (const auto& sides : {std::make_pair(&oldSide, &newSide), std::make_pair(&newSide, &oldSide)}) {
    const std::string& file = sides.first == &oldSide ? options.oldFile : options.newFile;
    size_t only = 0;
    for (const std::string& name : sides.first->names) {
      if (sides.second->names.count(name) != 0) continue;
      if (++only <= kNamed) alerts.push_back("situation " + Shown(name) + " is only in " + Shown(file));
    }
    if (only > kNamed) {
      alerts.push_back("... and " + Grouped(only - kNamed) + " more situations only in " + Shown(file));
    }
  }

  for (SituationDiff& d : report.situations) {
    if (d.alerts == nullptr) continue;
    d.alerts->old.Finish();
    d.alerts->now.Finish();
  }
  bool anyChange = !alerts.empty();
  for (const SituationDiff& d : report.situations) anyChange = anyChange || d.changed != 0;
  // A file that does not parse cannot be deployed: it is still diffed, said first, and the exit is 2.
  bool broken = !oldSide.account.empty() || !newSide.account.empty();
  int exitStatus = broken ? kExitUnusable : anyChange ? kExitFindings : kExitOk;
  for (const Side* side : {&oldSide, &newSide}) {
    if (!side->account.empty()) Fail(side->account + "; what it holds before the error is diffed");
  }
  report.alerts = std::move(alerts);

  if (!sink->End(report, &error)) return Fail(error);
  return exitStatus;
}

}  // namespace

int DiffCommand(const DiffOptions& options) {
  return ReadOnceOrTwice([&](bool mayReadOnce) { return Diff(options, mayReadOnce); });
}
