// vemcth run: every situation checks every row through the predicate the
// module handed back; the report shows what the module wrote for each row.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <unordered_map>

#include "base/colour.h"
#include "base/fail.h"
#include "base/pool.h"
#include "base/shown.h"
#include "check/session.h"
#include "check/situations.h"
#include "check/workers.h"
#include "commands/commands.h"
#include "input/rows.h"
#include "nlohmann/json.hpp"
#include "sinks/html.h"
#include "sinks/table.h"
#include "time/alerts.h"
#include "time/times.h"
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

// What a row of the table shows of one situation's check (Evaluate): made
// on the thread that checked the row, shown on the main thread.
struct Result {
  size_t row;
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

// What a report shows of one situation and the row just checked, told to
// `sink` part by part in the order the reports show them: what the row
// wrote, the thresholds in force that an earlier row wrote, what failed,
// then each column's threshold in force, once.
template <typename Sink>
void Tell(Situation* s, Sink* sink) {
  for (const Write& w : s->writes) sink->Written(w, s->views[w.view].line());
  sink->Carrying();
  const std::vector<standin::Comparison>& compared = s->compared();
  for (size_t c = 0; c < compared.size(); ++c) {
    if (!s->Carried(c)) continue;
    vemcth::ValuesInForce::Origin origin = s->inForce.Of(compared[c].column);
    sink->Carried(compared[c], origin.row, s->LineOf(origin.leaf));
  }
  sink->Failing();
  for (const Failure& f : s->failures) sink->Failed(f, s->views[f.view].line());
  sink->InForce();
  for (size_t c = 0; c < compared.size(); ++c) {
    bool seen = false;
    for (size_t e = 0; e < c && !seen; ++e) seen = compared[e].column == compared[c].column;
    if (!seen) sink->Threshold(c, compared[c]);
  }
}

// Fills a Result, for the table.
struct ResultSink {
  Result* r;
  void Written(const Write& w, uint64_t line) { r->written.push_back({w.column, ValueText(w.value), line}); }
  void Carrying() {}
  void Carried(const standin::Comparison& c, size_t row, uint64_t line) {
    r->carried.push_back({c.column, ValueText(c.threshold), row, line});
  }
  void Failing() {}
  void Failed(const Failure& f, uint64_t line) { r->failed.push_back({f.column, f.status, line}); }
  void InForce() {}
  void Threshold(size_t, const standin::Comparison& c) { r->thresholds.emplace_back(c.column, ValueText(c.threshold)); }
};

// What the module did for one situation and the row just checked, with the
// row's cells and the condition in force, which the table shows.
Result Evaluate(Session& session, Situation* s) {
  Result r;
  r.row = session.RowNumber();
  r.condition = ConditionText(*s);
  r.fires = s->fires;
  ResultSink sink{&r};
  Tell(s, &sink);
  for (size_t c = 0; c < session.agent.columns().size(); ++c) r.cells.push_back(CellText(session.Cell(c)));
  return r;
}

// Appends a text that is JSON already.
template <size_t N>
void Put(const char (&text)[N], std::string* out) {
  out->append(text, N - 1);
}

// `{"column":C,"value":V` of a threshold written or carried.
void PutColumnValue(const std::string& column, const standin::Value& value, std::string* out) {
  Put("{\"column\":", out);
  AppendJsonString(column, out);
  Put(",\"value\":", out);
  AppendJsonString(ValueRaw(value), out);
}

// What a session checking rows keeps of the lines it wrote: per situation,
// each leaf's written threshold and each comparison's threshold in force as
// JSON, and each agent's JSON, by the agent's first situation.
struct LineParts {
  struct Of {
    // A leaf writes one column at one line of the file, in every agent's
    // copy of the situation: a part for each leaf written, found by its view.
    std::vector<uint32_t> writtenAt;   // per view: 1 + its part's index, or 0
    std::vector<MadeFor<1>> written;
    std::vector<MadeFor<8>> thresholds;  // per comparison
    MadeFor<1>& Written(size_t view) {
      if (writtenAt.size() <= view) writtenAt.resize(view + 1);
      if (writtenAt[view] == 0) {
        written.emplace_back();
        writtenAt[view] = static_cast<uint32_t>(written.size());
      }
      return written[writtenAt[view] - 1];
    }
  };
  std::vector<Of> situations;
  std::unordered_map<const Situation*, std::string> agents;
};

// A row's lines as they are written, in storage its thread keeps from row
// to row, each append made in place (a string's are calls into the library).
class LineWriter {
 public:
  template <size_t N>
  void Put(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  void Put(const char* text, size_t length) {
    Reserve(length);
    memcpy(bytes_.data() + size_, text, length);
    size_ += length;
  }
  void Put(char c) {
    Reserve(1);
    bytes_[size_++] = c;
  }
  void Number(uint64_t number) {
    Reserve(20);
    char* at = bytes_.data() + size_;
    size_ = static_cast<size_t>(std::to_chars(at, at + 20, number).ptr - bytes_.data());
  }
  void Clear() { size_ = 0; }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }

