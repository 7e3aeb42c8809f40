// vemcth check: loads a threshold file through the module and reports what the
// module said, what it registered, and what its reader saw that the module
// has no words for, each at its place in the file. Rules that belong to the
// host (which of two equal names its registry finds, what its agent answers
// for a key without a value) are said as the host's.
#include <expat.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>

#include "commands.h"
#include "escape.h"
#include "fail.h"
#include "nlohmann/json.hpp"
#include "session.h"
#include "situations.h"
#include "trace_control.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

namespace {

// Findings of one kind shown before the rest are summarised.
const size_t kShownPerKind = 5;
// Names listed on the "registered" line before the rest are counted.
const size_t kNamesShown = 10;

// One line of the report with its place. `source` is borrowed from the reading (an element's own
// line or the parse error's), so a Finding must not outlive the session, and Add must be given the
// reading's element, not a copy of it.
struct Finding {
  uint64_t line;
  uint64_t column;
  const char* severity;  // "error" or "warning"
  const char* kind;      // what summarises findings alike
  std::string message;
  const SourceLine* source;
};

class Findings {
 public:
  void Add(const ElementSeen& e, const char* kind, const std::string& message) {
    all.push_back({e.line, e.column, "warning", kind, message, &e.source});
  }
  std::vector<Finding> all;
};

// What the reader's report of each element says.
void FindInElements(const Reading& reading, Findings* findings) {
  for (const ElementSeen& e : reading.elements) {
    switch (e.fate) {
      case vemcth::Fate::kUnknown:
        if (e.depth > 1) findings->Add(e, "unknown", Describe(e) + " is not a threshold element and is ignored");
        continue;
      case vemcth::Fate::kOutside:
        // Only the outermost: what lies inside it goes with it.
        if (e.outermost) {
          findings->Add(e, "outside", Describe(e) + " outside every situation has no effect");
        }
        continue;
      case vemcth::Fate::kTooDeep:
        findings->Add(e, "deep", Describe(e) + " lies below the deepest level the module keeps; it is ignored with its content");
        continue;
      case vemcth::Fate::kNoStorage:
        findings->Add(e, "storage", Describe(e) + " could not be stored (out of memory); it is ignored");
        continue;
      case vemcth::Fate::kInsideIgnored:
        continue;
      // Of the fates listed here, the only one that leaves the switch: the others go on to the
      // next element, so the checks below speak only of elements that became nodes.
      case vemcth::Fate::kNode:
        break;
    }
    if (e.kind == vemcth::ElementKind::kSituation) {
      if (e.nested) findings->Add(e, "nested", "situation inside another situation: the enclosing situation is dropped");
      if (!e.hasName) {
        findings->Add(e, "unnamed", "situation has no name attribute; it is registered as \"" + e.text + "\"");
      }
      continue;
    }
    if (e.kind == vemcth::ElementKind::kKey || e.kind == vemcth::ElementKind::kDefault) {
      // A default with neither column nor value passes silently. A key without a column is
      // reported whether or not it has a value, a default only when it has one, which no row is
      // compared with.
      if (e.everyRow) {
        if (e.kind == vemcth::ElementKind::kKey || e.hasValue) {
          findings->Add(e, "every-row", Describe(e) + " without a column applies to every row");
        }
      } else if (!e.hasValue) {
        findings->Add(e, "no-value",
                      Describe(e) + " without a value is matched with no value: the stand-in agent matches no row "
                                    "(a host's agent decides)");
      }
    }
    if (e.hasColumn && e.columnAttribute.size() > e.keptColumn.size()) {
      findings->Add(e, "column-cut", "column \"" + e.columnAttribute + "\" is cut to " + e.keptColumn);
    }
    if (e.textLength > 0) {
      findings->Add(e, "text-cut", "threshold text of " + std::to_string(e.textLength) + " characters is cut to " +
                                       std::to_string(e.keptLength));
    }
  }
}

// Siblings after a key that applies to every row: the walk never goes past it.
void FindUnreachable(const Reading& reading, Findings* findings) {
  // Walks each tree with its own stack instead of recursion, so a deep file costs heap, not call
  // stack. The order in which keys come off it does not matter: CheckCommand sorts the findings by
  // place.
  for (const ConfigThreshKey* root : reading.roots) {
    std::vector<const ConfigThreshKey*> keys{root};
    while (!keys.empty()) {
      const ConfigThreshKey* key = keys.back();
      keys.pop_back();
      const ElementSeen* shadow = nullptr;
      LinkedListIter children(key->children());
      while (auto* child = static_cast<const AbstractConfigThresh*>(children.Next())) {
        const ElementSeen* e = reading.Of(child);
        if (shadow != nullptr && e != nullptr) {
          findings->Add(*e, "unreachable", Describe(*e) + " is never reached: the element at line " +
                                               std::to_string(shadow->line) + " before it applies to every row");
        }
        auto* inner = dynamic_cast<const ConfigThreshKey*>(child);
        if (inner == nullptr) continue;
        keys.push_back(inner);
        // Set after the test above, so the hiding key never reports itself. A key the reading has
        // no element for leaves shadow null, and its siblings go unreported on its account.
        if (shadow == nullptr && inner->AppliesToEveryRow()) shadow = e;
      }
    }
  }
}

// The root the registry gives for `name`, through VEM_GetPredicate as an agent asks.
const AbstractConfigThresh* Lookup(const std::string& name) {
  ZOV_Situation record{};
  snprintf(record.name, sizeof record.name, "%s", name.c_str());
  ZOV_Predicate* probe = new ZOV_Predicate;
  ZOV_Predicate* used = VEM_GetPredicate(&record, probe);
  auto* wrapper = dynamic_cast<ZOV_ConfigurablePredicate*>(used);
  const AbstractConfigThresh* root = wrapper != nullptr ? wrapper->root() : nullptr;
  // Only `used` is deleted: it is the probe itself when the module gives it back, else the
  // wrapper, which is counted on to free the probe. The root is returned after this, so it must
  // belong to the registry, not to the wrapper.
  delete used;
  return root;
}

// Names defined more than once: which one the host's registry finds is its own choice.
void FindDuplicates(const Reading& reading, const std::map<std::string, const AbstractConfigThresh*>& found,
                    Findings* findings) {
  std::unordered_map<std::string, size_t> count;
  for (const ConfigThreshKey* root : reading.roots) ++count[root->text()];
  for (const ConfigThreshKey* root : reading.roots) {
    if (count[root->text()] < 2) continue;
    auto chosen = found.find(root->text());
    if (chosen == found.end() || chosen->second == root) continue;
    const ElementSeen* e = reading.Of(root);
    const ElementSeen* c = reading.Of(chosen->second);
    if (e == nullptr || c == nullptr) continue;
    findings->Add(*e, "duplicate", std::string("situation \"") + root->text() +
                                       "\" is defined again; the stand-in host's registry finds the definition at line " +
                                       std::to_string(c->line));
  }
}

// Converts each threshold of the situation's tree as its predicate will, and
// reports those that fail at every row.
void FindConversions(Session& session, const Situation& s, Findings* findings) {
  for (const NodeView& view : s.views) {
    if (view.leaf == nullptr || view.element == nullptr) continue;
    // Copies, since ConvertTextThres is given writable pointers to column and text and the leaf is
    // const. An empty text still gives a valid pointer, to its terminating NUL.
    std::string text = view.leaf->text() != nullptr ? view.leaf->text() : "";
    std::string column = view.leaf->column();
    void* value = nullptr;
    short length = 0;
    // The qualified name calls ZOV_Predicate's own conversion even if `own` overrides it. Only the
    // status is used; the converted value is freed at once.
    int status = s.own->ZOV_Predicate::ConvertTextThres(&session.agent, &column[0], &text[0],
                                                         static_cast<int>(text.size()), &value, &length);
    free(value);
    if (status == standin::kStatusUnknownColumn) {
      findings->Add(*view.element, "not-compared",
                    "situation " + s.name + " does not compare column " + column + "; this threshold fails at every row");
    } else if (status != 0) {
      int index = session.agent.FindColumn(column.c_str());
      std::string type =
          index >= 0 ? standin::ColumnTypeName(session.agent.columns()[static_cast<size_t>(index)].type) : "?";
      findings->Add(*view.element, "no-convert",
                    "threshold \"" + text + "\" does not convert to " + column + " (" + type + "); it fails at every row");
    }
  }
}

// The trace sink of CheckCommand: `lines` must be the vector registered along with it. Each line
// is paired with its trace name, by which the report later caps repeats.
void KeepTrace(void* lines, const standin::TraceRecord& record) {
  if (record.kind != standin::TraceRecord::kMessage) return;
  char escaped[8192];
  standin::EscapeText(record.message, escaped, sizeof escaped);
  const TRC1_Descriptor* d = record.descriptor;
  const char* file = d->unit != nullptr && d->unit->fileName != nullptr ? d->unit->fileName : "?";
  static_cast<std::vector<std::pair<std::string, std::string>>*>(lines)->push_back(
      {d->name, std::string(file) + ":" + std::to_string(record.line) + " " + d->name + ": " + escaped});
}

void PrintSource(const SourceLine& source) {
  if (!source.known) return;
  std::cout << "  " << source.text << "\n  ";
  // Repeats the source's tabs in the padding, so the caret stands under its character at any tab
  // width: for a tab followed by <key> and a caret of 1, the padding is one tab. It stops at the
  // end of the text.
  for (size_t i = 0; i < source.caret && i < source.text.size(); ++i) std::cout << (source.text[i] == '\t' ? '\t' : ' ');
  std::cout << "^\n";
}

}  // namespace

