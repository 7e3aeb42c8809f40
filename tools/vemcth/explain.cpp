// vemcth explain: for one row, what the module did with every element of a
// situation's tree, the thresholds in force and where each came from.
#include <iostream>
#include <map>
#include <memory>

#include "commands.h"
#include "module.h"
#include "nlohmann/json.hpp"
#include "observer.h"
#include "predicate_model.h"
#include "recorder.h"
#include "rows.h"
#include "scan.h"
#include "situations.h"
#include "table.h"
#include "tree_view.h"

int ExplainCommand(const std::string& program, const ExplainOptions& options) {
  std::string error;
  auto fail = [](const std::string& message) {
    std::cerr << "vemcth: " << message << "\n";
    return kExitUnusable;
  };
  standin::TableAgent agent;
  size_t rowIndex = 0;
  if (!options.row.empty()) {
    if (!ReadRowArgument(options.row, &agent, &error)) return fail(error);
  } else {
    if (options.rows.empty()) return fail("explain needs --row or --rows with --row-number");
    if (!ReadRows(options.rows, &agent, &error)) return fail(error);
    if (options.rowNumber < 1 || options.rowNumber > agent.RowCount()) {
      return fail(options.rows + ": no row " + std::to_string(options.rowNumber) + " (the file has " +
                  std::to_string(agent.RowCount()) + ")");
    }
    rowIndex = options.rowNumber - 1;
  }
  SituationArgument situation;
  if (!ParseSituation(options.situation, &situation, &error)) return fail(error);
  standin::Condition* comparisons = standin::CompileCondition(agent, situation.condition.c_str(), &error);
  if (comparisons == nullptr) return fail("--situation '" + options.situation + "': " + error);
  auto* own = new RecordingPredicate(comparisons);
  std::unique_ptr<ZOV_Predicate> used(own);
  Scan scan;
  if (!ScanFile(options.thresholds, &scan, &error)) return fail(options.thresholds + ": cannot open: " + error);
  if (!scan.wellFormed) {
    return fail(options.thresholds + ":" + std::to_string(scan.errorLine) + ":" + std::to_string(scan.errorColumn) +
                ": not well-formed (" + scan.errorText + ")");
  }
  Module module;
  if (!module.Open(program, &error)) return fail(error);
  WalkObserver observer;
  int32_t status = module.Load(options.thresholds);
  if (status != 0) return fail(options.thresholds + ": the module did not load the file (status " +
                               std::to_string(status) + ")");
  used.reset(module.GetPredicate(situation.name, used.release()));
  std::vector<NodeOutcome> outcomes;
  bool fires = false;
  char* row = agent.Row(rowIndex);
  if (!observer.Observe(used.get(), own, &agent, row, &outcomes, &fires)) {
    return fail("the module's trace of the walk could not be followed");
  }
  const ConfigThreshKey* root = Module::TreeOf(used.get());
  std::vector<NodeView> views = root != nullptr ? ViewTree(scan, situation.name, root) : std::vector<NodeView>();
  // Comparison column -> line of the element whose write was last for the row
  // (0 when the line is unknown); columns nothing wrote are absent.
  std::map<std::string, size_t> setAt;
  for (const standin::Comparison& c : own->condition()->all) {
    for (const Write& w : own->writes) {
      if (ZOV_CaseCompare(w.column.c_str(), c.column.c_str()) == 0) setAt[c.column] = LineOfValue(views, w.native);
    }
  }
  std::string values;
  for (size_t c = 0; c < agent.columns().size(); ++c) {
    values += (c ? " " : "") + agent.columns()[c].name + "=" + standin::FormatValue(standin::TableAgent::Cell(row, c));
  }

  if (options.format == "json") {
    nlohmann::ordered_json report;
    report["situation"] = situation.name;
    report["row"] = values;
    report["elements"] = nlohmann::json::array();
    for (size_t i = 0; i < views.size(); ++i) {
      report["elements"].push_back({{"line", views[i].line},
                                    {"element", views[i].element},
                                    {"outcome", OutcomeName(outcomes[i].kind)},
                                    {"detail", outcomes[i].detail}});
    }
    report["thresholds"] = nlohmann::ordered_json::object();
    for (const standin::Comparison& c : own->condition()->all) {
      nlohmann::ordered_json entry = {{"value", standin::FormatValue(c.threshold)}};
      auto set = setAt.find(c.column);
      entry["line"] = set != setAt.end() ? nlohmann::json(set->second) : nlohmann::json(nullptr);
      report["thresholds"][c.column] = entry;
    }
    report["fires"] = fires;
    std::cout << report.dump(2) << "\n";
    return kExitOk;
  }
  std::cout << situation.name << ": " << situation.condition << "\nrow: " << values << "\n\n";
  if (views.empty()) std::cout << "  the file has no local thresholds for " << situation.name << "\n";
  TextTable table({"line", "element", "outcome"}, {true, false, false});
  for (size_t i = 0; i < views.size(); ++i) {
    std::string outcome = OutcomeName(outcomes[i].kind);
    if (!outcomes[i].detail.empty()) outcome += ": " + outcomes[i].detail;
    table.Add({views[i].line != 0 ? std::to_string(views[i].line) : "?",
               std::string(2 * static_cast<size_t>(views[i].depth), ' ') + views[i].element, outcome});
  }
  table.Print(std::cout, "  ");
  std::cout << "\nin force: " << standin::FormatCondition(*own->condition()) << "\n";
  for (const standin::Comparison& c : own->condition()->all) {
    auto set = setAt.find(c.column);
    std::string from = set == setAt.end() ? "the situation's own value"
                       : set->second != 0 ? "set at line " + std::to_string(set->second)
                                          : "set by the file";
    std::cout << "  " << c.column << " " << standin::OperatorText(c.op) << " " << standin::FormatValue(c.threshold) << "  ("
              << from << ")\n";
  }
  std::cout << "fires: " << (fires ? "yes" : "no") << "\n";
  return kExitOk;
}
