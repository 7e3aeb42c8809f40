// vemcth diff: what a change to a threshold file does to real rows. OLD and
// NEW are loaded by the module into two registries, the rows are read once
// and checked in order through both, as the agent samples them, so carried-
// over thresholds count; each row's results are compared as they come, and
// what differs is formatted by the sink at once and held, in memory up to a
// budget and in a file with no name past it, until the report is written.
#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>

#include "base/colour.h"
#include "base/fail.h"
#include "base/shown.h"
#include "check/session.h"
#include "check/situations.h"
#include "commands/commands.h"
#include "nlohmann/json.hpp"
#include "sinks/held.h"
#include "sinks/html.h"
#include "sinks/table.h"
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

// An agent as a changed row shows it: its agent columns' names and cells, and their JSON.
struct AgentShown {
  std::vector<std::pair<std::string, std::string>> cells;
  std::string json;
};

struct Changed {
  size_t row;
  const AgentShown* agent;  // with --by
  bool oldFires, newFires;
  std::string oldThresholds, newThresholds;  // "FREE_PCT < 20 (set at line 8)" ...
  std::vector<std::pair<std::string, std::string>> key;  // the key columns' cells, as shown (not for JSON)
};

struct Summary {
  size_t newlyFiring = 0, noLongerFiring = 0, thresholdsOnly = 0, unchanged = 0;
};

std::string Yes(bool fires) { return fires ? "yes" : "no"; }

std::string Totals(const Summary& s) {
  return Grouped(s.newlyFiring) + " newly firing, " + Grouped(s.noLongerFiring) + " no longer firing, " +
         Grouped(s.thresholdsOnly) + " with thresholds changed, firing unchanged, " + Grouped(s.unchanged) +
         " unchanged";
}

// A table row held as one record, each cell its length, ':' and its bytes,
// so that any bytes come back as they were; written into *record, read back
// into *cells (their storage reused).
void Packed(const std::vector<std::string>& cells, std::string* record) {
  record->clear();
  for (const std::string& cell : cells) {
    AppendNumber(cell.size(), record);
    *record += ':';
    *record += cell;
  }
}

void Unpacked(const std::string& record, std::vector<std::string>* cells) {
  size_t n = 0;
  for (size_t at = 0; at < record.size(); ++n) {
    size_t colon = record.find(':', at), size = 0;
    std::from_chars(record.data() + at, record.data() + colon, size);
    if (n == cells->size()) cells->emplace_back();
    (*cells)[n].assign(record, colon + 1, size);
    at = colon + 1 + size;
  }
  cells->resize(n);
}

// The alerts before and after (with --time), and where each series' firing first differs.
struct AlertsDiff {
  AlertTally old, now;
  std::unordered_map<std::string, size_t> firstDiffers;  // by series: the first row whose firing differs
  struct Changing {
    std::string key, name;
    size_t old, now, row;
  };
  // The series whose alert counts change most, most first (then by name), at most `count`.
  std::vector<Changing> Most(size_t count) const {
    std::vector<Changing> all;
    for (const auto& s : now.series()) {
      const AlertTally::Series& before = old.series().at(s.first);
      if (before.alerts == s.second.alerts) continue;
      auto row = firstDiffers.find(s.first);
      all.push_back({s.first, s.second.name, before.alerts, s.second.alerts, row != firstDiffers.end() ? row->second : 0});
    }
    auto change = [](const Changing& c) { return c.now > c.old ? c.now - c.old : c.old - c.now; };
    std::sort(all.begin(), all.end(), [&](const Changing& a, const Changing& b) {
      return change(a) != change(b) ? change(a) > change(b) : a.name < b.name;
    });
    if (all.size() > count) all.resize(count);
    return all;
  }
  // The series that alert only after the change (`starting`), or only before it: how many, and the first
  // five by name.
  struct Turning {
    size_t count = 0;
    std::vector<std::string> first;
  };
  Turning Turned(bool starting) const {
    Turning turning;
    for (const auto& s : now.series()) {
      size_t before = old.series().at(s.first).alerts, after = s.second.alerts;
      if (starting ? before == 0 && after > 0 : before > 0 && after == 0) turning.first.push_back(s.second.name);
    }
    turning.count = turning.first.size();
    std::sort(turning.first.begin(), turning.first.end());
    if (turning.first.size() > 5) turning.first.resize(5);
    return turning;
  }
};

