// vemcth check: loads a threshold file through the module, reports what the
// module said and registered, and adds findings the module has no words for.
#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "commands.h"
#include "module.h"
#include "nlohmann/json.hpp"
#include "predicate_model.h"
#include "scan.h"
#include "situations.h"
#include "trace_control.h"
#include "tree_view.h"
#include "vemcth/vemcth.h"

namespace {

struct Finding {
  size_t line;
  size_t column;
  std::string severity;  // "error" or "warning"
  std::string message;
};

const size_t kMaxColumn = 11;
const size_t kMaxText = 4001;

std::string Describe(const Element& e) { return "<" + e.tag + ">"; }

std::string CutColumn(const std::string& column) {
  std::string cut = column.substr(0, kMaxColumn);
  for (char& c : cut) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return cut;
}

void FindStructural(const Scan& scan, std::vector<Finding>* findings) {
  const std::vector<Element>& all = scan.elements;
  std::map<std::string, size_t> firstDefinition;
  std::map<int, size_t> catchAll;  // parent -> line of a child key/default without column
  for (size_t i = 0; i < all.size(); ++i) {
    const Element& e = all[i];
    auto add = [&](const std::string& message) { findings->push_back({e.line, e.column, "warning", message}); };
    const Element* parent = e.parent >= 0 ? &all[static_cast<size_t>(e.parent)] : nullptr;
    bool parentOutside = parent != nullptr && parent->kind != Element::kOther && parent->situation < 0;
    if (e.kind == Element::kOther) {
      if (e.parent >= 0) add(Describe(e) + " is not a threshold element and is ignored");
      continue;
    }
    if (e.kind == Element::kSituation) {
      if (e.parent >= 0 && all[static_cast<size_t>(e.parent)].situation >= 0) {
        add("situation inside another situation: the enclosing situation is dropped");
      }
      if (!e.hasName) add("situation has no name attribute; it is registered as \"DUMMY SIT\"");
      std::string name = SituationName(e);
      auto first = firstDefinition.find(name);
      if (first != firstDefinition.end()) {
        add("situation \"" + name + "\" is defined again; the definition at line " + std::to_string(first->second) +
            " applies");
      } else {
        firstDefinition[name] = e.line;
      }
      continue;
    }
    if (e.situation < 0) {
      if (!parentOutside) add(Describe(e) + " outside every situation has no effect");
      continue;
    }
    auto shadow = catchAll.find(e.parent);
    if (shadow != catchAll.end()) {
      add(Describe(e) + " is never reached: the element at line " + std::to_string(shadow->second) +
          " before it applies to every row");
    }
    if (e.hasColumn && e.columnAttribute.size() > kMaxColumn) {
      add("column \"" + e.columnAttribute + "\" is cut to " + CutColumn(e.columnAttribute));
    }
    if (e.kind == Element::kKey || e.kind == Element::kDefault) {
      if (!e.hasColumn) {
        if (e.kind == Element::kKey || e.hasValue) add(Describe(e) + " without a column applies to every row");
        if (shadow == catchAll.end()) catchAll[e.parent] = e.line;
      } else if (!e.hasValue) {
        add(Describe(e) + " without a value matches no row");
      }
    }
    if (e.kind == Element::kThreshold && e.text.size() > kMaxText) {
      add("threshold text of " + std::to_string(e.text.size()) + " characters is cut to 4001");
    }
  }
}

// Converts each threshold of the registered tree as the situation's predicate
// will at agent start, and reports those that will fail at every row.
void FindConversions(const Scan& scan, Module& module, const SituationArgument& situation,
                     std::vector<Finding>* findings, std::string* error) {
  standin::TableAgent agent;
  AddConditionColumns(situation.condition, &agent);
  standin::Condition* comparisons = standin::CompileCondition(agent, situation.condition.c_str(), error);
  if (comparisons == nullptr) return;
  ZOV_Predicate* own = new standin::ConditionPredicate(comparisons);
  ZOV_Predicate* used = module.GetPredicate(situation.name, own);
  if (const ConfigThreshKey* root = Module::TreeOf(used)) {
    for (const NodeView& view : ViewTree(scan, situation.name, root)) {
      if (view.line == 0 || !Module::IsLeaf(view.node)) continue;  // only leaves lined up with the file
      const auto* leaf = static_cast<const ConfigThreshPredicate*>(view.node);
      std::string text = leaf->text() != nullptr ? leaf->text() : "";
      std::string column = leaf->column();
      void* value = nullptr;
      short length = 0;
      int status = own->ConvertTextThres(&agent, &column[0], &text[0], static_cast<int>(text.size()), &value, &length);
      free(value);
      if (status == standin::kStatusUnknownColumn) {
        findings->push_back({view.line, view.column, "warning",
                             "situation " + situation.name + " does not compare column " + column +
                                 "; this threshold fails at every row"});
      } else if (status != 0) {
        int index = agent.FindColumn(column.c_str());
        std::string type = index >= 0 ? standin::ColumnTypeName(agent.columns()[static_cast<size_t>(index)].type) : "?";
        findings->push_back({view.line, view.column, "warning",
                             "threshold \"" + text + "\" does not convert to " + column + " (" + type +
                                 "); it fails at every row"});
      }
    }
  }
  delete used;
}

void CaptureLine(void* context, const char* line) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

}  // namespace

