/*
 * Formats what a diff found as a text table, Markdown, JSON, a page of alerts or CI output, with
 * one sink class for each family of formats. MakeDiffSink picks the sink; Begin then takes the
 * column names and settings, Record turns one changed row into a string for the caller to hold,
 * and End reads those strings back through report.held, situation by situation, and writes them
 * among the alerts and totals. JSON and Markdown records are finished output when they are held.
 * Table records are packed cells instead, because the column widths are not settled until the last
 * row has been seen. The page and the CI formats take no row records and work from the report's
 * alerts alone.
 */
#include "sinks/diff_sinks.h"

#include <charconv>
#include <iostream>
#include <map>

#include "base/colour.h"
#include "base/fail.h"
#include "base/shown.h"
#include "nlohmann/json.hpp"
#include "sinks/html.h"
#include "sinks/table.h"

namespace {

std::string Yes(bool fires) { return fires ? "yes" : "no"; }

// The four counts are kept apart: a row whose thresholds changed but whose firing did not is
// counted in the third, not among the unchanged.
std::string Totals(const Summary& s) {
  return Grouped(s.newlyFiring) + " newly firing, " + Grouped(s.noLongerFiring) + " no longer firing, " +
         Grouped(s.thresholdsOnly) + " with thresholds changed, firing unchanged, " + Grouped(s.unchanged) +
         " unchanged";
}

// A table row held as one record, each cell its length, ':' and its bytes,
// so that any bytes come back as they were; written into *record, read back
// into *cells (their storage reused).
void Packed(const std::vector<std::string>& cells, std::string* record) {
  // The caller may pass the same string for row after row, so what it held before has to go first.
  record->clear();
  for (const std::string& cell : cells) {
    // The cells "ab" and "" become "2:ab0:". An empty cell still leaves its "0:", so the number of
    // cells survives the round trip.
    AppendNumber(cell.size(), record);
    *record += ':';
    *record += cell;
  }
}

// Expects a record exactly as Packed wrote it; lengths and colons are taken on trust. An empty
// record gives no cells.
void Unpacked(const std::string& record, std::vector<std::string>* cells) {
  size_t n = 0;
  for (size_t at = 0; at < record.size(); ++n) {
    // `at` stands on the first digit of a length here, so the first ':' found ends that length
    // even when the cell's own text holds colons. For "2:ab0:" the first pass finds the colon at 1
    // and size 2, takes "ab" and moves to 4; the second finds the colon at 5 and size 0, and moves
    // to 6, the end.
    size_t colon = record.find(':', at), size = 0;
    std::from_chars(record.data() + at, record.data() + colon, size);
    // Grows the vector only when this row has more cells than it already holds; otherwise the
    // existing string is assigned over and its storage is kept.
    if (n == cells->size()) cells->emplace_back();
    (*cells)[n].assign(record, colon + 1, size);
    at = colon + 1 + size;
  }
  // Drops cells left over from an earlier, longer record.
  cells->resize(n);
}

// "alerts: 12 before, 20 after (6.0 and 10.0 a day); 1 series starts alerting (HOST=h1), 0 stop"
std::vector<std::string> AlertsLines(const AlertsDiff& a) {
  std::vector<std::string> lines;
  // Lists the names a Turning carries, then how many more it counts: a count of 7 with five names
  // a to e gives " (a, b, c, d, e and 2 more)". With no names and a count of 0 it gives an empty
  // string, so the sentence around it needs no case of its own. The test before the subtraction
  // keeps the unsigned difference from wrapping.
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
  // The second line is left out altogether when no series changes.
  std::vector<AlertsDiff::Changing> most = a.Most(5);
  if (!most.empty()) {
    std::string text = "alerts change most:";
    for (size_t i = 0; i < most.size(); ++i) {
      text += (i == 0 ? " " : "; ") + most[i].name + " " + Grouped(most[i].old) + " -> " + Grouped(most[i].now) +
              " (first at row " + std::to_string(most[i].row) + ")";
    }
    lines.push_back(text);
  }
  if (!a.now.Doubt().empty()) lines.push_back("note: " + a.now.Doubt());  // the rows' shape: alike before and after
  return lines;
}

// Alerts opened each day, before and after.
std::map<int64_t, std::pair<size_t, size_t>> DaysOf(const AlertsDiff& a) {
  // Indexing the map creates a missing day as {0, 0}, so a day on which just one side opened
  // alerts still appears with 0 for the other: three alerts before and none after gives {3, 0}.
  // The map also puts the days in order, whichever side they came from.
  std::map<int64_t, std::pair<size_t, size_t>> days;
  for (const auto& d : a.old.days()) days[d.first].first = d.second;
  for (const auto& d : a.now.days()) days[d.first].second = d.second;
  return days;
}

// The object is an ordered_json so that its members are written in the order they are set here.
nlohmann::ordered_json AlertsJson(const AlertsDiff& a) {
  nlohmann::ordered_json json;
  json["old"] = a.old.opened();
  json["new"] = a.now.opened();
  json["old_per_day"] = a.old.PerDay();
  json["new_per_day"] = a.now.PerDay();
  json["first"] = static_cast<double>(a.now.first()) / 1e6;  // seconds since the epoch, of the rows' span
  json["last"] = static_cast<double>(a.now.last()) / 1e6;
  AlertsDiff::Turning starting = a.Turned(true), stopping = a.Turned(false);
  // This is the full count, while starting_series below holds just the names kept; a reader must
  // not take that array's length for the total.
  json["starting"] = starting.count;
  json["stopping"] = stopping.count;
  json["starting_series"] = starting.first;  // the first five by name
  json["stopping_series"] = stopping.first;
  json["days"] = nlohmann::ordered_json::array();
  for (const auto& d : DaysOf(a)) {
    // The library reads a braced list of pairs that each begin with a string as an object, so each
    // day becomes {"day": ..., "old": ..., "new": ...}.
    json["days"].push_back({{"day", AlertTally::DateOf(d.first)}, {"old", d.second.first}, {"new", d.second.second}});
  }
  json["changing"] = nlohmann::ordered_json::array();
  for (const AlertsDiff::Changing& c : a.Most(5)) {
    json["changing"].push_back({{"series", c.name}, {"old", c.old}, {"new", c.now}, {"row", c.row}});
  }
  json["same_time"] = {{"samples", a.now.sameTime()}, {"series", a.now.sameTimeSeries()}};
  return json;
}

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
    // Compares the shown columns' names pairwise, once, because they stay the same for all rows.
    // With HOST, MOUNT and HOST shown, the third equals the first, keyApart_ turns false and Write
    // takes the slower path for each key.
    for (size_t i = 0; i < shown.size(); ++i) {
      for (size_t j = 0; j < i; ++j) keyApart_ = keyApart_ && names[shown[i]] != names[shown[j]];
    }
  }

  // `situation`: the situation's name as JSON; `sides`: its old and new copies, as checked.
  void Write(size_t si, const std::string& situation, bool byAgent, const Changed& c, const Session& rows,
             const std::array<const Situation*, 2>& sides, std::string* line) {
    // Writes the line piece by piece, for example
    // {"situation":"A","row":7,"key":{...},"old":{...},"new":{...}} and a newline. The punctuation
    // is spread over the literals below, so a member added or moved must bring its own comma and
    // braces.
    line->assign("{\"situation\":");
    *line += situation;
    *line += ",\"row\":";
    AppendNumber(c.row, line);
    // c.agent is dereferenced here, so it must be set whenever byAgent is true.
    if (byAgent) {
      *line += ",\"agent\":";
      *line += c.agent->json;
    }
    *line += ",\"key\":";
    if (keyApart_) {
      *line += '{';
      for (size_t i = 0; i < shown_.size(); ++i) {
        if (i != 0) *line += ',';
        // Slot i of key_ belongs to shown column i throughout. The text made for it includes the
        // column's name, so a slot must not be shared between columns even when their values are
        // equal.
        const standin::Value& cell = rows.Cell(shown_[i]);
        *line += key_[i].Of(cell, [&](std::string* text) { Member(names_[shown_[i]], cell, text); });
      }
      *line += '}';
    } else {
      // With a repeated name the members cannot be written one after another, since the object
      // would then hold the same name twice; AppendJsonObject settles which value stays.
      std::vector<std::pair<std::string, std::string>> key;
      for (size_t column : shown_) key.emplace_back(names_[column], CellRaw(rows.Cell(column)));
      AppendJsonObject(key, line);
    }
    // These three arrays and `sides` share one index: 0 is the old file, 1 the new. The opening
    // texts begin with the comma that follows the previous member, and the fires text closes the
    // brace they open.
    const char* opening[] = {",\"old\":{\"thresholds\":", ",\"new\":{\"thresholds\":"};
    const std::string* thresholds[] = {&c.oldThresholds, &c.newThresholds};
    const bool fires[] = {c.oldFires, c.newFires};
    for (size_t side = 0; side < 2; ++side) {
      *line += opening[side];
      AppendJsonString(*thresholds[side], line);
      *line += ",\"values\":";
      // The made texts are kept per situation and side, since comparison c may be on another
      // column in another situation, and the two sides can have different values in force for the
      // same row.
      Values(sides[side]->compared(), &values_[si][side], line);
      *line += fires[side] ? ",\"fires\":true}" : ",\"fires\":false}";
    }
    *line += "}\n";
  }

 private:
  // Makes one "name":"value" pair without a comma, as the caller knows whether the pair is the
  // first. The value goes through AppendJsonString whatever its type, so a numeric threshold is
  // written as a string too.
  static void Member(const std::string& name, const standin::Value& value, std::string* text) {
    AppendJsonString(name, text);
    *text += ':';
    AppendJsonString(CellRaw(value), text);
  }
  static void Values(const std::vector<standin::Comparison>& compared, std::vector<MadeFor<8>>* made,
                     std::string* line) {
    // A condition may compare one column twice, as in FREE_PCT < 20 AND FREE_PCT > 5. Then `apart`
    // is false and the object is built from the list of pairs, giving FREE_PCT once with 5, the
    // last value.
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
    // The number of comparisons is not known when the object is constructed, so the slots are
    // added at the first row of this situation and side and kept from then on.
    if (made->size() < compared.size()) made->resize(compared.size());
    *line += '{';
    for (size_t c = 0; c < compared.size(); ++c) {
      if (c != 0) *line += ',';
      *line += (*made)[c].Of(compared[c].threshold,
                             [&](std::string* text) { Member(compared[c].column, compared[c].threshold, text); });
    }
    *line += '}';
  }

  // Held by reference, like names_, so the caller's vectors must outlive this object and stay
  // unchanged while it is in use.
  const std::vector<size_t>& shown_;
  const std::vector<std::string>& names_;
  bool keyApart_ = true;
  std::vector<MadeFor<16>> key_;                          // per key column
  std::vector<std::array<std::vector<MadeFor<8>>, 2>> values_;  // per situation and side, per comparison
};