int CheckCommand(const CheckOptions& options) {
  std::vector<SituationArgument> arguments;
  for (const std::string& text : options.situations) {
    SituationArgument s;
    std::string error;
    if (!ParseSituation(text, &s, &error)) return Fail(error);
    arguments.push_back(s);
  }
  Session session;
  // No rows are read here, so the agent's columns come from the conditions. Those of all
  // conditions are added before the first one is compiled below.
  for (const SituationArgument& s : arguments) AddConditionColumns(s.condition, &session.agent);
  for (const SituationArgument& s : arguments) {
    if (!session.AddSituation(s.name, s.condition, "--situation '" + s.name + ": " + s.condition + "': ")) {
      return Fail(session.error());
    }
  }
  std::vector<std::pair<std::string, std::string>> trace;  // trace name, line
  standin::SetTraceRecordSink(KeepTrace, &trace);
  standin::SetTraceLevels("error");
  bool loaded = session.Load(options.file);
  // Undone before the result is looked at: the sink points to the local `trace`, which must not be
  // written to once this function has returned.
  standin::SetTraceLevels("none");
  standin::SetTraceRecordSink(nullptr, nullptr);
  if (!loaded) return Fail(session.error());
  int32_t status = session.status();
  const Reading& reading = session.reading;

  std::string meaning;
  // Tested in this order because the last case reads the status as an errno value, which holds
  // only once success, a parse error and the module's own no-storage status are ruled out.
  if (status == 0) {
    meaning = "loaded";
  } else if (reading.parseFailed) {
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(reading.error.code));
    meaning = std::string("not well-formed: ") + (text != nullptr ? text : "parser error");
  } else if (status == VEM_STATUS_NO_STORAGE) {
    meaning = "out of storage";
  } else {
    meaning = std::string("cannot be opened: ") + strerror(status);
  }

  std::set<std::string> names;
  // Each name once, however often it is defined, so `found` holds one root per name and the
  // registered count below counts names, not definitions.
  for (const ConfigThreshKey* root : reading.roots) names.insert(root->text());
  std::map<std::string, const AbstractConfigThresh*> found;  // what an agent asking for each name gets
  for (const std::string& name : names) {
    if (const AbstractConfigThresh* root = Lookup(name)) found[name] = root;
  }

  Findings findings;
  if (reading.parseFailed) {
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(reading.error.code));
    // A parse error belongs to no element, so it is added directly with the error's own source
    // line; it is the only finding of severity error.
    findings.all.push_back({reading.error.line, reading.error.column, "error", "parse",
                            text != nullptr ? text : "parser error", &reading.error.source});
  }
  FindInElements(reading, &findings);
  FindUnreachable(reading, &findings);
  FindDuplicates(reading, found, &findings);
  for (const std::unique_ptr<Situation>& s : session.situations) FindConversions(session, *s, &findings);
  // Stable, so findings at one place keep the order of the passes above: the reader's report,
  // unreachable elements, duplicates, conversions.
  std::stable_sort(findings.all.begin(), findings.all.end(), [](const Finding& a, const Finding& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  // A failed load outranks findings; with a good load, one warning is enough for kExitFindings.
  // Both formats return the same.
  int exitStatus = status != 0 ? kExitUnusable : findings.all.empty() ? kExitOk : kExitFindings;

  if (options.format == "json") {
    nlohmann::ordered_json report;
    report["file"] = options.file;
    report["status"] = status;
    report["meaning"] = meaning;
    report["trace"] = nlohmann::json::array();
    for (const auto& t : trace) report["trace"].push_back(t.second);
    report["agent_log"] = session.agentLog;
    report["situations"] = nlohmann::json::array();
    for (const auto& f : found) report["situations"].push_back(f.first);
    report["findings"] = nlohmann::json::array();
    // JSON carries every finding; the limit per kind holds for the text report only.
    for (const Finding& f : findings.all) {
      report["findings"].push_back(
          {{"line", f.line}, {"column", f.column}, {"severity", f.severity}, {"message", f.message}});
    }
    std::cout << report.dump(2) << "\n";
    return exitStatus;
  }

  std::cout << options.file << ": " << meaning << " (status " << status << ")\n";
  std::cout << "registered: " << found.size() << (found.size() == 1 ? " situation" : " situations");
  size_t shown = 0;
  for (const auto& f : found) {
    if (shown == kNamesShown) break;
    std::cout << (shown++ == 0 ? ": \"" : ", \"") << f.first << '"';
  }
  if (found.size() > shown) std::cout << " and " << Grouped(found.size() - shown) << " more";
  std::cout << "\n";
  std::map<std::string, size_t> perName;
  for (const auto& t : trace) {
    size_t n = ++perName[t.first];
    if (n <= kShownPerKind) std::cout << "trace: " << t.second << "\n";
  }
  for (const auto& n : perName) {
    if (n.second > kShownPerKind) {
      std::cout << "trace: ... and " << Grouped(n.second - kShownPerKind) << " more from " << n.first << "\n";
    }
  }
  for (const std::string& line : session.agentLog) std::cout << "agent log: " << line << "\n";
  std::map<std::string, size_t> total, printed;
  // Counted in full first: kinds interleave in file order, and the remainder of a kind is told
  // right after its fifth finding. Eight of one kind print five and then "... and 3 more like
  // this".
  for (const Finding& f : findings.all) ++total[f.kind];
  for (const Finding& f : findings.all) {
    size_t n = ++printed[f.kind];
    if (n > kShownPerKind) continue;
    std::cout << At(options.file, f.line, f.column) << ": " << f.severity << ": " << f.message << "\n";
    PrintSource(*f.source);
    if (n == kShownPerKind && total[f.kind] > kShownPerKind) {
      std::cout << "  ... and " << Grouped(total[f.kind] - kShownPerKind) << " more like this\n";
    }
  }
  return exitStatus;
}
