// vemcth explain: for one row, what the module did with every element of a
// situation's tree, the thresholds in force and where each came from. Rows
// before it in --rows are checked first, as the agent would have checked them.
#include <iostream>

#include "commands.h"
#include "fail.h"
#include "nlohmann/json.hpp"
#include "session.h"
#include "shown.h"
#include "situations.h"
#include "table.h"
#include "vem32.h"

// Explains one row by replaying: it prepares a session for a single situation, checks the rows
// from the first up to the requested one in order, and reports the state the last check left
// behind. Thresholds set by an earlier row can still be in force, so checking only the requested
// row could give another answer. The outcomes, compared thresholds and firing result are all read
// from that one situation after the loop, as JSON or as text.
int ExplainCommand(const ExplainOptions& options) {
  SituationArgument situation;
  std::string error;
  if (!ParseSituation(options.situation, &situation, &error)) return Fail(error);
  if (options.row.empty() && options.rows.empty()) return Fail("explain needs --row or --rows with --row-number");
  // Row number 0 counts as not given, so past this point a number used with --rows is at least 1.
  if (options.row.empty() && options.rowNumber == 0) {
    return Fail("explain --rows needs --row-number N, the row to explain (1 for the first)");
  }
  Session session;
  Needs needs;
  needs.situations = {situation};
  needs.row = options.row;
  // --row wins when both are given: --rows is then dropped, and the row number below becomes 1
  // whatever --row-number said.
  needs.rows = options.row.empty() ? options.rows : "";
  needs.thresholds = options.thresholds;
  needs.by = options.by;
  if (!session.Prepare(needs)) return Fail(session.error());
  size_t rowNumber = options.row.empty() ? options.rowNumber : 1;
  // Together with the refusal of 0 above, this bounds the number to 1 through the row count before
  // any row is checked.
  if (rowNumber > session.RowCount()) {
    return Fail(Shown(options.rows) + ": no row " + std::to_string(rowNumber) + " (the file has " +
                std::to_string(session.RowCount()) + ")");
  }
  int done = session.SayRowFindings();
  // The rows before it first, as the agent would have checked them (with
  // --by, the rows of the explained row's agent are those that count).
  session.WantDetails();
  if (!session.RewindRows()) return Fail(session.error());
  Situation* current = nullptr;
  // With --row-number 3, rows 1, 2 and 3 are checked in turn and the loop stops on row 3. It has
  // to run at least once, because current is null until then and is dereferenced right after.
  while (session.RowNumber() < rowNumber) {
    if (!session.NextRow()) return Fail(session.error());
    current = session.For(0);
    session.Check(current);
  }
  Situation& s = *current;
  const std::vector<Outcome>& outcomes = s.outcomes;
  const std::vector<standin::Comparison>& compared = s.compared();
  std::string values;
  for (size_t c = 0; c < session.agent.columns().size(); ++c) {
    values += (c ? " " : "") + Shown(session.agent.columns()[c].name) + "=" + CellText(session.Cell(c));
  }

  if (options.format == "json") {
    nlohmann::ordered_json report;
    report["situation"] = Shown(s.name);
    report["row"] = values;
    std::vector<std::pair<std::string, std::string>> agent = session.AgentCells();
    if (!agent.empty()) {
      report["agent"] = nlohmann::ordered_json::object();
      for (const auto& cell : agent) report["agent"][cell.first] = cell.second;
    }
    report["elements"] = nlohmann::json::array();
    // Outcomes run parallel to the views: index i in both is the same element.
    for (size_t i = 0; i < s.views.size(); ++i) {
      report["elements"].push_back({{"line", s.views[i].line()},
                                    {"element", s.views[i].text},
                                    {"outcome", OutcomeName(outcomes[i].kind)},
                                    {"detail", outcomes[i].detail}});
    }
    report["thresholds"] = nlohmann::ordered_json::object();
    for (size_t c = 0; c < compared.size(); ++c) {
      vemcth::ValuesInForce::Origin origin = s.inForce.Of(compared[c].column);
      nlohmann::ordered_json entry = {{"value", CellText(compared[c].threshold)}};
      // An origin row of 0 means there is no leaf to name, so the line is null and LineOf is not
      // asked.
      entry["line"] = origin.row != 0 ? nlohmann::json(s.LineOf(origin.leaf)) : nlohmann::json(nullptr);
      if (s.Carried(c)) entry["carried_from_row"] = origin.row;
      entry["origin"] = s.Origin(c);
      report["thresholds"][compared[c].column] = entry;
    }
    report["fires"] = s.fires;
    std::cout << Dumped(report) << "\n";  // one line, as every command's JSON
    return done;
  }
  std::cout << Shown(s.name) << ": " << Shown(s.condition) << "\nrow: " << values << "\n\n";
  if (s.views.empty()) std::cout << "  the file has no local thresholds for " << Shown(s.name) << "\n";
  TextTable table({"line", "element", "outcome"}, {true, false, false});
  for (size_t i = 0; i < s.views.size(); ++i) {
    std::string outcome = OutcomeName(outcomes[i].kind);
    if (!outcomes[i].detail.empty()) outcome += ": " + outcomes[i].detail;
    // A line of 0 is printed as "?". Each level of depth indents by two spaces, so an element at
    // depth 3 starts after six.
    table.Add({s.views[i].line() != 0 ? std::to_string(s.views[i].line()) : "?",
               std::string(2 * static_cast<size_t>(s.views[i].depth), ' ') + s.views[i].text, outcome});
  }
  table.Print(std::cout, "  ");
  std::cout << "\nin force: " << ConditionText(s) << "\n";
  for (size_t c = 0; c < compared.size(); ++c) {
    std::cout << "  " << compared[c].column << " " << standin::OperatorText(compared[c].op) << " "
              << CellText(compared[c].threshold) << "  (" << s.Origin(c) << ")\n";
  }
  std::cout << "fires: " << (s.fires ? "yes" : "no") << "\n";
  // The status comes from the row findings alone; whether the situation fires does not change it.
  return done;
}