// The cells must match the heading that DiffMarkdown writes, agent second when byAgent is set.
// Cell texts are escaped so that a '|' in the data does not start another column.
std::string MarkdownRecord(bool byAgent, const Changed& c) {
  return "| " + std::to_string(c.row) + " | " + (byAgent ? MarkdownEscaped(CellsText(c.agent->cells, ", ")) + " | " : "") +
         MarkdownEscaped(CellsText(c.key, ", ")) + " | " + MarkdownEscaped(c.oldThresholds) + " | " +
         MarkdownEscaped(c.newThresholds) + " | " + Yes(c.oldFires) + " → " + Yes(c.newFires) + " |\n";
}

// The order here is shared with TableCells and with the alignment list in DiffTable: each inserts
// the agent at index 1, after the row number. A column added to one has to be added to all three.
std::vector<std::string> TableTitles(bool byAgent) {
  std::vector<std::string> titles = {"row", "key", "old", "new", "fires"};
  if (byAgent) titles.insert(titles.begin() + 1, "agent");
  return titles;
}

std::vector<std::string> TableCells(bool byAgent, const Changed& c) {
  std::string fires = Yes(c.oldFires) + " -> " + Yes(c.newFires);
  // Colour marks a change of firing alone: "no -> yes" and "yes -> no" are painted, while a row
  // that differs just in its thresholds keeps a plain "yes -> yes" or "no -> no".
  if (c.oldFires != c.newFires) fires = Painted(fires, c.newFires ? Hue::kFires : Hue::kStops);
  std::vector<std::string> cells = {std::to_string(c.row), CellsText(c.key, " "), c.oldThresholds, c.newThresholds,
                                    fires};
  if (byAgent) cells.insert(cells.begin() + 1, CellsText(c.agent->cells, " "));
  return cells;
}

