// vemcth run: every situation checks every row through the predicate the
// module handed back; the report shows what the module wrote for each row.
#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <unordered_map>
#include <memory>
#include <functional>
#include <thread>
#include <future>
#include <algorithm>
#include <system_error>

#include "commands.h"
#include "fail.h"
#include "nlohmann/json.hpp"
#include "session.h"
#include "shown.h"
#include "situations.h"
#include "table.h"
#include "times.h"
#include "alerts.h"
#include "html.h"
#include "rows.h"
#include "trace_control.h"
#include "vem32.h"

namespace {

struct Written {
  std::string column;
  std::string value;
  uint64_t line;  // 0 when unknown
};

struct Carried {
  std::string column;
  std::string value;
  size_t row;     // the earlier row that wrote it
  uint64_t line;  // the element that wrote it; 0 when unknown
};

struct Failed {
  std::string column;
  int32_t status;
  uint64_t line;
};

struct Result {
  size_t row;
  std::vector<std::pair<std::string, std::string>> agent;  // its agent columns' names and cells, with --by
  const Situation* situation;
  std::vector<Written> written;
  std::vector<Carried> carried;  // thresholds in force that an earlier row wrote
  std::vector<Failed> failed;
  std::vector<std::pair<std::string, std::string>> thresholds;
  std::string condition;
  bool fires;
  std::vector<std::string> cells;  // the row's, as shown
};

}  // namespace

namespace {

// What the module did for one situation and the row just checked; the row's
// cells too when the report shows them.
Result Evaluate(Session& session, Situation* s, bool cells = true) {
  Result r{session.RowNumber(), session.AgentCells(), s, {}, {}, {}, {}, ConditionText(*s), s->fires, {}};
  for (const Write& w : s->writes) r.written.push_back({w.column, ValueText(w.value), s->views[w.view].line()});
  const std::vector<standin::Comparison>& compared = s->compared();
  for (size_t c = 0; c < compared.size(); ++c) {
    if (!s->Carried(c)) continue;
    vemcth::ValuesInForce::Origin origin = s->inForce.Of(compared[c].column);
    r.carried.push_back({compared[c].column, ValueText(compared[c].threshold), origin.row, s->LineOf(origin.leaf)});
  }
  for (const Failure& f : s->failures) r.failed.push_back({f.column, f.status, s->views[f.view].line()});
  for (const standin::Comparison& c : compared) {
    bool seen = false;
    for (const auto& t : r.thresholds) seen = seen || t.first == c.column;
    if (!seen) r.thresholds.emplace_back(c.column, ValueText(c.threshold));
  }
  for (size_t c = 0; cells && c < session.agent.columns().size(); ++c) r.cells.push_back(CellText(session.Cell(c)));
  return r;
}

// The row's JSON line, written as Dumped writes the object {row, agent,
// situation, written, carried, failed, thresholds, fires}: once per row and
// situation, so without building the object.
std::string JsonLine(const Result& r) {
  std::string line = "{\"row\":" + std::to_string(r.row);
  if (!r.agent.empty()) {
    line += ",\"agent\":{";
    for (size_t i = 0; i < r.agent.size(); ++i) {
      if (i != 0) line += ',';
      AppendJsonString(r.agent[i].first, &line);
      line += ':';
      AppendJsonString(r.agent[i].second, &line);
    }
    line += '}';
  }
  line += ",\"situation\":";
  AppendJsonString(Shown(r.situation->name), &line);
  line += ",\"written\":[";
  for (size_t i = 0; i < r.written.size(); ++i) {
    line += i == 0 ? "{\"column\":" : ",{\"column\":";
    AppendJsonString(r.written[i].column, &line);
    line += ",\"value\":";
    AppendJsonString(r.written[i].value, &line);
    line += ",\"line\":" + std::to_string(r.written[i].line) + "}";
  }
  line += "],\"carried\":[";
  for (size_t i = 0; i < r.carried.size(); ++i) {
    line += i == 0 ? "{\"column\":" : ",{\"column\":";
    AppendJsonString(r.carried[i].column, &line);
    line += ",\"value\":";
    AppendJsonString(r.carried[i].value, &line);
    line += ",\"from_row\":" + std::to_string(r.carried[i].row) + ",\"line\":" + std::to_string(r.carried[i].line) + "}";
  }
  line += "],\"failed\":[";
  for (size_t i = 0; i < r.failed.size(); ++i) {
    line += i == 0 ? "{\"column\":" : ",{\"column\":";
    AppendJsonString(r.failed[i].column, &line);
    line += ",\"status\":" + std::to_string(r.failed[i].status) + ",\"line\":" + std::to_string(r.failed[i].line) + "}";
  }
  line += "],\"thresholds\":{";
  for (size_t i = 0; i < r.thresholds.size(); ++i) {
    if (i != 0) line += ',';
    AppendJsonString(r.thresholds[i].first, &line);
    line += ':';
    AppendJsonString(r.thresholds[i].second, &line);
  }
  line += r.fires ? "},\"fires\":true}\n" : "},\"fires\":false}\n";
  return line;
}

// A row of the table: the row's cells, what was written, what is in force, whether it fires.
std::vector<std::string> Cells(const Result& r) {
  std::vector<std::string> cells = {std::to_string(r.row)};
  cells.insert(cells.end(), r.cells.begin(), r.cells.end());
  std::string written;
  auto at = [](uint64_t line) { return line != 0 ? " (" + std::to_string(line) + ")" : std::string(); };
  for (const Written& w : r.written) written += (written.empty() ? "" : ", ") + w.column + "=" + w.value + at(w.line);
  for (const Failed& f : r.failed) {
    written += (written.empty() ? "" : ", ") + f.column + ": failed" +
               (f.line != 0 ? " (line " + std::to_string(f.line) + ")" : std::string());
  }
  for (const Carried& c : r.carried) {
    written += (written.empty() ? "" : ", ") + c.column + "=" + c.value + " from row " + std::to_string(c.row) + at(c.line);
  }
  cells.push_back(written.empty() ? "-" : written);
  cells.push_back(r.condition);
  cells.push_back(r.fires ? "yes" : "no");
  return cells;
}

// The rows a situation fires for: counted, the first few by number.
struct Fired {
  static const size_t kListed = 20;
  size_t count = 0;
  std::vector<size_t> first;
  void Add(size_t row, bool fires) {
    if (!fires) return;
    if (++count <= kListed) first.push_back(row);
  }
  // "5 of 12 rows (3, 4, 6, 10, 11)"
  std::string Text(size_t rows) const {
    std::string text = Grouped(count) + " of " + Grouped(rows) + " rows";
    if (count == 0) return text;
    std::string listed;
    for (size_t row : first) listed += (listed.empty() ? "" : ", ") + std::to_string(row);
    if (count > first.size()) listed += " and " + Grouped(count - first.size()) + " more";
    return text + " (" + listed + ")";
  }
};

// The rows, each checked where its agent's stream is: with one job on the
// main session itself, row by row; with more, every agent's rows go to one
// worker, a session of its own (its own registry, agent and predicates), a
// chunk of rows at a time, the next chunk read while the workers check the
// last. What each row gives comes back here in row order, so the output is
// that of one job.
class Workers {
 public:
  static const size_t kChunk = 4096;

