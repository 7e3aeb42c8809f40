// vemcth run: every situation checks every row through the predicate the
// module handed back; the report shows what the module wrote for each row.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include "base/fail.h"
#include "base/pool.h"
#include "base/shown.h"
#include "check/session.h"
#include "check/situations.h"
#include "check/workers.h"
#include "commands/commands.h"
#include "input/rows.h"
#include "sinks/run_sinks.h"
#include "time/alerts.h"
#include "time/times.h"
#include "trace_control.h"
#include "vem32.h"

namespace {

// What a row gives the alerts (with --time): its series and its time, and
// the session that holds the row while the tally takes it (one job), or the
// series' name where a worker first met the series (each agent's rows are
// one worker's, in order, so that is where the tally first meets it too).
struct Sample {
  std::string series, name;
  int64_t time = 0;
  const Session* holder = nullptr;
};

// The series are numbered and named once for every pass (the table's are
// one per situation): a worker names a series where it first meets it, in
// the first pass, as the tally does.
Sample SampleOf(Session& w, bool timed, bool held) {
  if (!timed) return Sample();
  Sample sample{w.SeriesOf(w.rows().texts()), "", w.rows().time(), held ? &w : nullptr};
  if (!held && w.FirstSight(sample.series)) sample.name = w.SeriesName();
  return sample;
}

// With `mayReadOnce`, a summary reads its rows once where it can (the
// typing checked as the rows are handed out, Rows::WantOneReading); where
// the whole file types the columns otherwise, or the run fails before the
// rows' typing is confirmed, it returns kReadTwice (ReadOnceOrTwice runs it
// again with the two readings). Nothing is written before then.
int Report(const RunOptions& options, bool mayReadOnce) {
  if (options.format == Format::kHtml && options.time.empty()) {
    return Fail("--format html needs --time: the page shows the alerts over time");
  }
  if (options.by.empty() && options.jobs > 1) {
    return Fail("--jobs needs --by: without agent columns the rows are one agent's, one stream for one job");
  }
  std::unique_ptr<RunSink> sink = MakeRunSink(options.format, options.table, options.summary);
  // One pool for the command: the rows' typing reading and every pass over them.
  Pool pool;
  std::string error;
  size_t jobs = std::min(options.jobs, Pool::Cpus());
  if (jobs > 1 && !pool.Start(jobs, &error)) return Fail("--jobs " + std::to_string(options.jobs) + ": " + error);
  const bool once = mayReadOnce && sink->rows() == RunSink::Rows::kFires && !sink->Intervals() &&
                    options.trace.empty() && options.log.empty();
  Session session;
  if (!session.PrepareRows(options.situations, options.rows, options.thresholds, options.by, options.time,
                           options.items, &pool, once)) {
    if (session.rows().ReadingOnce()) return kReadTwice;  // the rows' own refusal, if any, comes first
    return Fail(session.error());
  }
  const bool readingOnce = session.rows().ReadingOnce();
  const size_t count = session.situations.size();
  RunReport report;
  report.rows = options.rows;
  report.timed = !options.time.empty();
  report.situations.resize(count);
  for (size_t si = 0; si < count; ++si) report.situations[si].name = session.situations[si]->name;
  // Keys the rows can never match make the file wrong for these rows: said
  // first (once the rows are typed), and the exit is 1.
  auto findings = [&] {
    report.findings = session.RowFindings();
    report.agents = session.AgentWarning();
    if (!sink->SaysFindings()) {
      for (const Located& finding : report.findings) Note(LocatedLine(finding));
      if (!report.agents.empty()) Note(report.agents);
    }
    return report.findings.empty() && report.agents.empty() ? kExitOk : kExitFindings;
  };
  if (sink->rows() == RunSink::Rows::kNone) {
    int done = findings();
    sink->End(report);
    return done;
  }
  int done = readingOnce ? kExitOk : findings();
  Workers workers;
  Needs shared;
  if (!ParseSituations(options.situations, &shared.situations, &error)) return Fail(error);
  shared.thresholds = options.thresholds;
  shared.by = options.by;
  shared.time = options.time;
  shared.items = options.items;
  if (!workers.Start(shared, session, &pool, &error)) return Fail(error);

  // Every situation's report is one pass over the rows, as the agent checks
  // them: nothing but the rows at hand and the table's first rows is held.
  for (RunSituation& s : report.situations) {
    if (sink->Intervals()) s.alerts.KeepIntervals();
  }
  sink->Begin(session, workers.Checking(session));
  struct Checked {  // what a row gives
    RowShown shown;
    std::string fires;  // per situation, whether it fires: a byte each, held in place for a few
    Sample sample;
  };
  // With one job the tally takes each row while the main session still holds it.
  const bool held = workers.None();
  const bool timed = report.timed;
  SeriesNumbers series;
  auto take = [&](size_t number, const Checked& c, size_t first, size_t last) {
    const Sample& sample = c.sample;
    const size_t seriesNumber = !timed ? 0 : series.Of(sample.series, [&sample] {
      return sample.holder != nullptr ? sample.holder->SeriesName() : sample.name;
    });
    for (size_t si = first; si < last; ++si) {
      bool fires = c.fires[si - first] != 0;
      report.situations[si].fired.Add(number, fires);
      if (timed) {
        report.situations[si].alerts.Sample(seriesNumber, sample.series, sample.time, fires, series.NameOf(seriesNumber));
      }
    }
    sink->Row(c.shown);
  };
  bool ok = true;
  if (sink->rows() == RunSink::Rows::kTables) {
    for (size_t si = 0; ok && si < count; ++si) {
      sink->BeginTable(session, si);
      ok = workers.ForRows(
          session,
          [&sink, si, timed, held](Session& w) {
            Checked c;
            Situation* s = w.For(si);
            w.Check(s, Observe::kWrites);
            c.fires.push_back(s->fires ? 1 : 0);
            sink->Show(w, si, &c.shown);
            c.sample = SampleOf(w, timed, held);
            return c;
          },
          [&](size_t number, const Checked& c) { take(number, c, si, si + 1); }, &error);
      if (ok) sink->EndTable();
    }
  } else {
    const bool lines = sink->rows() == RunSink::Rows::kLines;
    ok = workers.ForRows(
        session,
        [&sink, count, lines, timed, held](Session& w) {
          Checked c;
          for (size_t si = 0; si < count; ++si) {
            Situation* s = w.For(si);
            if (lines) {
              w.Check(s, Observe::kWrites);  // a line shows no node's outcome
            } else {
              w.CheckFires(s);  // a summary shows no more
            }
            c.fires.push_back(s->fires ? 1 : 0);
          }
          if (lines) sink->Show(w, 0, &c.shown);
          c.sample = SampleOf(w, timed, held);
          return c;
        },
        [&](size_t number, const Checked& c) { take(number, c, 0, count); }, &error);
  }
  // Read once in ranges, a refusal's place is the range's: the two readings say it.
  if (!ok) return readingOnce && !workers.None() ? kReadTwice : Fail(error);
  if (readingOnce) {
    std::string failed;
    if (!session.rows().ConfirmOneReading(&failed)) return failed.empty() ? kReadTwice : Fail(failed);
    done = findings();
  }
  report.rowCount = session.rows().count();
  for (RunSituation& s : report.situations) {
    if (timed) s.alerts.Finish();
  }
  sink->End(report);
  return done;
}

}  // namespace

int RunCommand(const RunOptions& options) {
  if (!options.trace.empty() && standin::SetTraceLevels(options.trace.c_str()) != 0) {
    return Fail("--trace: cannot use '" + options.trace +
                "' (levels error, flow, state, detail, all, none or 0xMASK; NAME=LEVELS for one trace name)");
  }
  auto report = [&] { return ReadOnceOrTwice([&](bool mayReadOnce) { return Report(options, mayReadOnce); }); };
  if (options.log.empty()) return report();
  FILE* log = fopen(options.log.c_str(), "a");
  if (log == nullptr) return Fail(Shown(options.log) + ": cannot open for writing: " + strerror(errno));
  standin::SetTraceStream(log);
  setenv("VEM32_AGENT_LOG", options.log.c_str(), 1);
  int status = report();
  standin::SetTraceStream(nullptr);
  int closed = CloseWritten(log, options.log);
  return closed != 0 ? closed : status;
}