// What a diff found: the report its table, JSON and markdown sinks format.
// Each changed row is formatted by the sink as it is found and held (held.h)
// until the report is written: the diff's memory does not grow with the rows.
struct SituationDiff {
  std::string name, condition;  // shown safely
  std::string given;            // the name as given, for JSON
  size_t changed = 0;           // its changed rows (held, for the formats that show them)
  Summary summary;
  std::unique_ptr<AlertsDiff> alerts;  // with --time
};

// "alerts: 12 before, 20 after (6.0 and 10.0 a day); 1 series starts alerting (HOST=h1), 0 stop"
std::vector<std::string> AlertsLines(const AlertsDiff& a) {
  std::vector<std::string> lines;
  auto named = [](const AlertsDiff::Turning& t) {
    std::string text;
    for (const std::string& name : t.first) text += (text.empty() ? " (" : ", ") + name;
    if (t.count > t.first.size()) text += " and " + Grouped(t.count - t.first.size()) + " more";
    return text.empty() ? text : text + ")";
  };
  AlertsDiff::Turning starting = a.Turned(true), stopping = a.Turned(false);
  lines.push_back("alerts: " + Grouped(a.old.opened()) + " before, " + Grouped(a.now.opened()) + " after (" +
                  AlertTally::RateText(a.old.PerDay()) + " and " + AlertTally::RateText(a.now.PerDay()) + " a day); " +
                  Grouped(starting.count) + (starting.count == 1 ? " series starts" : " series start") + " alerting" +
                  named(starting) + ", " + Grouped(stopping.count) + (stopping.count == 1 ? " stops" : " stop") +
                  named(stopping));
  std::vector<AlertsDiff::Changing> most = a.Most(5);
  if (!most.empty()) {
    std::string text = "alerts change most:";
    for (size_t i = 0; i < most.size(); ++i) {
      text += (i == 0 ? " " : "; ") + most[i].name + " " + Grouped(most[i].old) + " -> " + Grouped(most[i].now) +
              " (first at row " + std::to_string(most[i].row) + ")";
    }
    lines.push_back(text);
  }
  return lines;
}

// Alerts opened each day, before and after.
std::map<int64_t, std::pair<size_t, size_t>> DaysOf(const AlertsDiff& a) {
  std::map<int64_t, std::pair<size_t, size_t>> days;
  for (const auto& d : a.old.days()) days[d.first].first = d.second;
  for (const auto& d : a.now.days()) days[d.first].second = d.second;
  return days;
}

nlohmann::ordered_json AlertsJson(const AlertsDiff& a) {
  nlohmann::ordered_json json;
  json["old"] = a.old.opened();
  json["new"] = a.now.opened();
  json["old_per_day"] = a.old.PerDay();
  json["new_per_day"] = a.now.PerDay();
  json["first"] = static_cast<double>(a.now.first()) / 1e6;  // seconds since the epoch, of the rows' span
  json["last"] = static_cast<double>(a.now.last()) / 1e6;
  AlertsDiff::Turning starting = a.Turned(true), stopping = a.Turned(false);
  json["starting"] = starting.count;
  json["stopping"] = stopping.count;
  json["starting_series"] = starting.first;  // the first five by name
  json["stopping_series"] = stopping.first;
  json["days"] = nlohmann::ordered_json::array();
  for (const auto& d : DaysOf(a)) {
    json["days"].push_back({{"day", AlertTally::DateOf(d.first)}, {"old", d.second.first}, {"new", d.second.second}});
  }
  json["changing"] = nlohmann::ordered_json::array();
  for (const AlertsDiff::Changing& c : a.Most(5)) {
    json["changing"].push_back({{"series", c.name}, {"old", c.old}, {"new", c.now}, {"row", c.row}});
  }
  return json;
}

