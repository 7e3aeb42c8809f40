// vemcth explain: for one row, what the module did with every element of a
// situation's tree, the thresholds in force and where each came from. Rows
// before it in --rows are checked first, as the agent would have checked them.
#include <iostream>

#include "base/colour.h"
#include "base/fail.h"
#include "base/shown.h"
#include "check/session.h"
#include "check/situations.h"
#include "commands/commands.h"
#include "nlohmann/json.hpp"
#include "sinks/table.h"
#include "vem32.h"

namespace {

// What the module did with one situation for one row: the report the table and JSON sinks format.
struct ExplainedElement {
  uint64_t line;  // 0 when unknown
  int depth;
  std::string element;
  std::string outcome;  // "applied", "no match", "not reached", "failed"
  std::string detail;
};
struct ExplainedThreshold {
  std::string column;
  std::string op;
  std::string value;  // shown safely
  bool written;   // by a leaf of the file; else the situation's own value is in force
  uint64_t line;  // of that leaf; 0 when unknown
  size_t carriedFrom;  // the earlier row that wrote it; 0 when this row did or none
  std::string origin;
  std::string raw;  // the value as it is, for JSON
};
struct ExplainReport {
  std::string situation, condition;  // shown safely
  std::string given;                 // the situation's name as given, for JSON
  size_t number;                     // of the row, 1 for the first
  std::string row;                   // "COL=VALUE ..."
  std::vector<std::pair<std::string, std::string>> agent;
  std::vector<ExplainedElement> elements;
  std::vector<ExplainedThreshold> thresholds;
  std::string inForce;  // the condition with the thresholds in force
  bool fires;
};

ExplainReport Explained(Session& session, const Situation& s) {
  ExplainReport report;
  report.situation = Shown(s.name);
  report.condition = Shown(s.condition);
  report.number = session.rows().number();
  for (size_t c = 0; c < session.agent.columns().size(); ++c) {
    report.row += (c ? " " : "") + Shown(session.agent.columns()[c].name) + "=" + CellText(session.Cell(c));
  }
  report.given = s.name;
  report.agent = session.AgentCells(true);  // for JSON
  for (size_t i = 0; i < s.views.size(); ++i) {
    report.elements.push_back({s.views[i].line(), s.views[i].depth, s.views[i].text(), OutcomeName(s.outcomes[i].kind),
                               s.outcomes[i].detail});
  }
  const std::vector<standin::Comparison>& compared = s.compared();
  for (size_t c = 0; c < compared.size(); ++c) {
    vemcth::ValuesInForce::Origin origin = s.inForce.Of(compared[c].column);
    report.thresholds.push_back({compared[c].column, standin::OperatorText(compared[c].op),
                                 CellText(compared[c].threshold), origin.row != 0, s.LineOf(origin.leaf),
                                 s.Carried(c) ? origin.row : 0, s.Origin(c), CellRaw(compared[c].threshold)});
  }
  report.inForce = ConditionText(s);
  report.fires = s.fires;
  return report;
}

void ExplainJson(const ExplainReport& r) {
  nlohmann::ordered_json report;
  report["situation"] = r.given;
  report["row"] = r.row;
  report["number"] = r.number;
  if (!r.agent.empty()) {
    report["agent"] = nlohmann::ordered_json::object();
    for (const auto& cell : r.agent) report["agent"][cell.first] = cell.second;
  }
  report["elements"] = nlohmann::json::array();
  for (const ExplainedElement& e : r.elements) {
    report["elements"].push_back({{"line", e.line}, {"element", e.element}, {"outcome", e.outcome}, {"detail", e.detail}});
  }
  report["thresholds"] = nlohmann::ordered_json::object();
  for (const ExplainedThreshold& t : r.thresholds) {
    nlohmann::ordered_json entry = {{"value", t.raw}};
    entry["line"] = t.written ? nlohmann::json(t.line) : nlohmann::json(nullptr);
    if (t.carriedFrom != 0) entry["carried_from_row"] = t.carriedFrom;
    entry["origin"] = t.origin;
    report["thresholds"][t.column] = entry;
  }
  report["fires"] = r.fires;
  std::cout << Dumped(report) << "\n";  // one line, as every command's JSON
}

void ExplainTable(const ExplainReport& r) {
  std::cout << r.situation << ": " << r.condition << "\nrow: " << r.row << "\n\n";
  if (r.elements.empty()) std::cout << "  the file has no local thresholds for " << r.situation << "\n";
  TextTable table({"line", "element", "outcome"}, {true, false, false});
  for (const ExplainedElement& e : r.elements) {
    table.Add({e.line != 0 ? std::to_string(e.line) : "?", std::string(2 * static_cast<size_t>(e.depth), ' ') + e.element,
               e.detail.empty() ? e.outcome : e.outcome + ": " + e.detail});
  }
  table.Print(std::cout, "  ");
  std::cout << "\nin force: " << r.inForce << "\n";
  for (const ExplainedThreshold& t : r.thresholds) {
    std::cout << "  " << t.column << " " << t.op << " " << t.value << "  (" << t.origin << ")\n";
  }
  std::cout << "fires: " << (r.fires ? Painted("yes", Hue::kFires) : "no") << "\n";
}

// With `mayReadOnce`, rows of one agent not in time order are read once
// (Rows::WantOneReading): the rows after the explained one are tallied only,
// and where the whole file types the columns otherwise than its first rows,
// or the work fails before that is known, it returns kReadTwice and runs
// again with two readings (ReadOnceOrTwice). Nothing is written before.
int Explain(const ExplainOptions& options, const SituationArgument& situation, bool mayReadOnce) {
  Session session;
  Needs needs;
  needs.situations = {situation};
  needs.row = options.row;
  needs.rows = options.row.empty() ? options.rows : "";
  needs.thresholds = options.thresholds;
  needs.by = options.by;
  needs.time = options.time;
  needs.reportAfterRows = mayReadOnce && options.row.empty() && options.by.empty() && options.time.empty();
  if (!session.Prepare(needs)) {
    return session.rows().ReadingOnce() ? kReadTwice : Fail(session.error());
  }
  const bool once = session.rows().ReadingOnce();
  size_t rowNumber = options.row.empty() ? options.rowNumber : 1;
  auto noRow = [&] {
    return Fail(Shown(options.rows) + ": no row " + std::to_string(rowNumber) + " (the file has " +
                std::to_string(session.rows().count()) + ")");
  };
  Rows& rows = session.rows();
  std::string failed;  // why the rows stopped, if they did
  // One reading: the rest of the rows tallied, and the whole file's typing confirmed.
  auto confirmed = [&](int* status) {
    std::vector<std::string> rest;
    while (rows.NextTexts(&rest, &failed)) {
    }
    if (!failed.empty() || !rows.ConfirmOneReading(&failed)) {
      *status = failed.empty() ? kReadTwice : Fail(failed);
      return false;
    }
    return true;
  };
  if (!once && rowNumber > session.rows().count()) return noRow();
  // One row given: only the keys its walk reaches are said to match no row of it.
  const bool oneRow = !options.row.empty();
  int done = once || oneRow ? kExitOk : session.SayRowFindings();
  // The rows before it first, in the order the agent would have checked
  // them (with --time, time order). With --by only the explained row's
  // agent's rows count: a first reading up to the row finds its agent, and
  // the second checks that agent's rows alone.
  if (!rows.Rewind(&failed)) return Fail(failed);
  std::vector<std::string> texts;
  std::string agent;
  if (!options.by.empty()) {
    do {
      if (!rows.NextTexts(&texts, &failed)) return Fail(failed);
    } while (rows.number() != rowNumber);
    agent = session.AgentOf(texts);
    if (!rows.Rewind(&failed)) return Fail(failed);
  }
  Situation* current = nullptr;
  while (current == nullptr || session.rows().number() != rowNumber) {
    if (options.by.empty()) {
      if (!rows.Next(&failed)) {
        if (!once || !failed.empty()) return Fail(failed);
        int status = kExitOk;
        return confirmed(&status) ? noRow() : status;  // the file ended before the row
      }
    } else {
      if (!rows.NextTexts(&texts, &failed)) return Fail(failed);
      if (session.AgentOf(texts) != agent) continue;
      if (!rows.Put(&session.agent, &texts, rows.number(), &failed)) return Fail(failed);
    }
    // The rows before it leave only their values in force; the explained
    // row's every node's outcome is observed, in words.
    const bool explained = session.rows().number() == rowNumber;
    if (explained) session.WantDetails();
    current = session.For(0);
    session.Check(current, explained ? Observe::kAll : Observe::kInForce);
  }
  ExplainReport report = Explained(session, *current);
  if (oneRow) {
    std::set<const AbstractConfigThresh*> unreached;
    for (size_t i = 0; i < current->views.size(); ++i) {
      if (current->outcomes[i].kind == Outcome::kNotReached) unreached.insert(current->views[i].node);
    }
    done = session.SayRowFindings(&unreached);
  }
  if (once) {
    int status = kExitOk;
    if (!confirmed(&status)) return status;
    done = session.SayRowFindings();
  } else if (!rows.AsOpened(&failed)) {  // the rows after it are not read again
    return Fail(failed);
  }
  if (options.format == Format::kJson) {
    ExplainJson(report);
  } else {
    ExplainTable(report);
  }
  return done;
}

}  // namespace

int ExplainCommand(const ExplainOptions& options) {
  SituationArgument situation;
  std::string error;
  if (options.situations.size() != 1) return Fail("explain takes one --situation: the one to explain");
  if (!ParseSituation(options.situations[0], &situation, &error)) return Fail(error);
  if (options.row.empty() && options.rows.empty()) return Fail("explain needs --row or --rows with --row-number");
  if (options.row.empty() && options.rowNumber == 0) {
    return Fail("explain --rows needs --row-number N, the row to explain (1 for the first)");
  }
  return ReadOnceOrTwice([&](bool mayReadOnce) { return Explain(options, situation, mayReadOnce); });
}