  // Workers for `jobs` above 1; with one job there are none.
  bool Start(const RunOptions& options, const Session& main, size_t jobs, std::string* error) {
    std::vector<SituationArgument> situations;
    if (!ParseSituations(options.situations, &situations, error)) return false;
    for (size_t w = 0; jobs > 1 && w < jobs; ++w) {
      auto worker = std::make_unique<Session>();
      Needs needs;
      needs.situations = situations;
      needs.columnsOf = &main.agent;
      needs.thresholds = options.thresholds;
      needs.thresholdsRead = main.ThresholdsRead();
      needs.by = options.by;
      needs.time = options.time;  // a worker reads each handed row's time from its texts
      needs.items = options.items;
      if (!worker->Prepare(needs)) return Refuse(worker->error(), error);
      workers_.push_back(std::move(worker));
    }
    return true;
  }

  // Reads `main`'s rows from the start; for each, `each(session)` runs on the
  // session that checks its agent's rows, with the row current there, and
  // returns what the row gives, which `emit` receives here with the row's
  // number, in row order.
  template <typename Each, typename Emit>
  bool ForRows(Session& main, const Each& each, const Emit& emit, std::string* error) {
    using Given = decltype(each(main));
    if (!main.RewindRows()) return Refuse(main.error(), error);
    if (workers_.empty()) {
      while (main.NextRow()) emit(main.RowNumber(), each(main));
      return main.error().empty() || Refuse(main.error(), error);
    }
    // Two chunks: while the workers check one, the next is read here.
    Chunk<Given> chunks[2];
    std::vector<std::future<std::string>> running;
    size_t at = 0;
    std::unordered_map<std::string, size_t> ownerOf;  // agents dealt to the workers in turn, as they first come
    for (;;) {
      Chunk<Given>& chunk = chunks[at];
      chunk.n = 0;
      while (chunk.n < kChunk && main.NextRowTexts(&chunk.texts[chunk.n])) {
        chunk.numbers[chunk.n] = main.RowNumber();
        auto owner = ownerOf.emplace(main.AgentOf(chunk.texts[chunk.n]), ownerOf.size() % workers_.size()).first;
        chunk.owner[chunk.n] = owner->second;
        ++chunk.n;
      }
      if (!main.error().empty()) return Refuse(main.error(), error);
      if (!Finish(&running, chunks[1 - at], emit, error)) return false;
      if (chunk.n == 0) return true;
      for (size_t w = 0; w < workers_.size(); ++w) {
        try {
          running.push_back(std::async(std::launch::async, [this, &chunk, &each, w] {
            Session& worker = *workers_[w];
            for (size_t i = 0; i < chunk.n; ++i) {
              if (chunk.owner[i] != w) continue;
              if (!worker.PutRow(chunk.texts[i], chunk.numbers[i])) return worker.error();
              chunk.given[i] = each(worker);
            }
            return std::string();
          }));
        } catch (const std::system_error& e) {  // the system would not start another thread
          for (auto& r : running) r.wait();
          return Refuse("--jobs " + std::to_string(workers_.size()) + ": cannot start worker " +
                            std::to_string(w + 1) + ": " + e.code().message(),
                        error);
        }
      }
      at = 1 - at;
    }
  }