struct DiffReport {
  std::vector<std::string> alerts;  // loud first: a file that stopped early, what one file lacks
  bool byAgent = false;
  bool rows = true;  // the changed rows are shown (not with --summary)
  std::vector<SituationDiff> situations;
  std::unique_ptr<HeldRecords> held;          // per situation, its changed rows as the sink formatted them
  std::vector<std::vector<size_t>> widths;  // per situation, the table's column widths over its rows
};

// The changed row as each sink writes it.
// Its JSON line, written as Dumped writes the object {situation, row, agent,
// key, old, new}: once per changed row, so without building the object.
// Each member of the key (the key columns' cells) and of each side's values
// (each compared column's threshold in force, as a value: JSON gives them
// apart from the words) is made once for the value it shows, where the
// members' names are all apart; else the object is made as its rule has it
// (a name given twice keeps its first place and its last value).
class JsonRecords {
 public:
  // `names`: the columns' names as they are.
  JsonRecords(size_t situations, const std::vector<size_t>& shown, const std::vector<std::string>& names)
      : shown_(shown), names_(names), key_(shown.size()), values_(situations) {
    for (size_t i = 0; i < shown.size(); ++i) {
      for (size_t j = 0; j < i; ++j) keyApart_ = keyApart_ && names[shown[i]] != names[shown[j]];
    }
  }

  // `situation`: the situation's name as JSON; `sides`: its old and new copies, as checked.
  void Write(size_t si, const std::string& situation, bool byAgent, const Changed& c, Session& rows,
             const std::array<const Situation*, 2>& sides, std::string* line) {
    line->assign("{\"situation\":");
    *line += situation;
    *line += ",\"row\":";
    AppendNumber(c.row, line);
    if (byAgent) {
      *line += ",\"agent\":";
      *line += c.agent->json;
    }
    *line += ",\"key\":";
    if (keyApart_) {
      *line += '{';
      for (size_t i = 0; i < shown_.size(); ++i) {
        if (i != 0) *line += ',';
        const standin::Value& cell = rows.Cell(shown_[i]);
        *line += key_[i].Of(cell, [&](std::string* text) { Member(names_[shown_[i]], cell, text); });
      }
      *line += '}';
    } else {
      std::vector<std::pair<std::string, std::string>> key;
      for (size_t column : shown_) key.emplace_back(names_[column], CellRaw(rows.Cell(column)));
      AppendJsonObject(key, line);
    }
    const char* opening[] = {",\"old\":{\"thresholds\":", ",\"new\":{\"thresholds\":"};
    const std::string* thresholds[] = {&c.oldThresholds, &c.newThresholds};
    const bool fires[] = {c.oldFires, c.newFires};
    for (size_t side = 0; side < 2; ++side) {
      *line += opening[side];
      AppendJsonString(*thresholds[side], line);
      *line += ",\"values\":";
      Values(sides[side]->compared(), &values_[si][side], line);
      *line += fires[side] ? ",\"fires\":true}" : ",\"fires\":false}";
    }
    *line += "}\n";
  }

 private:
  static void Member(const std::string& name, const standin::Value& value, std::string* text) {
    AppendJsonString(name, text);
    *text += ':';
    AppendJsonString(CellRaw(value), text);
  }
  static void Values(const std::vector<standin::Comparison>& compared, std::vector<MadeFor<8>>* made,
                     std::string* line) {
    bool apart = true;
    for (size_t c = 0; c < compared.size(); ++c) {
      for (size_t e = 0; e < c; ++e) apart = apart && compared[c].column != compared[e].column;
    }
    if (!apart) {
      std::vector<std::pair<std::string, std::string>> values;
      for (const standin::Comparison& c : compared) values.emplace_back(c.column, CellRaw(c.threshold));
      AppendJsonObject(values, line);
      return;
    }
    if (made->size() < compared.size()) made->resize(compared.size());
    *line += '{';
    for (size_t c = 0; c < compared.size(); ++c) {
      if (c != 0) *line += ',';
      *line += (*made)[c].Of(compared[c].threshold,
                             [&](std::string* text) { Member(compared[c].column, compared[c].threshold, text); });
    }
    *line += '}';
  }

