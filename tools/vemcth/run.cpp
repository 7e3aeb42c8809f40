// vemcth run: every situation checks every row through the predicate the
// module handed back; the report shows what the module wrote for each row.
#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "commands.h"
#include "module.h"
#include "nlohmann/json.hpp"
#include "predicate_model.h"
#include "recorder.h"
#include "rows.h"
#include "scan.h"
#include "situations.h"
#include "table.h"
#include "tree_view.h"
#include "trace_control.h"

namespace {

struct Written {
  std::string column;
  std::string value;
  size_t line;  // 0 when unknown
};

struct Result {
  size_t row;
  std::string situation;
  std::vector<Written> written;
  std::vector<std::pair<std::string, std::string>> thresholds;
  std::string condition;  // the situation's condition as it stood for the row
  bool fires;
};

struct Situation {
  SituationArgument argument;
  RecordingPredicate* own;              // owned by `used`, itself or the wrapper around it
  std::unique_ptr<ZOV_Predicate> used;  // what VEM_GetPredicate returned
  std::vector<NodeView> views;         // the registered tree lined up with the file
};

std::string ValueText(const standin::Value& value) {
  return value.type == standin::ColumnType::kText ? "'" + value.text + "'" : standin::FormatValue(value);
}

}  // namespace

int RunCommand(const std::string& program, const RunOptions& options) {
  std::string error;
  if (!options.trace.empty() && standin::SetTraceLevels(options.trace.c_str()) != 0) {
    std::cerr << "vemcth: --trace: cannot use '" << options.trace
              << "' (levels error, flow, state, detail, all, none or 0xMASK; NAME=LEVELS for one trace name)\n";
    return kExitUnusable;
  }
  if (!options.log.empty()) {
    FILE* log = fopen(options.log.c_str(), "a");
    if (log == nullptr) {
      std::cerr << "vemcth: " << options.log << ": cannot open for writing\n";
      return kExitUnusable;
    }
    standin::SetTraceStream(log);
    setenv("VEM32_AGENT_LOG", options.log.c_str(), 1);
  }
  standin::TableAgent agent;
  if (!ReadRows(options.rows, &agent, &error)) {
    std::cerr << "vemcth: " << error << "\n";
    return kExitUnusable;
  }
  std::vector<Situation> situations;
  for (const std::string& text : options.situations) {
    Situation s;
    if (!ParseSituation(text, &s.argument, &error)) {
      std::cerr << "vemcth: " << error << "\n";
      return kExitUnusable;
    }
    standin::Condition* comparisons = standin::CompileCondition(agent, s.argument.condition.c_str(), &error);
    if (comparisons == nullptr) {
      std::cerr << "vemcth: --situation '" << text << "': " << error << "\n";
      return kExitUnusable;
    }
    s.own = new RecordingPredicate(comparisons);
    s.used.reset(s.own);
    situations.push_back(std::move(s));
  }
  Scan scan;
  if (!ScanFile(options.thresholds, &scan, &error)) {
    std::cerr << "vemcth: " << options.thresholds << ": cannot open: " << error << "\n";
    return kExitUnusable;
  }
  if (!scan.wellFormed) {
    std::cerr << "vemcth: " << options.thresholds << ":" << scan.errorLine << ":" << scan.errorColumn
              << ": not well-formed (" << scan.errorText << "); run 'vemcth check' for details\n";
    return kExitUnusable;
  }
  Module module;
  if (!module.Open(program, &error)) {
    std::cerr << "vemcth: " << error << "\n";
    return kExitUnusable;
  }
  int32_t status = module.Load(options.thresholds);
  if (status != 0) {
    std::cerr << "vemcth: " << options.thresholds << ": the module did not load the file (status " << status
              << "); run 'vemcth check' for details\n";
    return kExitUnusable;
  }
  for (Situation& s : situations) {
    s.used.reset(module.GetPredicate(s.argument.name, s.used.release()));
    if (const ConfigThreshKey* root = Module::TreeOf(s.used.get())) s.views = ViewTree(scan, s.argument.name, root);
  }

  std::vector<Result> results;
  for (size_t row = 0; row < agent.RowCount(); ++row) {
    for (Situation& s : situations) {
      s.own->writes.clear();
      Result r{row + 1, s.argument.name, {}, {}, {}, false};
      r.fires = s.used->CheckForException(&agent, agent.Row(row)) != 0;
      for (const Write& w : s.own->writes) {
        r.written.push_back(Written{w.column, ValueText(w.value), LineOfValue(s.views, w.native)});
      }
      for (const standin::Comparison& c : s.own->condition()->all) {
        bool seen = false;
        for (const auto& t : r.thresholds) seen = seen || t.first == c.column;
        if (!seen) r.thresholds.emplace_back(c.column, ValueText(c.threshold));
      }
      r.condition = standin::FormatCondition(*s.own->condition());
      results.push_back(std::move(r));
    }
  }

  if (options.format == "json") {
    for (const Result& r : results) {
      nlohmann::ordered_json line;
      line["row"] = r.row;
      line["situation"] = r.situation;
      line["written"] = nlohmann::json::array();
      for (const Written& w : r.written) line["written"].push_back({{"column", w.column}, {"value", w.value}, {"line", w.line}});
      line["thresholds"] = nlohmann::ordered_json::object();
      for (const auto& t : r.thresholds) line["thresholds"][t.first] = t.second;
      line["fires"] = r.fires;
      std::cout << line.dump() << "\n";
    }
  } else {
    for (size_t si = 0; si < situations.size(); ++si) {
      const Situation& s = situations[si];
      std::cout << (si > 0 ? "\n" : "") << s.argument.name << ": " << s.argument.condition
                << (Module::TreeOf(s.used.get()) != nullptr ? "" : "  (no local thresholds in the file)") << "\n";
      std::vector<std::string> header = {"row"};
      std::vector<bool> right = {true};
      for (const auto& column : agent.columns()) {
        header.push_back(column.name);
        right.push_back(column.type != standin::ColumnType::kText);
      }
      for (const char* title : {"written (line)", "in force", "fires"}) {
        header.push_back(title);
        right.push_back(false);
      }
      TextTable table(header, right);
      for (const Result& r : results) {
        if (r.situation != s.argument.name) continue;
        std::vector<std::string> cells = {std::to_string(r.row)};
        for (size_t c = 0; c < agent.columns().size(); ++c) {
          cells.push_back(standin::FormatValue(standin::TableAgent::Cell(agent.Row(r.row - 1), c)));
        }
        std::string written;
        for (const Written& w : r.written) {
          written += (written.empty() ? "" : ", ") + w.column + "=" + w.value;
          if (w.line != 0) written += " (" + std::to_string(w.line) + ")";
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
      for (const Situation& s : situations) {
        std::string fired;
        size_t count = 0;
        for (const Result& r : results) {
          if (r.situation != s.argument.name || !r.fires) continue;
          ++count;
          fired += (fired.empty() ? "" : ", ") + std::to_string(r.row);
        }
        std::cout << s.argument.name << " fires for " << count << " of " << agent.RowCount() << " rows"
                  << (count > 0 ? " (" + fired + ")" : "") << "\n";
      }
    }
  }
  return kExitOk;
}