// Writes one JSON value per line: the report's alerts first, then for each situation its changed
// rows followed by its summary. Output goes out as it is read back, so on a false return the lines
// before the failure have already been written.
bool DiffJson(DiffReport& report, std::string* error) {
  for (const std::string& alert : report.alerts) std::cout << Dumped(nlohmann::json({{"alert", alert}})) << "\n";
  for (size_t si = 0; si < report.situations.size(); ++si) {
    const SituationDiff& d = report.situations[si];
    // The held records already end in a newline and are written untouched. There is no heading to
    // leave out, so unlike the table and Markdown this does not look at report.rows first.
    if (!report.held->ForEach(si, [](const std::string& line) { std::cout << line; }, error)) return false;
    const Summary& s = d.summary;
    nlohmann::ordered_json total;
    // The name as given, the same text that JsonSink puts in the row records, so a reader can
    // match a summary to its rows.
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
    // With no changed rows, or with rows turned off, the heading is left out too, so no empty
    // table is shown.
    if (d.changed != 0 && report.rows) {
      std::cout << "| row |" << (report.byAgent ? " agent |" : "") << " key | old thresholds | new thresholds | fires |\n"
                << "|---:|" << (report.byAgent ? "---|" : "") << "---|---|---|---|\n";
      if (!report.held->ForEach(si, [](const std::string& line) { std::cout << line; }, error)) return false;
      // A blank line ends a Markdown table; without it the totals would be read as one more row.
      std::cout << "\n";
    }
    std::cout << Totals(d.summary) << "\n";
    if (d.alerts != nullptr) {
      for (const std::string& line : AlertsLines(*d.alerts)) std::cout << "\n" << MarkdownEscaped(line) << "\n";
    }
  }
  return true;
}