 private:
  void Reserve(size_t more) {
    if (bytes_.size() - size_ < more) bytes_.resize(std::max(bytes_.size() * 2, size_ + more));
  }
  std::vector<char> bytes_;
  size_t size_ = 0;
};

// Appends the row's JSON line as Dumped writes the object {row, agent,
// situation, written, carried, failed, thresholds, fires}: once per row and
// situation, so without building the object. `agent`: the JSON of its agent
// columns' names and cells (Session::AgentCells), "" when the rows are one
// agent's, and `name` the situation's name as JSON, both made once.
struct JsonLineSink {
  LineWriter* out;
  LineParts::Of* parts;
  size_t n = 0;  // entries in the part being written

  void Begin(size_t row, const std::string& agent, const std::string& name) {
    out->Put("{\"row\":");
    out->Number(row);
    if (!agent.empty()) {
      out->Put(",\"agent\":");
      out->Put(agent);
    }
    out->Put(",\"situation\":");
    out->Put(name);
    out->Put(",\"written\":[");
  }
  void Written(const Write& w, uint64_t line) {
    if (n++ != 0) out->Put(',');
    out->Put(parts->Written(w.view).Of(w.value, [&](std::string* text) {
      PutColumnValue(w.column, w.value, text);
      Put(",\"line\":", text);
      AppendNumber(line, text);
      *text += '}';
    }));
  }
  void Carrying() { Part("],\"carried\":["); }
  void Carried(const standin::Comparison& c, size_t row, uint64_t line) {
    if (n++ != 0) out->Put(',');
    std::string text;  // as an earlier row wrote it, whose number it names: made each time
    PutColumnValue(c.column, c.threshold, &text);
    out->Put(text);
    out->Put(",\"from_row\":");
    out->Number(row);
    out->Put(",\"line\":");
    out->Number(line);
    out->Put('}');
  }
  void Failing() { Part("],\"failed\":["); }
  void Failed(const Failure& f, uint64_t line) {
    if (n++ != 0) out->Put(',');
    std::string column;
    AppendJsonString(f.column, &column);
    out->Put("{\"column\":");
    out->Put(column);
    out->Put(",\"status\":");
    out->Put(std::to_string(f.status));
    out->Put(",\"line\":");
    out->Number(line);
    out->Put('}');
  }
  void InForce() { Part("],\"thresholds\":{"); }
  void Threshold(size_t c, const standin::Comparison& comparison) {
    if (n++ != 0) out->Put(',');
    if (parts->thresholds.size() <= c) parts->thresholds.resize(c + 1);
    out->Put(parts->thresholds[c].Of(comparison.threshold, [&](std::string* text) {
      AppendJsonString(comparison.column, text);
      *text += ':';
      AppendJsonString(ValueRaw(comparison.threshold), text);
    }));
  }
  void End(bool fires) {
    if (fires) {
      out->Put("},\"fires\":true}\n");
    } else {
      out->Put("},\"fires\":false}\n");
    }
  }

 private:
  template <size_t N>
  void Part(const char (&text)[N]) {
    out->Put(text);
    n = 0;
  }
};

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
  cells.push_back(r.fires ? Painted("yes", Hue::kFires) : "no");
  return cells;
}

