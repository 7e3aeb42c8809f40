#include "sinks/run_sinks.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <unordered_map>

#include "base/colour.h"
#include "base/fail.h"
#include "base/shown.h"
#include "nlohmann/json.hpp"
#include "sinks/html.h"
#include "sinks/table.h"
#include "time/times.h"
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
  r.row = session.rows().number();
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

// "DISK_LOW alerts: 12 opened in 3 series over 2d (6.0 a day); in alert ..."
void AlertsText(const std::string& situation, const AlertTally& t) {
  std::string span = DurationText(t.last() > t.first() ? t.last() - t.first() : 0);
  std::cout << situation << " alerts: ";
  if (t.opened() == 0) {
    std::cout << "none in " << Grouped(t.series().size()) << " series over " << span << "\n";
    if (!t.Doubt().empty()) std::cout << "  note: " << t.Doubt() << "\n";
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
  if (!t.Doubt().empty()) std::cout << "  note: " << t.Doubt() << "\n";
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
  alerts["same_time"] = {{"samples", t.sameTime()}, {"series", t.sameTimeSeries()}};
  return alerts;
}

// "DISK_LOW fires for 5 of 12 rows (3, 4, 6, 10, 11)", a line per situation.
void FiresText(const RunReport& report) {
  for (const RunSituation& s : report.situations) {
    std::cout << Shown(s.name) << " fires for " << s.fired.Text(report.rowCount) << "\n";
  }
}

void AlertsTexts(const RunReport& report) {
  for (size_t si = 0; report.timed && si < report.situations.size(); ++si) {
    AlertsText(Shown(report.situations[si].name), report.situations[si].alerts);
  }
}

// The table per situation, a line per row; with `summary`, a line per
// situation after them; with --time, the alerts.
class TableSink : public RunSink {
 public:
  explicit TableSink(bool summary) : summary_(summary) {}
  Rows rows() const override { return Rows::kTables; }
  void BeginTable(const Session& main, size_t si) override {
    const Situation& s = *main.situations[si];
    std::cout << (si == 0 ? "" : "\n") << Shown(s.name) << ": " << Shown(s.condition)
              << (s.root != nullptr ? "" : "  (no local thresholds in the file)") << "\n";
    std::vector<std::string> header;
    std::vector<bool> right;
    Header(main, &header, &right);
    table_.reset(new StreamingTable(std::cout, "  ", header, right));
  }
  void Show(Session& w, size_t si, RowShown* shown) override { shown->cells = Cells(Evaluate(w, w.For(si))); }
  void Row(const RowShown& shown) override { table_->Add(shown.cells); }
  void EndTable() override {
    table_->Finish();
    table_.reset();
  }
  void End(const RunReport& report) override {
    if (summary_) {
      std::cout << "\n";
      FiresText(report);
    } else if (report.timed) {
      std::cout << "\n";  // between the tables and the alerts
    }
    AlertsTexts(report);
  }

 private:
  bool summary_;
  std::unique_ptr<StreamingTable> table_;
};

// A line per situation on the rows it fires for; with --time, the alerts.
class SummarySink : public RunSink {
 public:
  Rows rows() const override { return Rows::kFires; }
  void End(const RunReport& report) override {
    FiresText(report);
    AlertsTexts(report);
  }
};

// A JSON line per row and situation; with --time, one of each situation's alerts.
class JsonSink : public RunSink {
 public:
  Rows rows() const override { return Rows::kLines; }
  void Begin(const Session& main, const std::vector<const Session*>& checking) override {
    names_.assign(main.situations.size(), std::string());
    for (size_t si = 0; si < names_.size(); ++si) AppendJsonString(main.situations[si]->name, &names_[si]);
    for (const Session* session : checking) partsOf_[session].situations.resize(names_.size());
  }
  void Show(Session& w, size_t, RowShown* shown) override {
    if (names_.empty()) return;
    LineParts& parts = partsOf_.find(&w)->second;  // each only ever touched by its session's thread
    thread_local LineWriter writer;                // each thread's own, its storage kept from row to row
    writer.Clear();
    auto made = parts.agents.try_emplace(w.For(0));  // the row's agent as JSON, made once per agent
    if (made.second) {
      std::vector<std::pair<std::string, std::string>> cells = w.AgentCells(true);
      if (!cells.empty()) AppendJsonObject(cells, &made.first->second);
    }
    for (size_t si = 0; si < names_.size(); ++si) {
      Situation* s = w.For(si);
      JsonLineSink sink{&writer, &parts.situations[si]};
      sink.Begin(w.rows().number(), made.first->second, names_[si]);
      Tell(s, &sink);
      sink.End(s->fires);
    }
    shown->lines.assign(writer.data(), writer.size());
  }
  void Row(const RowShown& shown) override { std::cout << shown.lines; }
  void End(const RunReport& report) override {
    for (size_t si = 0; report.timed && si < report.situations.size(); ++si) {
      const RunSituation& s = report.situations[si];
      std::cout << Dumped(nlohmann::ordered_json({{"situation", s.name}, {"alerts", AlertsJson(s.alerts)}})) << "\n";
    }
  }

 private:
  std::vector<std::string> names_;  // the situations' names as JSON, made once
  std::unordered_map<const Session*, LineParts> partsOf_;
};

// A JSON line per situation, as the summary's text says it.
class JsonSummarySink : public RunSink {
 public:
  Rows rows() const override { return Rows::kFires; }
  void End(const RunReport& report) override {
    for (const RunSituation& s : report.situations) {
      nlohmann::ordered_json line;
      line["situation"] = s.name;
      line["fires"] = s.fired.count;
      line["rows"] = report.rowCount;
      line["first_rows"] = s.fired.first;
      if (report.timed) line["alerts"] = AlertsJson(s.alerts);
      std::cout << Dumped(line) << "\n";
    }
  }
};

// The page of the alerts, what the report warns of above them.
class PageSink : public RunSink {
 public:
  Rows rows() const override { return Rows::kFires; }
  bool Intervals() const override { return true; }
  void Begin(const Session& main, const std::vector<const Session*>&) override {
    for (const std::unique_ptr<Situation>& s : main.situations) conditions_.push_back(Shown(s->condition));
  }
  void End(const RunReport& report) override {
    std::vector<PageSituation> pages;
    for (size_t si = 0; si < report.situations.size(); ++si) {
      const AlertTally& t = report.situations[si].alerts;
      PageSituation page;
      page.name = Shown(report.situations[si].name);
      page.condition = conditions_[si];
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
    for (const Located& finding : report.findings) notes.push_back(LocatedLine(finding));
    if (!report.agents.empty()) notes.push_back(report.agents);
    // The rows' shape: alike for every situation.
    if (!report.situations.empty() && !report.situations[0].alerts.Doubt().empty()) {
      notes.push_back(report.situations[0].alerts.Doubt());
    }
    WritePage("vemcth run: alerts of " + Shown(report.rows), false, notes, pages);
  }

 private:
  std::vector<std::string> conditions_;  // shown safely
};

// CI's formats: the findings that name a place in the file, and no row.
class LocatedSink : public RunSink {
 public:
  explicit LocatedSink(Format format) : format_(format) {}
  Rows rows() const override { return Rows::kNone; }
  bool SaysFindings() const override { return true; }
  void End(const RunReport& report) override {
    if (!report.agents.empty()) Note(report.agents);
    WriteLocated(format_, report.findings);
  }

 private:
  Format format_;
};

}  // namespace

std::unique_ptr<RunSink> MakeRunSink(Format format, bool table, bool summary) {
  if (IsLocatedFormat(format)) return std::make_unique<LocatedSink>(format);
  if (format == Format::kHtml) return std::make_unique<PageSink>();
  if (format == Format::kJson) {
    if (summary) return std::make_unique<JsonSummarySink>();
    return std::make_unique<JsonSink>();
  }
  if (!table) return std::make_unique<SummarySink>();
  return std::make_unique<TableSink>(summary);
}