// `widthsOf` holds one list of widths per situation, in the report's order, and must already cover
// all the records held for it.
bool DiffTable(DiffReport& report, const std::vector<std::vector<size_t>>& widthsOf, std::string* error) {
  for (const std::string& alert : report.alerts) std::cout << "!! " << alert << "\n";
  if (!report.alerts.empty()) std::cout << "\n";
  // The row number is aligned right and the rest left. The list follows TableTitles, hence the
  // same insertion at index 1 for the agent.
  std::vector<bool> right = {true, false, false, false, false};
  if (report.byAgent) right.insert(right.begin() + 1, false);
  for (size_t si = 0; si < report.situations.size(); ++si) {
    const SituationDiff& d = report.situations[si];
    std::cout << (si == 0 ? "" : "\n") << d.name << ": " << d.condition << "\n";
    if (d.changed != 0 && report.rows) {
      const std::vector<size_t>& widths = widthsOf[si];
      std::cout << TextTable::Line(TableTitles(report.byAgent), widths, right, "  ");
      // Both buffers live outside the lambda so that their storage is reused from one record to
      // the next.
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

// The key a table or markdown row shows: each shown column's cell, shown safely.
class KeyShown {
 public:
  void Begin(const Session& rows, const std::vector<size_t>& shown) {
    shown_ = shown;
    names_.clear();
    // Names are taken for all columns, not just the shown ones, because Of looks them up by column
    // number: with shown_ = {2} it reads names_[2].
    for (const auto& column : rows.agent.columns()) names_.push_back(Shown(column.name));
  }
  // Reads the cells of the row that `rows` holds at this moment, so it must run before the session
  // moves to the next row.
  void Of(const Session& rows, Changed* change) const {
    // The caller may reuse one Changed for many rows; without this the key would keep growing.
    change->key.clear();
    for (size_t c : shown_) change->key.emplace_back(names_[c], CellText(rows.Cell(c)));
  }

 private:
  std::vector<size_t> shown_;
  std::vector<std::string> names_;
};

class JsonSink : public DiffSink {
 public:
  explicit JsonSink(bool rows) : rows_(rows) {}
  bool ShowsRows() const override { return rows_; }
  void Begin(const DiffReport& report, const Session& rows, const std::vector<size_t>& shown) override {
    columns_.clear();
    for (const auto& column : rows.agent.columns()) columns_.push_back(column.name);
    shown_ = shown;
    // Each situation's name is turned into JSON once here and then copied into each of its
    // records.
    names_.assign(report.situations.size(), std::string());
    for (size_t si = 0; si < names_.size(); ++si) AppendJsonString(report.situations[si].given, &names_[si]);
    // Made after columns_ and shown_ are filled, because the constructor compares the shown names
    // at once and the object keeps references to both vectors. Record dereferences json_, so Begin
    // must have run first.
    json_.reset(new JsonRecords(report.situations.size(), shown_, columns_));
    byAgent_ = report.byAgent;
  }
  void Record(size_t si, Changed* change, const Session& rows, std::array<const Situation*, 2> sides,
              std::string* record) override {
    json_->Write(si, names_[si], byAgent_, *change, rows, sides, record);
  }
  bool End(DiffReport& report, std::string* error) override { return DiffJson(report, error); }

 private:
  bool rows_, byAgent_ = false;
  std::vector<std::string> names_;    // the situations' names as JSON
  std::vector<std::string> columns_;  // the rows' columns' names, as they are
  std::vector<size_t> shown_;         // those a key shows
  std::unique_ptr<JsonRecords> json_;  // refers to columns_ and shown_
};

// A sink whose records show each changed row's key cells as text: the table's and Markdown's.
class KeyedSink : public DiffSink {
 public:
  explicit KeyedSink(bool rows) : rows_(rows) {}
  bool ShowsRows() const override { return rows_; }
  void Begin(const DiffReport& report, const Session& rows, const std::vector<size_t>& shown) override {
    key_.Begin(rows, shown);
    byAgent_ = report.byAgent;
  }

 protected:
  bool byAgent_ = false;
  KeyShown key_;

 private:
  bool rows_;
};

class MarkdownSink : public KeyedSink {
 public:
  using KeyedSink::KeyedSink;
  void Record(size_t, Changed* change, const Session& rows, std::array<const Situation*, 2>,
              std::string* record) override {
    // MarkdownRecord reads change->key, so the key has to be filled before it is called.
    key_.Of(rows, change);
    *record = MarkdownRecord(byAgent_, *change);
  }
  bool End(DiffReport& report, std::string* error) override { return DiffMarkdown(report, error); }
};

class TableSink : public KeyedSink {
 public:
  using KeyedSink::KeyedSink;
  void Begin(const DiffReport& report, const Session& rows, const std::vector<size_t>& shown) override {
    // The base goes first: it sets byAgent_, which TableTitles needs just below.
    KeyedSink::Begin(report, rows, shown);
    widths_.assign(report.situations.size(), {});
    // Starting from the titles keeps a column at least as wide as its heading, however short its
    // cells are.
    for (std::vector<size_t>& widths : widths_) TextTable::Widen(TableTitles(byAgent_), &widths);
  }
  void Record(size_t si, Changed* change, const Session& rows, std::array<const Situation*, 2>,
              std::string* record) override {
    key_.Of(rows, change);
    std::vector<std::string> cells = TableCells(byAgent_, *change);
    // Widths are gathered per situation as the rows pass, so each table is laid out by its own
    // cells and not by those of another situation.
    TextTable::Widen(cells, &widths_[si]);
    Packed(cells, record);
  }
  bool End(DiffReport& report, std::string* error) override { return DiffTable(report, widths_, error); }

 private:
  std::vector<std::vector<size_t>> widths_;  // per situation, the table's column widths over its rows
};

// The page of the alerts before and after, what the report warns of above them.
class PageSink : public DiffSink {
 public:
  // Asks for the alerts' intervals to be kept, since End copies them into the page for each series
  // it draws.
  bool Intervals() const override { return true; }
  bool End(DiffReport& report, std::string*) override {
    std::vector<PageSituation> pages;
    for (const SituationDiff& d : report.situations) {
      // Each situation must have its alerts here; unlike the other sinks, this one does not test
      // for null.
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
        // at() throws when the key is absent, so a series named by Most must be in both tallies,
        // even if it opened no alert on one side.
        p.series.push_back({c.name, c.old, c.now, c.row, a.old.series().at(c.key).intervals,
                            a.now.series().at(c.key).intervals});
      }
      pages.push_back(std::move(p));
    }
    // A copy, so that the note added below does not change the report's own alerts.
    std::vector<std::string> notes = report.alerts;
    // The rows' shape: alike for every situation.
    if (!report.situations.empty() && !report.situations[0].alerts->now.Doubt().empty()) {
      notes.push_back(report.situations[0].alerts->now.Doubt());
    }
    WritePage("vemcth diff " + Shown(report.oldFile) + " " + Shown(report.newFile), true, notes, pages);
    return true;
  }
};

// CI's formats: the alerts that name a place in a file.
class LocatedSink : public DiffSink {
 public:
  // ShowsRows and Intervals keep their false defaults, as End needs nothing but report.placed.
  explicit LocatedSink(Format format) : format_(format) {}
  bool End(DiffReport& report, std::string*) override {
    WriteLocated(format_, report.placed);
    return true;
  }

 private:
  Format format_;
};

}  // namespace

// `rows` matters to the JSON, Markdown and table sinks alone, where it becomes the answer of
// ShowsRows. A format that none of the tests match gets the table.
std::unique_ptr<DiffSink> MakeDiffSink(Format format, bool rows) {
  if (IsLocatedFormat(format)) return std::make_unique<LocatedSink>(format);
  if (format == Format::kHtml) return std::make_unique<PageSink>();
  if (format == Format::kJson) return std::make_unique<JsonSink>(rows);
  if (format == Format::kMarkdown) return std::make_unique<MarkdownSink>(rows);
  return std::make_unique<TableSink>(rows);
}
