// vemcth diff: what a change to a threshold file does to real rows. OLD and
// NEW are loaded by the module into two registries, the rows are read once
// and checked in order through both, as the agent samples them, so carried-
// over thresholds count; each row's results are compared as they come, so
// memory holds only what differs.
#include <iostream>
#include <map>
#include <set>
#include <tuple>

#include "commands.h"
#include "fail.h"
#include "nlohmann/json.hpp"
#include "session.h"
#include "shown.h"
#include "situations.h"
#include "table.h"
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

// The thresholds in force after the row just checked, with where each came from.
std::string Thresholds(const Situation& s) {
  std::string text;
  const std::vector<standin::Comparison>& compared = s.compared();
  for (size_t c = 0; c < compared.size(); ++c) {
    text += (text.empty() ? "" : " AND ") + compared[c].column + " " + standin::OperatorText(compared[c].op) + " " +
            ValueText(compared[c].threshold) + " (" + s.Origin(c) + ")";
  }
  return text;
}

bool SameThresholds(const Situation& a, const Situation& b) {
  for (size_t c = 0; c < a.compared().size(); ++c) {
    if (standin::CompareValues(a.compared()[c].threshold, b.compared()[c].threshold) != 0) return false;
  }
  return true;
}

struct Changed {
  size_t row;
  std::vector<std::pair<std::string, std::string>> agent;  // its agent columns' names and cells, with --by
  bool oldFires, newFires;
  std::string oldThresholds, newThresholds;  // "FREE_PCT < 20 (set at line 8)" ...
  std::vector<std::pair<std::string, std::string>> key;  // the key columns' cells, as shown
  std::vector<std::pair<std::string, std::string>> oldValues, newValues;  // each compared column's threshold
};

// Each compared column's threshold in force, as a value (JSON gives them apart from the words).
std::vector<std::pair<std::string, std::string>> Values(const Situation& s) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const standin::Comparison& c : s.compared()) values.emplace_back(c.column, CellText(c.threshold));
  return values;
}

struct Summary {
  size_t newlyFiring = 0, noLongerFiring = 0, thresholdsOnly = 0, unchanged = 0;
};

std::string Yes(bool fires) { return fires ? "yes" : "no"; }

// What a diff found: the report its table, JSON and markdown sinks format.
struct SituationDiff {
  std::string name, condition;  // shown safely
  std::vector<Changed> changed;
  Summary summary;
};
struct DiffReport {
  std::vector<std::string> alerts;  // loud first: a file that stopped early, what one file lacks
  bool byAgent = false;
  std::vector<SituationDiff> situations;
};

using Cells = std::vector<std::pair<std::string, std::string>>;

std::string CellsText(const Cells& cells, const std::string& separator) {
  std::string text;
  for (const auto& cell : cells) text += (text.empty() ? "" : separator) + cell.first + "=" + cell.second;
  return text;
}

std::string Totals(const Summary& s) {
  return Grouped(s.newlyFiring) + " newly firing, " + Grouped(s.noLongerFiring) + " no longer firing, " +
         Grouped(s.thresholdsOnly) + " with thresholds changed, firing unchanged, " + Grouped(s.unchanged) +
         " unchanged";
}

void DiffJson(const DiffReport& report) {
  for (const std::string& alert : report.alerts) std::cout << Dumped(nlohmann::json({{"alert", alert}})) << "\n";
  for (const SituationDiff& d : report.situations) {
    for (const Changed& c : d.changed) {
      nlohmann::ordered_json line;
      line["situation"] = d.name;
      line["row"] = c.row;
      if (report.byAgent) {
        line["agent"] = nlohmann::ordered_json::object();
        for (const auto& cell : c.agent) line["agent"][cell.first] = cell.second;
      }
      line["key"] = nlohmann::ordered_json::object();
      for (const auto& cell : c.key) line["key"][cell.first] = cell.second;
      for (const auto& side : {std::make_tuple("old", &c.oldThresholds, &c.oldValues, c.oldFires),
                               std::make_tuple("new", &c.newThresholds, &c.newValues, c.newFires)}) {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (const auto& v : *std::get<2>(side)) values[v.first] = v.second;
        line[std::get<0>(side)] = {{"thresholds", *std::get<1>(side)}, {"values", values}, {"fires", std::get<3>(side)}};
      }
      std::cout << Dumped(line) << "\n";
    }
    const Summary& s = d.summary;
    nlohmann::ordered_json total;
    total["situation"] = d.name;
    total["summary"] = {{"newly_firing", s.newlyFiring},
                        {"no_longer_firing", s.noLongerFiring},
                        {"thresholds_changed", s.thresholdsOnly},
                        {"unchanged", s.unchanged}};
    std::cout << Dumped(total) << "\n";
  }
}