  const std::vector<size_t>& shown_;
  const std::vector<std::string>& names_;
  bool keyApart_ = true;
  std::vector<MadeFor<16>> key_;                          // per key column
  std::vector<std::array<std::vector<MadeFor<8>>, 2>> values_;  // per situation and side, per comparison
};

std::string MarkdownRecord(bool byAgent, const Changed& c) {
  return "| " + std::to_string(c.row) + " | " + (byAgent ? MarkdownEscaped(CellsText(c.agent->cells, ", ")) + " | " : "") +
         MarkdownEscaped(CellsText(c.key, ", ")) + " | " + MarkdownEscaped(c.oldThresholds) + " | " +
         MarkdownEscaped(c.newThresholds) + " | " + Yes(c.oldFires) + " → " + Yes(c.newFires) + " |\n";
}

std::vector<std::string> TableTitles(bool byAgent) {
  std::vector<std::string> titles = {"row", "key", "old", "new", "fires"};
  if (byAgent) titles.insert(titles.begin() + 1, "agent");
  return titles;
}

std::vector<std::string> TableCells(bool byAgent, const Changed& c) {
  std::string fires = Yes(c.oldFires) + " -> " + Yes(c.newFires);
  if (c.oldFires != c.newFires) fires = Painted(fires, c.newFires ? Hue::kFires : Hue::kStops);
  std::vector<std::string> cells = {std::to_string(c.row), CellsText(c.key, " "), c.oldThresholds, c.newThresholds,
                                    fires};
  if (byAgent) cells.insert(cells.begin() + 1, CellsText(c.agent->cells, " "));
  return cells;
}

bool DiffJson(DiffReport& report, std::string* error) {
  for (const std::string& alert : report.alerts) std::cout << Dumped(nlohmann::json({{"alert", alert}})) << "\n";
  for (size_t si = 0; si < report.situations.size(); ++si) {
    const SituationDiff& d = report.situations[si];
    if (!report.held->ForEach(si, [](const std::string& line) { std::cout << line; }, error)) return false;
    const Summary& s = d.summary;
    nlohmann::ordered_json total;
    total["situation"] = d.given;
    total["summary"] = {{"newly_firing", s.newlyFiring},
                        {"no_longer_firing", s.noLongerFiring},
                        {"thresholds_changed", s.thresholdsOnly},
                        {"unchanged", s.unchanged}};
    if (d.alerts != nullptr) total["alerts"] = AlertsJson(*d.alerts);
    std::cout << Dumped(total) << "\n";
  }
  return true;
}

bool DiffMarkdown(DiffReport& report, std::string* error) {
  for (const std::string& alert : report.alerts) std::cout << "> **" + MarkdownEscaped(alert) + "**\n";
  if (!report.alerts.empty()) std::cout << "\n";
  for (size_t si = 0; si < report.situations.size(); ++si) {
    const SituationDiff& d = report.situations[si];
    std::cout << (si == 0 ? "" : "\n") << "### " << MarkdownEscaped(d.name) << ": " << MarkdownCode(d.condition)
              << "\n\n";
    if (d.changed != 0 && report.rows) {
      std::cout << "| row |" << (report.byAgent ? " agent |" : "") << " key | old thresholds | new thresholds | fires |\n"
                << "|---:|" << (report.byAgent ? "---|" : "") << "---|---|---|---|\n";
      if (!report.held->ForEach(si, [](const std::string& line) { std::cout << line; }, error)) return false;
      std::cout << "\n";
    }
    std::cout << Totals(d.summary) << "\n";
    if (d.alerts != nullptr) {
      for (const std::string& line : AlertsLines(*d.alerts)) std::cout << "\n" << MarkdownEscaped(line) << "\n";
    }
  }
  return true;
}