int CheckCommand(const std::string& program, const CheckOptions& options) {
  std::string error;
  std::vector<SituationArgument> situations;
  for (const std::string& text : options.situations) {
    SituationArgument s;
    if (!ParseSituation(text, &s, &error)) {
      std::cerr << "vemcth: " << error << "\n";
      return kExitUnusable;
    }
    situations.push_back(s);
  }
  Scan scan;
  bool readable = ScanFile(options.file, &scan, &error);
  Module module;
  if (!module.Open(program, &error)) {
    std::cerr << "vemcth: " << error << "\n";
    return kExitUnusable;
  }
  std::vector<std::string> trace;
  standin::SetTraceSink(CaptureLine, &trace);
  standin::SetTraceLevels("error");
  // The agent log entry, if the module writes one, is read back from a file of our own.
  const char* tmp = getenv("TMPDIR");
  std::string logPath = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vemcth-check-XXXXXX";
  int logFile = mkstemp(&logPath[0]);
  if (logFile >= 0) {
    close(logFile);
    setenv("VEM32_AGENT_LOG", logPath.c_str(), 1);
  }
  int32_t status = module.Load(options.file);
  std::vector<std::string> log;
  {
    std::ifstream entries(logPath);
    for (std::string line; std::getline(entries, line);) log.push_back(line);
  }
  if (logFile >= 0) unlink(logPath.c_str());
  standin::SetTraceLevels("none");
  standin::SetTraceSink(nullptr, nullptr);

  bool parsed = readable && (status == 0 || !log.empty());  // read by the module, at least in part
  std::string meaning;
  if (status == 0) {
    meaning = "loaded";
  } else if (status == VEM_STATUS_NO_STORAGE) {
    meaning = "out of storage";
  } else if (!log.empty()) {
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(status));
    meaning = std::string("not well-formed: ") + (text != nullptr ? text : "parser error");
  } else {
    meaning = std::string("cannot be opened: ") + strerror(status);
  }

  std::vector<Finding> findings;
  if (!scan.wellFormed) findings.push_back({scan.errorLine, scan.errorColumn, "error", scan.errorText});
  if (parsed) FindStructural(scan, &findings);
  std::set<std::string> names;
  for (const Element& e : scan.elements) {
    if (e.kind == Element::kSituation) names.insert(SituationName(e));
  }
  std::vector<std::string> registered;
  for (const std::string& name : names) {
    ZOV_Predicate* probe = new ZOV_Predicate;
    ZOV_Predicate* used = module.GetPredicate(name, probe);
    if (used != probe) registered.push_back(name);
    delete used;
  }
  for (const SituationArgument& s : situations) {
    std::string conditionError;
    FindConversions(scan, module, s, &findings, &conditionError);
    if (!conditionError.empty()) {
      std::cerr << "vemcth: --situation '" << s.name << ": " << s.condition << "': " << conditionError << "\n";
      return kExitUnusable;
    }
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line != b.line ? a.line < b.line : a.column < b.column; });
  int exitStatus = status != 0 ? kExitUnusable : findings.empty() ? kExitOk : kExitFindings;

  if (options.format == "json") {
    nlohmann::ordered_json report;
    report["file"] = options.file;
    report["status"] = status;
    report["meaning"] = meaning;
    report["trace"] = trace;
    report["agent_log"] = log;
    report["situations"] = registered;
    report["findings"] = nlohmann::json::array();
    for (const Finding& f : findings) {
      report["findings"].push_back(
          {{"line", f.line}, {"column", f.column}, {"severity", f.severity}, {"message", f.message}});
    }
    std::cout << report.dump(2) << "\n";
    return exitStatus;
  }
  std::cout << options.file << ": " << meaning << " (status " << status << ")\n";
  std::cout << "registered: " << registered.size() << (registered.size() == 1 ? " situation" : " situations");
  for (size_t i = 0; i < registered.size(); ++i) std::cout << (i == 0 ? ": \"" : ", \"") << registered[i] << '"';
  std::cout << "\n";
  for (const std::string& line : trace) std::cout << "trace: " << line << "\n";
  for (const std::string& line : log) std::cout << "agent log: " << line << "\n";
  for (const Finding& f : findings) {
    std::cout << options.file << ":" << f.line << ":" << f.column << ": " << f.severity << ": " << f.message << "\n";
    if (f.line >= 1 && f.line <= scan.lines.size()) {
      const std::string& source = scan.lines[f.line - 1];
      std::cout << "  " << source << "\n  ";
      for (size_t i = 0; i + 1 < f.column && i < source.size(); ++i) std::cout << (source[i] == '\t' ? '\t' : ' ');
      std::cout << "^\n";
    }
  }
  return exitStatus;
}