 private:
  template <typename Given>
  struct Chunk {
    std::vector<std::vector<std::string>> texts = std::vector<std::vector<std::string>>(kChunk);
    std::vector<size_t> numbers = std::vector<size_t>(kChunk);
    std::vector<size_t> owner = std::vector<size_t>(kChunk);
    std::vector<Given> given = std::vector<Given>(kChunk);
    size_t n = 0;
  };

  // Waits for the workers' chunk and hands on what its rows gave, in order.
  template <typename Given, typename Emit>
  static bool Finish(std::vector<std::future<std::string>>* running, Chunk<Given>& chunk, const Emit& emit,
                     std::string* error) {
    std::string failed;
    for (auto& r : *running) {
      std::string e = r.get();
      if (failed.empty()) failed = e;
    }
    bool had = !running->empty();
    running->clear();
    if (!failed.empty()) return Refuse(failed, error);
    if (had) {
      for (size_t i = 0; i < chunk.n; ++i) emit(chunk.numbers[i], std::move(chunk.given[i]));
    }
    return true;
  }

  static bool Refuse(const std::string& why, std::string* error) {
    *error = why;
    return false;
  }
  std::vector<std::unique_ptr<Session>> workers_;
};

// The table's header for the session's columns.
void Header(const Session& session, std::vector<std::string>* header, std::vector<bool>* right) {
  *header = {"row"};
  *right = {true};
  for (const auto& column : session.agent.columns()) {
    header->push_back(Shown(column.name));
    right->push_back(column.type != standin::ColumnType::kText);
  }
  for (const char* title : {"written (line)", "in force", "fires"}) {
    header->push_back(title);
    right->push_back(false);
  }
}

// What a row gives the alerts (with --time): its series and its time, and
// the session that holds the row while the tally takes it (one job), or the
// series' name where a worker first met the series (each agent's rows are
// one worker's, in order, so that is where the tally first meets it too).
struct Sample {
  std::string series, name;
  int64_t time = 0;
  const Session* holder = nullptr;
};

// `pass` tells apart the passes over the rows whose tallies are apart (the
// table's, one per situation), since a worker meets every series in each.
Sample SampleOf(Session& w, bool timed, bool held, const std::string& pass) {
  if (!timed) return Sample();
  Sample sample{w.SeriesOf(w.RowTexts()), "", w.RowTime(), held ? &w : nullptr};
  if (!held && w.FirstSight(pass + sample.series)) sample.name = w.SeriesName();
  return sample;
}

void Tally(AlertTally* tally, const Sample& sample, bool fires) {
  tally->Sample(sample.series, sample.time, fires,
                [&sample] { return sample.holder != nullptr ? sample.holder->SeriesName() : sample.name; });
}

// "DISK_LOW alerts: 12 opened in 3 series over 2d (6.0 a day); in alert ..."
void AlertsText(const std::string& situation, const AlertTally& t) {
  std::string span = DurationText(t.last() > t.first() ? t.last() - t.first() : 0);
  std::cout << situation << " alerts: ";
  if (t.opened() == 0) {
    std::cout << "none in " << Grouped(t.series().size()) << " series over " << span << "\n";
    return;
  }
  std::cout << Grouped(t.opened()) << " opened in " << Grouped(t.alerting()) << " of " << Grouped(t.series().size())
            << " series over " << span << " (" << AlertTally::RateText(t.PerDay()) << " a day); in alert "
            << DurationText(t.inAlert()) << " in all, median " << DurationText(t.median()) << ", longest "
            << DurationText(t.longest()) << "\n";
  std::string flapping;
  for (const AlertTally::Series* s : t.Flapping(5)) {
    flapping += (flapping.empty() ? "" : "; ") + s->name + " " + Grouped(s->alerts) + " (" + AlertTally::RateText(s->PerDay()) +
                " a day)";
  }
  std::cout << "  flapping most: " << flapping << "\n";
}

nlohmann::ordered_json AlertsJson(const AlertTally& t) {
  auto seconds = [](int64_t micro) { return static_cast<double>(micro) / 1e6; };
  nlohmann::ordered_json alerts;
  alerts["opened"] = t.opened();
  alerts["series"] = t.alerting();
  alerts["series_seen"] = t.series().size();
  alerts["in_alert_seconds"] = {{"sum", seconds(t.inAlert())}, {"median", seconds(t.median())},
                                {"longest", seconds(t.longest())}};
  alerts["per_day"] = t.PerDay();
  alerts["days"] = nlohmann::ordered_json::array();
  for (const auto& d : t.days()) alerts["days"].push_back({{"day", AlertTally::DateOf(d.first)}, {"alerts", d.second}});
  alerts["flapping"] = nlohmann::ordered_json::array();
  for (const AlertTally::Series* s : t.Flapping(5)) {
    alerts["flapping"].push_back({{"series", s->name}, {"alerts", s->alerts}, {"per_day", s->PerDay()}});
  }
  return alerts;
}

int Report(const RunOptions& options) {
  if (options.format == "html" && options.time.empty()) {
    return Fail("--format html needs --time: the page shows the alerts over time");
  }
  if (options.by.empty() && options.jobs > 1) {
    return Fail("--jobs needs --by: without agent columns the rows are one agent's, one stream for one job");
  }
  Session session;
  if (!session.PrepareRows(options.situations, options.rows, options.thresholds, options.by, options.time,
                           options.items)) {
    return Fail(session.error());
  }
  std::string error;
  const bool timed = !options.time.empty();
  // CI's formats: only the findings that name a place in the file.
  if (IsLocatedFormat(options.format)) {
    std::vector<Located> findings = session.RowFindings();
    std::string agents = session.AgentWarning();
    if (!agents.empty()) std::cerr << "vemcth: " << agents << "\n";
    WriteLocated(options.format, findings);
    return findings.empty() && agents.empty() ? kExitOk : kExitFindings;
  }
  // Keys the rows can never match make the file wrong for these rows: said first, and the exit is 1.
  int done = session.SayRowFindings();
  Workers workers;
  if (!workers.Start(options, session, options.jobs, &error)) return Fail(error);

  // Every situation's report is one pass over the rows, as the agent checks
  // them: nothing but the rows at hand and the table's first rows is held.
  size_t count = session.situations.size();
  std::vector<AlertTally> tallies(count);
  if (options.format == "html") {
    for (AlertTally& t : tallies) t.KeepIntervals();
  }
  struct Checked {  // what a row gives every situation
    std::string lines;
    std::vector<bool> fires;
    Sample sample;
  };
  // With one job the tally takes each row while the main session still holds it.
  const bool held = options.jobs <= 1;
  auto checkAll = [count, timed, held](Session& w, bool lines) {
    Checked c;
    for (size_t si = 0; si < count; ++si) {
      Situation* s = w.For(si);
      w.Check(s);
      if (lines) c.lines += JsonLine(Evaluate(w, s, false));
      c.fires.push_back(s->fires);
    }
    c.sample = SampleOf(w, timed, held, "");
    return c;
  };
  auto sayAlerts = [&] {
    for (size_t si = 0; timed && si < count; ++si) {
      tallies[si].Finish();
      std::string name = Shown(session.situations[si]->name);
      if (options.format == "json") {
        std::cout << Dumped(nlohmann::ordered_json({{"situation", name}, {"alerts", AlertsJson(tallies[si])}})) << "\n";
      } else {
        AlertsText(name, tallies[si]);
      }
    }
  };
  if (options.format == "json" && !options.summary) {
    bool ok = workers.ForRows(
        session, [&checkAll](Session& w) { return checkAll(w, true); },
        [&](size_t, const Checked& c) {
          std::cout << c.lines;
          for (size_t si = 0; timed && si < count; ++si) Tally(&tallies[si], c.sample, c.fires[si]);
        },
        &error);
    if (!ok) return Fail(error);
    sayAlerts();
    return done;
  }
  std::vector<Fired> fired(count);
  if (options.table) {
    for (size_t si = 0; si < count; ++si) {
      const Situation& s = *session.situations[si];
      std::cout << (si == 0 ? "" : "\n") << Shown(s.name) << ": " << Shown(s.condition)
                << (s.root != nullptr ? "" : "  (no local thresholds in the file)") << "\n";
      std::vector<std::string> header;
      std::vector<bool> right;
      Header(session, &header, &right);
      StreamingTable table(std::cout, "  ", header, right);
      bool ok = workers.ForRows(
          session,
          [si, timed, held](Session& w) {
            Situation* current = w.For(si);
            w.Check(current);
            return std::make_pair(Evaluate(w, current), SampleOf(w, timed, held, std::to_string(si) + ":"));
          },
          [&](size_t number, const std::pair<Result, Sample>& r) {
            fired[si].Add(number, r.first.fires);
            table.Add(Cells(r.first));
            if (timed) Tally(&tallies[si], r.second, r.first.fires);
          },
          &error);
      if (!ok) return Fail(error);
      table.Finish();
    }
  } else {
    bool ok = workers.ForRows(
        session, [&checkAll](Session& w) { return checkAll(w, false); },
        [&](size_t number, const Checked& c) {
          for (size_t si = 0; si < count; ++si) {
            fired[si].Add(number, c.fires[si]);
            if (timed) Tally(&tallies[si], c.sample, c.fires[si]);
          }
        },
        &error);
    if (!ok) return Fail(error);
  }
  if (options.summary && options.format == "json") {  // a line per situation, as the text says it
    for (size_t si = 0; si < count; ++si) {
      nlohmann::ordered_json line;
      line["situation"] = Shown(session.situations[si]->name);
      line["fires"] = fired[si].count;
      line["rows"] = session.RowCount();
      line["first_rows"] = fired[si].first;
      if (timed) {
        tallies[si].Finish();
        line["alerts"] = AlertsJson(tallies[si]);
      }
      std::cout << Dumped(line) << "\n";
    }
    return done;
  }
  if (options.format == "html") {
    std::vector<PageSituation> pages;
    for (size_t si = 0; si < count; ++si) {
      AlertTally& t = tallies[si];
      t.Finish();
      PageSituation page;
      page.name = Shown(session.situations[si]->name);
      page.condition = Shown(session.situations[si]->condition);
      page.newAlerts = t.opened();
      page.newPerDay = t.PerDay();
      for (const auto& d : t.days()) page.days[d.first] = {0, d.second};
      page.first = t.first();
      page.last = t.last();
      page.seriesTitle = "series that flap most";
      for (const AlertTally::Series* f : t.Flapping(5)) page.series.push_back({f->name, 0, f->alerts, 0, {}, f->intervals});
      pages.push_back(std::move(page));
    }
    WritePage("vemcth run: alerts of " + Shown(options.rows), false, pages);
    return done;
  }
  if (options.summary) {
    if (options.table) std::cout << "\n";
    for (size_t si = 0; si < count; ++si) {
      std::cout << Shown(session.situations[si]->name) << " fires for " << fired[si].Text(session.RowCount()) << "\n";
    }
  }
  if (timed && options.table && !options.summary) std::cout << "\n";  // between the tables and the alerts
  sayAlerts();
  return done;
}

}  // namespace

int RunCommand(const RunOptions& options) {
  if (!options.trace.empty() && standin::SetTraceLevels(options.trace.c_str()) != 0) {
    return Fail("--trace: cannot use '" + options.trace +
                "' (levels error, flow, state, detail, all, none or 0xMASK; NAME=LEVELS for one trace name)");
  }
  if (options.log.empty()) return Report(options);
  FILE* log = fopen(options.log.c_str(), "a");
  if (log == nullptr) return Fail(options.log + ": cannot open for writing");
  standin::SetTraceStream(log);
  setenv("VEM32_AGENT_LOG", options.log.c_str(), 1);
  int status = Report(options);
  standin::SetTraceStream(nullptr);
  int closed = CloseWritten(log, options.log);
  return closed != 0 ? closed : status;
}
