// vemcth explain: for one row, what the module did with every element of a
// situation's tree, the thresholds in force and where each came from. Rows
// before it in --rows are checked first, as the agent would have checked them.
#include <iostream>
#include <map>

#include "commands.h"
#include "fail.h"
#include "nlohmann/json.hpp"
#include "session.h"
#include "situations.h"
#include "table.h"
#include "vem32.h"

int ExplainCommand(const ExplainOptions& options) {
  Session session;
  SituationArgument argument;
  std::string error;
  if (!ParseSituation(options.situation, &argument, &error)) return Fail(error);
  session.Hint(argument.condition);
  size_t rowIndex = 0;
  if (!options.row.empty()) {
    if (!session.ReadRowArgument(options.row)) return Fail(session.error());
  } else {
    if (options.rows.empty()) return Fail("explain needs --row or --rows with --row-number");
    if (!session.ReadRows(options.rows)) return Fail(session.error());
    if (options.rowNumber < 1 || options.rowNumber > session.agent.RowCount()) {
      return Fail(options.rows + ": no row " + std::to_string(options.rowNumber) + " (the file has " +
                  std::to_string(session.agent.RowCount()) + ")");
    }
    rowIndex = options.rowNumber - 1;
  }
  if (!session.AddSituationArgument(options.situation)) return Fail(session.error());
  if (!session.Load(options.thresholds) || !session.RequireLoaded() || !session.RequireKnownSituations()) {
    return Fail(session.error());
  }
  Situation& s = *session.situations.front();
  // Column -> the earlier row that wrote it last, and the line that did: nothing restores a threshold.
  std::map<std::string, std::pair<size_t, uint64_t>> carried;
  for (size_t row = 0; row < rowIndex; ++row) {
    session.Check(&s, row);
    for (const Write& w : s.writes) {
      for (const standin::Comparison& c : s.own->condition()->all) {
        if (ZOV_CaseCompare(w.column.c_str(), c.column.c_str()) == 0) {
          carried[c.column] = {row + 1, w.view != kNoView ? s.views[w.view].line() : 0};
        }
      }
    }
  }
  session.FollowWalk();
  session.Check(&s, rowIndex);
  std::vector<Outcome> outcomes = session.Walk(s);

  // Comparison column -> line of the element whose write was last for the row
  // (0 when the line is unknown); columns nothing wrote are absent.
  std::map<std::string, uint64_t> setAt;
  for (const standin::Comparison& c : s.own->condition()->all) {
    for (const Write& w : s.writes) {
      if (ZOV_CaseCompare(w.column.c_str(), c.column.c_str()) == 0) {
        setAt[c.column] = w.view != kNoView ? s.views[w.view].line() : 0;
      }
    }
  }
  const char* row = session.agent.Row(rowIndex);
  std::string values;
  for (size_t c = 0; c < session.agent.columns().size(); ++c) {
    values += (c ? " " : "") + session.agent.columns()[c].name + "=" +
              standin::FormatValue(standin::TableAgent::Cell(row, c));
  }

  if (options.format == "json") {
    nlohmann::ordered_json report;
    report["situation"] = s.name;
    report["row"] = values;
    report["elements"] = nlohmann::json::array();
    for (size_t i = 0; i < s.views.size(); ++i) {
      report["elements"].push_back({{"line", s.views[i].line()},
                                    {"element", s.views[i].text},
                                    {"outcome", OutcomeName(outcomes[i].kind)},
                                    {"detail", outcomes[i].detail}});
    }
    report["thresholds"] = nlohmann::ordered_json::object();
    for (const standin::Comparison& c : s.own->condition()->all) {
      nlohmann::ordered_json entry = {{"value", standin::FormatValue(c.threshold)}};
      auto set = setAt.find(c.column);
      auto earlier = carried.find(c.column);
      if (set != setAt.end()) {
        entry["line"] = set->second;
      } else if (earlier != carried.end()) {
        entry["line"] = earlier->second.second;
        entry["carried_from_row"] = earlier->second.first;
      } else {
        entry["line"] = nullptr;
      }
      report["thresholds"][c.column] = entry;
    }
    report["fires"] = s.fires;
    std::cout << report.dump(2) << "\n";
    return kExitOk;
  }
  std::cout << s.name << ": " << s.condition << "\nrow: " << values << "\n\n";
  if (s.views.empty()) std::cout << "  the file has no local thresholds for " << s.name << "\n";
  TextTable table({"line", "element", "outcome"}, {true, false, false});
  for (size_t i = 0; i < s.views.size(); ++i) {
    std::string outcome = OutcomeName(outcomes[i].kind);
    if (!outcomes[i].detail.empty()) outcome += ": " + outcomes[i].detail;
    table.Add({s.views[i].line() != 0 ? std::to_string(s.views[i].line()) : "?",
               std::string(2 * static_cast<size_t>(s.views[i].depth), ' ') + s.views[i].text, outcome});
  }
  table.Print(std::cout, "  ");
  std::cout << "\nin force: " << ConditionText(s) << "\n";
  for (const standin::Comparison& c : s.own->condition()->all) {
    auto set = setAt.find(c.column);
    auto earlier = carried.find(c.column);
    auto line = [](uint64_t l) { return l != 0 ? "set at line " + std::to_string(l) : std::string("set by the file"); };
    std::string from = set != setAt.end()        ? line(set->second)
                       : earlier != carried.end() ? "carried over from row " + std::to_string(earlier->second.first) +
                                                        ", " + line(earlier->second.second)
                                                  : "the situation's own value";
    std::cout << "  " << c.column << " " << standin::OperatorText(c.op) << " " << standin::FormatValue(c.threshold)
              << "  (" << from << ")\n";
  }
  std::cout << "fires: " << (s.fires ? "yes" : "no") << "\n";
  return kExitOk;
}