bool DiffTable(DiffReport& report, std::string* error) {
  for (const std::string& alert : report.alerts) std::cout << "!! " << alert << "\n";
  if (!report.alerts.empty()) std::cout << "\n";
  std::vector<bool> right = {true, false, false, false, false};
  if (report.byAgent) right.insert(right.begin() + 1, false);
  for (size_t si = 0; si < report.situations.size(); ++si) {
    const SituationDiff& d = report.situations[si];
    std::cout << (si == 0 ? "" : "\n") << d.name << ": " << d.condition << "\n";
    if (d.changed != 0 && report.rows) {
      const std::vector<size_t>& widths = report.widths[si];
      std::cout << TextTable::Line(TableTitles(report.byAgent), widths, right, "  ");
      std::vector<std::string> cells;
      std::string line;
      auto row = [&](const std::string& record) {
        Unpacked(record, &cells);
        line.clear();
        TextTable::AppendLine(cells, widths, right, "  ", &line);
        std::cout << line;
      };
      if (!report.held->ForEach(si, row, error)) return false;
    }
    std::cout << "  " << Totals(d.summary) << "\n";
    if (d.alerts != nullptr) {
      for (const std::string& line : AlertsLines(*d.alerts)) std::cout << "  " << line << "\n";
    }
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
  needs.oneReading = mayReadOnce && options.time.empty();
  Side oldSide;
  bool prepared = PrepareSide(options.oldFile, needs, &oldSide, &error);
  const bool once = oldSide.session.ReadingRowsOnce();
  // A failure while the rows are read once is said as the two readings say it.
  auto fail = [&](const std::string& message) { return once ? kReadTwice : Fail(message); };
  if (!prepared) return fail(error);
  Side newSide(oldSide.session.rows());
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

  // The rows, once, through both files; only what differs is kept, as the sink writes it.
  DiffReport report;
  report.byAgent = !options.by.empty();
  report.rows = !options.summary;
  report.held.reset(new HeldRecords(situations.size()));
  report.widths.assign(situations.size(), {});
  for (std::vector<size_t>& widths : report.widths) TextTable::Widen(TableTitles(report.byAgent), &widths);
  const bool timed = !options.time.empty();
  const bool located = IsLocatedFormat(options.format);  // the CI formats show no rows
  const bool page = options.format == Format::kHtml;            // nor does the page of the alerts
  for (const SituationArgument& s : situations) {
    report.situations.push_back({Shown(s.name), Shown(s.condition), s.name, 0, {}, nullptr});
    if (!timed) continue;
    report.situations.back().alerts.reset(new AlertsDiff);
    if (page) {
      report.situations.back().alerts->old.KeepIntervals();
      report.situations.back().alerts->now.KeepIntervals();
    }
  }
  if (!rows.RewindRows()) return fail(rows.error());
  std::string series, seriesName;
  // Made once: the columns' and the situations' names as shown; a changed
  // row's report and its record, their storage reused from row to row.
  std::vector<std::string> shownNames, rawNames, jsonNames(situations.size());
  for (const auto& column : columns) shownNames.push_back(Shown(column.name));
  for (const auto& column : columns) rawNames.push_back(column.name);
  for (size_t si = 0; si < situations.size(); ++si) AppendJsonString(situations[si].name, &jsonNames[si]);
  Changed change{};
  std::string record;
  std::vector<std::array<ThresholdsText, 2>> thresholdsText(situations.size());  // per situation, old and new
  std::unordered_map<const Situation*, AgentShown> agentsShown;  // by its first situation
  JsonRecords json(situations.size(), shown, rawNames);
  while (rows.NextRow()) {
    if (timed) {
      series = rows.SeriesOf(rows.RowTexts());
      seriesName.clear();
    }
    auto name = [&] {
      if (seriesName.empty()) seriesName = rows.SeriesName();
      return seriesName;
    };
    for (size_t si = 0; si < situations.size(); ++si) {
      Situation& a = *oldSide.session.For(si);
      Situation& b = *newSide.session.For(si);
      oldSide.session.Check(&a, Observe::kInForce);  // a diff shows of a row only what is in force, and whence
      newSide.session.Check(&b, Observe::kInForce);
      SituationDiff& d = report.situations[si];
      if (timed) {
        d.alerts->old.Sample(series, rows.RowTime(), a.fires, name);
        d.alerts->now.Sample(series, rows.RowTime(), b.fires, name);
        if (a.fires != b.fires) d.alerts->firstDiffers.emplace(series, rows.RowNumber());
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
      if (located || page || !report.rows) continue;
      change.row = rows.RowNumber();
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
      if (options.format == Format::kJson) {
        json.Write(si, jsonNames[si], report.byAgent, change, rows, {&a, &b}, &record);
        if (!report.held->Add(si, record, &error)) return fail(error);
        continue;
      }
      change.key.clear();
      for (size_t c : shown) change.key.emplace_back(shownNames[c], CellText(rows.Cell(c)));
      if (options.format == Format::kMarkdown) {
        record = MarkdownRecord(report.byAgent, change);
      } else {
        std::vector<std::string> cells = TableCells(report.byAgent, change);
        TextTable::Widen(cells, &report.widths[si]);
        Packed(cells, &record);
      }
      if (!report.held->Add(si, record, &error)) return fail(error);
    }
  }
  if (!rows.error().empty()) return fail(rows.error());
  if (once && !rows.ConfirmRows()) return rows.error().empty() ? kReadTwice : Fail(rows.error());

  // Loud first: what one file has and the other lacks, and a file that stopped early.
  std::vector<std::string> alerts;
  for (const Side* side : {&oldSide, &newSide}) {
    if (!side->account.empty()) alerts.push_back(side->account + "; nothing from there on is read");
  }
  std::vector<Located> placed;
  for (Side* side : {&oldSide, &newSide}) {
    placed.insert(placed.end(), side->placed.begin(), side->placed.end());
    for (const Located& finding : side->session.RowFindings()) {
      alerts.push_back(LocatedLine(finding));
      placed.push_back(finding);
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

  if (located) {
    WriteLocated(options.format, placed);
  } else if (page) {
    std::vector<PageSituation> pages;
    for (const SituationDiff& d : report.situations) {
      const AlertsDiff& a = *d.alerts;
      PageSituation p;
      p.name = d.name;
      p.condition = d.condition;
      p.oldAlerts = a.old.opened();
      p.newAlerts = a.now.opened();
      p.oldPerDay = a.old.PerDay();
      p.newPerDay = a.now.PerDay();
      p.days = DaysOf(a);
      p.first = a.now.first();
      p.last = a.now.last();
      p.seriesTitle = "series whose alerts change most";
      for (const AlertsDiff::Changing& c : a.Most(5)) {
        p.series.push_back({c.name, c.old, c.now, c.row, a.old.series().at(c.key).intervals,
                            a.now.series().at(c.key).intervals});
      }
      pages.push_back(std::move(p));
    }
    WritePage("vemcth diff " + Shown(options.oldFile) + " " + Shown(options.newFile), true, report.alerts, pages);
  } else if (!(options.format == Format::kJson       ? DiffJson(report, &error)
               : options.format == Format::kMarkdown ? DiffMarkdown(report, &error)
                                              : DiffTable(report, &error))) {
    return Fail(error);
  }
  return exitStatus;
}

}  // namespace

int DiffCommand(const DiffOptions& options) {
  return ReadOnceOrTwice([&](bool mayReadOnce) { return Diff(options, mayReadOnce); });
}
