// vemcth run: every situation checks every row through the predicate the
// module handed back; the report shows what the module wrote for each row.
#include <stdio.h>
#include <stdlib.h>

#include <iostream>

#include "commands.h"
#include "fail.h"
#include "nlohmann/json.hpp"
#include "session.h"
#include "shown.h"
#include "situations.h"
#include "table.h"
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
  const Situation* situation;
  std::vector<Written> written;
  std::vector<Carried> carried;  // thresholds in force that an earlier row wrote
  std::vector<Failed> failed;
  std::vector<std::pair<std::string, std::string>> thresholds;
  std::string condition;
  bool fires;
};

}  // namespace

namespace {

int Report(const RunOptions& options) {
  std::vector<SituationArgument> situations;
  std::string error;
  if (!ParseSituations(options.situations, &situations, &error)) return Fail(error);
  Session session;
  if (!session.Prepare(situations, options.rows)) return Fail(session.error());
  if (!session.Load(options.thresholds) || !session.RequireLoaded() || !session.RequireKnownSituations()) {
    return Fail(session.error());
  }

  std::vector<Result> results;
  for (size_t row = 0; row < session.agent.RowCount(); ++row) {
    for (const std::unique_ptr<Situation>& situation : session.situations) {
      Situation* s = situation.get();
      session.Check(s, row);
      Result r{row + 1, s, {}, {}, {}, {}, ConditionText(*s), s->fires};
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
      results.push_back(std::move(r));
    }
  }

  if (options.format == "json") {
    for (const Result& r : results) {
      nlohmann::ordered_json line;
      line["row"] = r.row;
      line["situation"] = Shown(r.situation->name);
      line["written"] = nlohmann::json::array();
      for (const Written& w : r.written) {
        line["written"].push_back({{"column", w.column}, {"value", w.value}, {"line", w.line}});
      }
      line["carried"] = nlohmann::json::array();
      for (const Carried& c : r.carried) {
        line["carried"].push_back({{"column", c.column}, {"value", c.value}, {"from_row", c.row}, {"line", c.line}});
      }
      line["failed"] = nlohmann::json::array();
      for (const Failed& f : r.failed) {
        line["failed"].push_back({{"column", f.column}, {"status", f.status}, {"line", f.line}});
      }
      line["thresholds"] = nlohmann::ordered_json::object();
      for (const auto& t : r.thresholds) line["thresholds"][t.first] = t.second;
      line["fires"] = r.fires;
      std::cout << Dumped(line) << "\n";
    }
    return kExitOk;
  }
  const standin::TableAgent& agent = session.agent;
  bool first = true;
  for (const std::unique_ptr<Situation>& s : session.situations) {
    std::cout << (first ? "" : "\n") << Shown(s->name) << ": " << Shown(s->condition)
              << (s->root != nullptr ? "" : "  (no local thresholds in the file)") << "\n";
    first = false;
    std::vector<std::string> header = {"row"};
    std::vector<bool> right = {true};
    for (const auto& column : agent.columns()) {
      header.push_back(Shown(column.name));
      right.push_back(column.type != standin::ColumnType::kText);
    }
    for (const char* title : {"written (line)", "in force", "fires"}) {
      header.push_back(title);
      right.push_back(false);
    }
    TextTable table(header, right);
    for (const Result& r : results) {
      if (r.situation != s.get()) continue;
      std::vector<std::string> cells = {std::to_string(r.row)};
      for (size_t c = 0; c < agent.columns().size(); ++c) {
        cells.push_back(CellText(standin::TableAgent::Cell(session.agent.Row(r.row - 1), c)));
      }
      std::string written;
      auto at = [](uint64_t line) { return line != 0 ? " (" + std::to_string(line) + ")" : std::string(); };
      for (const Written& w : r.written) written += (written.empty() ? "" : ", ") + w.column + "=" + w.value + at(w.line);
      for (const Failed& f : r.failed) {
        written += (written.empty() ? "" : ", ") + f.column + ": failed" +
                   (f.line != 0 ? " (line " + std::to_string(f.line) + ")" : std::string());
      }
      for (const Carried& c : r.carried) {
        written += (written.empty() ? "" : ", ") + c.column + "=" + c.value + " from row " + std::to_string(c.row) +
                   at(c.line);
      }
      cells.push_back(written.empty() ? "-" : written);
      cells.push_back(r.condition);
      cells.push_back(r.fires ? "yes" : "no");
      table.Add(cells);
    }
    table.Print(std::cout, "  ");
  }
  if (options.summary) {
    std::cout << "\n";
    for (const std::unique_ptr<Situation>& s : session.situations) {
      std::string fired;
      size_t count = 0;
      for (const Result& r : results) {
        if (r.situation != s.get() || !r.fires) continue;
        ++count;
        fired += (fired.empty() ? "" : ", ") + std::to_string(r.row);
      }
      std::cout << Shown(s->name) << " fires for " << count << " of " << agent.RowCount() << " rows"
                << (count > 0 ? " (" + fired + ")" : "") << "\n";
    }
  }
  return kExitOk;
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