// The rows a situation fires for: counted, the first few by number, in
// whatever order they were checked (with --time, time order).
struct Fired {
  static const size_t kListed = 20;
  size_t count = 0;
  std::vector<size_t> first;  // the kListed lowest numbers, in order
  void Add(size_t row, bool fires) {
    if (!fires) return;
    ++count;
    if (first.size() < kListed && (first.empty() || row > first.back())) {
      first.push_back(row);  // rows in file order: the common case
    } else if (first.empty() || row < first.back()) {
      first.insert(std::upper_bound(first.begin(), first.end(), row), row);
      if (first.size() > kListed) first.pop_back();
    }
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
  std::cout << "  flapping most: " << (flapping.empty() ? "none (no series alerted more than once)" : flapping) << "\n";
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
  // One pool for the command: the rows' typing reading and every pass over them.
  Pool pool;
  std::string error;
  size_t jobs = std::min(options.jobs, Pool::Cpus());
  if (jobs > 1 && !pool.Start(jobs, &error)) return Fail("--jobs " + std::to_string(options.jobs) + ": " + error);
  const bool once = mayReadOnce && options.summary && !options.table && options.time.empty() &&
                    (options.format == Format::kTable || options.format == Format::kJson) && options.trace.empty() &&
                    options.log.empty();
  Session session;
  if (!session.PrepareRows(options.situations, options.rows, options.thresholds, options.by, options.time,
                           options.items, &pool, once)) {
    if (session.ReadingRowsOnce()) return kReadTwice;  // the rows' own refusal, if any, comes first
    return Fail(session.error());
  }
  const bool readingOnce = session.ReadingRowsOnce();
  const bool timed = !options.time.empty();
  // CI's formats: only the findings that name a place in the file.
  if (IsLocatedFormat(options.format)) {
    std::vector<Located> findings = session.RowFindings();
    std::string agents = session.AgentWarning();
    if (!agents.empty()) std::cerr << "vemcth: " << agents << "\n";
    WriteLocated(options.format, findings);
    return findings.empty() && agents.empty() ? kExitOk : kExitFindings;
  }
  // Keys the rows can never match make the file wrong for these rows: said
  // first (once the rows are typed), and the exit is 1.
  int done = readingOnce ? kExitOk : session.SayRowFindings();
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
  size_t count = session.situations.size();
  std::vector<AlertTally> tallies(count);
  if (options.format == Format::kHtml) {
    for (AlertTally& t : tallies) t.KeepIntervals();
  }
  struct Checked {  // what a row gives every situation
    std::string lines;
    std::string fires;  // per situation, whether it fires: a byte each, held in place for a few
    Sample sample;
  };
  // With one job the tally takes each row while the main session still holds it.
  const bool held = workers.None();
  std::vector<std::string> names(count);  // as JSON, for the lines
  for (size_t si = 0; si < count; ++si) AppendJsonString(session.situations[si]->name, &names[si]);
  std::unordered_map<const Session*, LineParts> partsOf;  // each only ever touched by its session's thread
  for (const Session* checking : workers.Checking(session)) partsOf[checking].situations.resize(count);
  auto checkAll = [count, timed, held, &names, &partsOf](Session& w, bool lines) {
    Checked c;
    LineParts* parts = nullptr;          // the lines' parts this session made, for lines alone
    const std::string* agent = nullptr;  // the row's agent as JSON, made once per agent
    thread_local LineWriter writer;      // each thread's own, its storage kept from row to row
    writer.Clear();
    if (lines && count > 0) {
      parts = &partsOf.find(&w)->second;
      auto made = parts->agents.try_emplace(w.For(0));
      if (made.second) {
        std::vector<std::pair<std::string, std::string>> cells = w.AgentCells(true);
        if (!cells.empty()) AppendJsonObject(cells, &made.first->second);
      }
      agent = &made.first->second;
    }
    for (size_t si = 0; si < count; ++si) {
      Situation* s = w.For(si);
      if (lines) {
        w.Check(s, Observe::kWrites);  // a line shows no node's outcome
        JsonLineSink sink{&writer, &parts->situations[si]};
        sink.Begin(w.RowNumber(), *agent, names[si]);
        Tell(s, &sink);
        sink.End(s->fires);
      } else {
        w.CheckFires(s);  // a summary shows no more
      }
      c.fires.push_back(s->fires ? 1 : 0);
    }
    if (lines) c.lines.assign(writer.data(), writer.size());
    c.sample = SampleOf(w, timed, held, "");
    return c;
  };
  auto sayAlerts = [&] {
    for (size_t si = 0; timed && si < count; ++si) {
      tallies[si].Finish();
      std::string name = Shown(session.situations[si]->name);
      if (options.format == Format::kJson) {
        std::cout << Dumped(nlohmann::ordered_json({{"situation", name}, {"alerts", AlertsJson(tallies[si])}})) << "\n";
      } else {
        AlertsText(name, tallies[si]);
      }
    }
  };
  if (options.format == Format::kJson && !options.summary) {
    bool ok = workers.ForRows(
        session, [&checkAll](Session& w) { return checkAll(w, true); },
        [&](size_t, const Checked& c) {
          std::cout << c.lines;
          for (size_t si = 0; timed && si < count; ++si) Tally(&tallies[si], c.sample, c.fires[si] != 0);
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
            w.Check(current, Observe::kWrites);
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
            fired[si].Add(number, c.fires[si] != 0);
            if (timed) Tally(&tallies[si], c.sample, c.fires[si] != 0);
          }
        },
        &error);
    // Read once in ranges, a refusal's place is the range's: the two readings say it.
    if (!ok) return readingOnce && !workers.None() ? kReadTwice : Fail(error);
  }
  if (readingOnce) {
    if (!session.ConfirmRows()) return session.error().empty() ? kReadTwice : Fail(session.error());
    done = session.SayRowFindings();
  }
  if (options.summary && options.format == Format::kJson) {  // a line per situation, as the text says it
    for (size_t si = 0; si < count; ++si) {
      nlohmann::ordered_json line;
      line["situation"] = session.situations[si]->name;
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
  if (options.format == Format::kHtml) {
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
    std::vector<std::string> notes;
    for (const Located& finding : session.RowFindings()) notes.push_back(LocatedLine(finding));
    if (!session.AgentWarning().empty()) notes.push_back(session.AgentWarning());
    WritePage("vemcth run: alerts of " + Shown(options.rows), false, notes, pages);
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
  auto report = [&] { return ReadOnceOrTwice([&](bool mayReadOnce) { return Report(options, mayReadOnce); }); };
  if (options.log.empty()) return report();
  FILE* log = fopen(options.log.c_str(), "a");
  if (log == nullptr) return Fail(options.log + ": cannot open for writing");
  standin::SetTraceStream(log);
  setenv("VEM32_AGENT_LOG", options.log.c_str(), 1);
  int status = report();
  standin::SetTraceStream(nullptr);
  int closed = CloseWritten(log, options.log);
  return closed != 0 ? closed : status;
}