void DiffMarkdown(const DiffReport& report) {
  for (const std::string& alert : report.alerts) std::cout << "> **" + MarkdownEscaped(alert) + "**\n";
  if (!report.alerts.empty()) std::cout << "\n";
  bool first = true;
  for (const SituationDiff& d : report.situations) {
    std::cout << (first ? "" : "\n") << "### " << MarkdownEscaped(d.name) << ": " << MarkdownCode(d.condition) << "\n\n";
    first = false;
    if (!d.changed.empty()) {
      std::cout << "| row |" << (report.byAgent ? " agent |" : "") << " key | old thresholds | new thresholds | fires |\n"
                << "|---:|" << (report.byAgent ? "---|" : "") << "---|---|---|---|\n";
      for (const Changed& c : d.changed) {
        std::cout << "| " << c.row << " | " << (report.byAgent ? MarkdownEscaped(CellsText(c.agent, ", ")) + " | " : "")
                  << MarkdownEscaped(CellsText(c.key, ", ")) << " | " << MarkdownEscaped(c.oldThresholds) << " | "
                  << MarkdownEscaped(c.newThresholds) << " | " << Yes(c.oldFires) << " → " << Yes(c.newFires)
                  << " |\n";
      }
      std::cout << "\n";
    }
    std::cout << Totals(d.summary) << "\n";
  }
}

void DiffTable(const DiffReport& report) {
  for (const std::string& alert : report.alerts) std::cout << "!! " << alert << "\n";
  if (!report.alerts.empty()) std::cout << "\n";
  bool first = true;
  for (const SituationDiff& d : report.situations) {
    std::cout << (first ? "" : "\n") << d.name << ": " << d.condition << "\n";
    first = false;
    if (!d.changed.empty()) {
      std::vector<std::string> titles = {"row", "key", "old", "new", "fires"};
      std::vector<bool> right = {true, false, false, false, false};
      if (report.byAgent) {
        titles.insert(titles.begin() + 1, "agent");
        right.insert(right.begin() + 1, false);
      }
      TextTable table(titles, right);
      for (const Changed& c : d.changed) {
        std::vector<std::string> cells = {std::to_string(c.row), CellsText(c.key, " "), c.oldThresholds,
                                          c.newThresholds, Yes(c.oldFires) + " -> " + Yes(c.newFires)};
        if (report.byAgent) cells.insert(cells.begin() + 1, CellsText(c.agent, " "));
        table.Add(cells);
      }
      table.Print(std::cout, "  ");
    }
    std::cout << "  " << Totals(d.summary) << "\n";
  }
}

}  // namespace

int DiffCommand(const DiffOptions& options) {
  std::vector<SituationArgument> situations;
  std::string error;
  if (!ParseSituations(options.situations, &situations, &error)) return Fail(error);
  // The rows, read once for both sides: the old side reads them, the new one checks them too.
  Needs needs;
  needs.situations = situations;
  needs.rows = options.rows;
  needs.by = options.by;
  Side oldSide;
  if (!PrepareSide(options.oldFile, needs, &oldSide, &error)) return Fail(error);
  Side newSide(oldSide.session.rows());
  needs.rows.clear();
  if (!PrepareSide(options.newFile, needs, &newSide, &error)) return Fail(error);
  Session& rows = oldSide.session;
  for (const SituationArgument& s : situations) {
    if (oldSide.names.count(s.name) == 0 && newSide.names.count(s.name) == 0) {
      return Fail("--situation '" + s.name + "': neither " + options.oldFile + " nor " + options.newFile +
                  " has a situation " + s.name);
    }
  }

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

  // The rows, once, through both files; only what differs is kept.
  std::vector<std::vector<Changed>> changed(situations.size());
  std::vector<Summary> summary(situations.size());
  if (!rows.RewindRows()) return Fail(rows.error());
  while (rows.NextRow()) {
    for (size_t si = 0; si < situations.size(); ++si) {
      Situation& a = *oldSide.session.For(si);
      Situation& b = *newSide.session.For(si);
      oldSide.session.Check(&a);
      newSide.session.Check(&b);
      Summary& sum = summary[si];
      bool same = SameThresholds(a, b);
      if (a.fires == b.fires && same) {
        ++sum.unchanged;
        continue;
      }
      if (!a.fires && b.fires) ++sum.newlyFiring;
      if (a.fires && !b.fires) ++sum.noLongerFiring;
      if (a.fires == b.fires) ++sum.thresholdsOnly;
      Changed change{rows.RowNumber(), oldSide.session.AgentCells(), a.fires, b.fires, Thresholds(a), Thresholds(b),
                     {}, Values(a), Values(b)};
      for (size_t c : shown) change.key.emplace_back(Shown(columns[c].name), CellText(rows.Cell(c)));
      changed[si].push_back(std::move(change));
    }
  }
  if (!rows.error().empty()) return Fail(rows.error());
  bool anyChange = !alerts.empty();
  for (const auto& c : changed) anyChange = anyChange || !c.empty();
  // A file that does not parse cannot be deployed: it is still diffed, said first, and the exit is 2.
  bool broken = !oldSide.account.empty() || !newSide.account.empty();
  int exitStatus = broken ? kExitUnusable : anyChange ? kExitFindings : kExitOk;

  DiffReport report;
  report.alerts = std::move(alerts);
  report.byAgent = !options.by.empty();
  for (size_t si = 0; si < situations.size(); ++si) {
    report.situations.push_back(
        {Shown(situations[si].name), Shown(situations[si].condition), std::move(changed[si]), summary[si]});
  }
  if (IsLocatedFormat(options.format)) {
    WriteLocated(options.format, placed);
  } else if (options.format == "json") {
    DiffJson(report);
  } else if (options.format == "markdown") {
    DiffMarkdown(report);
  } else {
    DiffTable(report);
  }
  return exitStatus;
}
