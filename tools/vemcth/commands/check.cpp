// vemcth check: loads a threshold file through the module and reports what the
// module said, what it registered, and what its reader saw that the module
// has no words for, each at its place in the file. Rules that belong to the
// host (which of two equal names its registry finds, what its agent answers
// for a key without a value) are said as the host's.
#include <ctype.h>
#include <expat.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>

#include "base/fail.h"
#include "base/shown.h"
#include "base/suggest.h"
#include "check/session.h"
#include "check/situations.h"
#include "commands/commands.h"
#include "escape.h"
#include "findings/baseline.h"
#include "findings/checks.h"
#include "findings/findings.h"
#include "nlohmann/json.hpp"
#include "sinks/located.h"
#include "trace_control.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

namespace {

// Findings of one kind shown before the rest are summarised.
const size_t kShownPerKind = 5;
// Names listed on the "registered" line before the rest are counted.
const size_t kNamesShown = 10;

std::vector<std::string> ElementNames() {
  std::vector<std::string> names;
  for (const char* const* name = vemcth::kElementNames; *name != nullptr; ++name) names.push_back(*name);
  return names;
}

// An attribute the reader did not take: given twice, misspelt, or meaningless here.
void FindIgnoredAttributes(const ElementSeen& e, Findings* findings) {
  static const std::vector<std::string> known = {vemcth::kNameAttribute, vemcth::kColumnAttribute,
                                                 vemcth::kValueAttribute};
  for (const ElementSeen::Attribute& seen : e.ignoredAttributes) {
    std::string attribute = seen.name;
    // At the attribute itself where the parser still held the tag, else at the element.
    Finding f = seen.source.known
                    ? Finding{seen.line, seen.column, &CheckOf("attribute/ignored"), "", Quoted(seen.source), &e}
                    : Finding{e.line, e.column, &CheckOf("attribute/ignored"), "", Quoted(e.source), &e};
    std::string suggestion = Suggest(attribute, known);
    bool taken = (ZOV_CaseCompare(attribute.c_str(), vemcth::kNameAttribute) == 0 && e.hasName) ||
                 (ZOV_CaseCompare(attribute.c_str(), vemcth::kColumnAttribute) == 0 && e.hasColumn) ||
                 (ZOV_CaseCompare(attribute.c_str(), vemcth::kValueAttribute) == 0 && e.hasValue);
    if (taken) {
      f.message = "attribute " + Shown(attribute) + "= is given more than once on " + Describe(e) + "; only one is read";
    } else if (!suggestion.empty() && ZOV_CaseCompare(suggestion.c_str(), attribute.c_str()) != 0) {
      f.check = &CheckOf("attribute/misspelt");
      f.message = "attribute " + Shown(attribute) + "= is not read; did you mean " + suggestion + "=?";
    } else {
      f.message = "attribute " + Shown(attribute) + "= means nothing on " + Describe(e) + " and is ignored";
    }
    findings->all.push_back(f);
  }
}

// What the reader's report of each element says.
void FindInElements(const Reading& reading, Findings* findings) {
  static const std::vector<std::string> names = ElementNames();
  for (const ElementSeen& e : reading.elements) {
    switch (e.fate) {
      case vemcth::Fate::kUnknown: {
        if (e.depth == 1) continue;  // the wrapper of several situations: any name will do
        std::string suggestion = Suggest(e.tag, names);
        if (!suggestion.empty()) {
          findings->Add(e, "element/misspelt", Describe(e) + " is not a threshold element and is ignored; did you mean <" +
                                             suggestion + ">?");
        } else {
          findings->Add(e, "element/unknown", Describe(e) + " is not a threshold element and is ignored");
        }
        continue;
      }
      case vemcth::Fate::kOutside:
        // Only the outermost: what lies inside it goes with it.
        if (e.outermost) findings->Add(e, "element/outside", Describe(e) + " outside every situation has no effect");
        FindIgnoredAttributes(e, findings);
        continue;
      case vemcth::Fate::kTooDeep:
        findings->Add(e, "element/too-deep",
                        Describe(e) + " lies below the deepest level the module keeps; it is ignored with its content");
        continue;
      case vemcth::Fate::kNoStorage:
        findings->Add(e, "load/storage", Describe(e) + " could not be stored (out of memory); it is ignored");
        continue;
      case vemcth::Fate::kInsideIgnored:
        continue;
      case vemcth::Fate::kNode:
        break;
    }
    FindIgnoredAttributes(e, findings);
    if (e.kind == vemcth::ElementKind::kSituation) {
      if (e.refused) {
        findings->Add(e, "load/storage", "situation \"" + Shown(e.text) + "\" could not be registered (out of memory); it is ignored");
      }
      if (e.nested) findings->Add(e, "situation/nested", "situation inside another situation: the enclosing situation is dropped");
      if (!e.hasName) findings->Add(e, "situation/unnamed", "situation has no name attribute; it is registered as \"" + Shown(e.text) + "\"");
      if (e.text.size() >= ZOV_SITUATION_NAME_SIZE) {
        findings->Add(e, "situation/long-name", "situation name of " + std::to_string(e.text.size()) +
                                            " bytes never matches: the host's situation record holds " +
                                            std::to_string(ZOV_SITUATION_NAME_SIZE - 1));
      }
      continue;
    }
    if (e.kind == vemcth::ElementKind::kKey || e.kind == vemcth::ElementKind::kDefault) {
      if (e.everyRow) {
        if (e.kind == vemcth::ElementKind::kKey || e.hasValue) {
          findings->Add(e, "key/every-row", Describe(e) + " without a column applies to every row");
        }
      } else if (!e.hasValue) {
        findings->Add(e, "key/no-value",
                       Describe(e) + " without a value is matched with no value: the stand-in agent matches no row "
                                     "(a host's agent decides)");
      }
    }
    if (e.hasColumn && e.columnAttribute.size() > e.keptColumn.size()) {
      findings->Add(e, "attribute/column-cut", "column \"" + Shown(e.columnAttribute) + "\" is cut to " + Shown(e.keptColumn));
    }
    if (e.textLength > 0) {
      findings->Add(e, "threshold/text-cut", "threshold text of " + std::to_string(e.textLength) + " characters is cut to " +
                                        std::to_string(e.keptLength));
    }
  }
}

// Whether the tree writes anything at all: without a threshold nothing is carried either.
bool HasThresholds(const ConfigThreshKey* root) {
  std::vector<const ConfigThreshKey*> keys{root};
  while (!keys.empty()) {
    const ConfigThreshKey* key = keys.back();
    keys.pop_back();
    for (const AbstractConfigThresh* child : key->children()) {
      if (dynamic_cast<const ConfigThreshPredicate*>(child) != nullptr) return true;
      if (auto* inner = dynamic_cast<const ConfigThreshKey*>(child)) keys.push_back(inner);
    }
  }
  return false;
}

// Text that reads as a pattern, a comparison or a negation, which a key's
// value never is. Only what exact values in the wild rarely hold counts, so
// that a process name such as [kworker/0:1], <defunct> or java? is no false
// alarm: a wildcard *, a regular expression's anchors (^..., ...$) or a
// character range ([0-9]), an operator before a number (<5, >=10, ==3), a
// leading =, ~ or != , and a negation (!root).
bool LooksLikePattern(const std::string& value) {
  if (value.empty()) return false;
  if (value.find('*') != std::string::npos || value[0] == '^' || value.back() == '$') return true;
  for (size_t open = value.find('['); open != std::string::npos; open = value.find('[', open + 1)) {
    size_t close = value.find(']', open);
    if (close == std::string::npos) break;
    for (size_t dash = value.find('-', open); dash != std::string::npos && dash < close; dash = value.find('-', dash + 1)) {
      if (dash > open + 1 && dash + 1 < close && isalnum(static_cast<unsigned char>(value[dash - 1])) &&
          isalnum(static_cast<unsigned char>(value[dash + 1]))) {
        return true;
      }
    }
  }
  if (value[0] == '=' || value[0] == '~' || value[0] == '!') return true;
  if (value[0] == '<' || value[0] == '>') {
    size_t at = value.size() > 1 && value[1] == '=' ? 2 : 1;
    while (at < value.size() && value[at] == ' ') ++at;
    return at < value.size() && (isdigit(static_cast<unsigned char>(value[at])) || value[at] == '-' || value[at] == '.');
  }
  return false;
}

// The compared columns a row that `key` applies to can go through it without
// writing, though it writes others: each keeps its threshold from the row before.
void FindColumnsCarried(const ElementSeen& e, const ConfigThreshKey* key,
                        const std::map<const ConfigThreshKey*, std::set<std::string>>& compared,
                        const std::string& described, Findings* findings) {
  const AbstractConfigThresh* root = key;
  while (root->parent() != nullptr) root = root->parent();
  auto columns = compared.find(static_cast<const ConfigThreshKey*>(root));
  if (columns == compared.end()) return;
  for (const std::string& column : columns->second) {
    if (!vemcth::FallsThroughFor(key, nullptr, column.c_str())) continue;
    findings->Add(e, "walk/carried", described + " writes no " + Shown(column) + " for the rows it takes: such a row "
                                     "keeps " + Shown(column) + " from the row before it, though other thresholds are "
                                     "written");
  }
}

// What the walk will do with each key and threshold, as its rules say: a key
// the walk can go through without writing (rows keep the previous row's
// thresholds), keys that never apply, values that never match or are not
// what they look like, a threshold given twice. With --situation, the first
// holds per compared column (`compared`, by tree): a key that writes some of
// them and not another lets a row keep that one from the row before it.
void FindInTrees(const Reading& reading, const vemcth::Registry& registry, const standin::TableAgent& agent,
                 const std::map<const ConfigThreshKey*, std::set<std::string>>& compared, Findings* findings) {
  for (const ConfigThreshKey* root : registry) {
    bool writes = HasThresholds(root);
    std::vector<const ConfigThreshKey*> keys{root};
    std::unordered_map<const ConfigThreshKey*, const ConfigThreshKey*> twins;  // of the keys met so far
    while (!keys.empty()) {
      const ConfigThreshKey* key = keys.back();
      keys.pop_back();
      const ElementSeen* e = reading.Of(key);
      twins.merge(vemcth::EarlierTwins(key));  // before its children, which are met after it
      bool hasKeys = false;
      for (const AbstractConfigThresh* child : key->children()) {
        if (auto* inner = dynamic_cast<const ConfigThreshKey*>(child)) {
          keys.push_back(inner);
          hasKeys = true;
        }
        auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(child);
        const ElementSeen* t = leaf != nullptr ? reading.Of(leaf) : nullptr;
        const std::string text = leaf != nullptr && leaf->text() != nullptr ? leaf->text() : "";
        if (t != nullptr && text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
          findings->Add(*t, "threshold/quoted", "threshold text " + Shown(text) + " keeps its quotes: its value is " +
                                                    std::to_string(text.size()) + " characters, quotes included, not " +
                                                    ShownBare(text.substr(1, text.size() - 2)));
        }
        if (t != nullptr && !t->hasColumn) {
          findings->Add(*t, "threshold/no-column", "<threshold> has no column: it sets no column any situation "
                                                   "compares, so it fails at every row");
        }
        if (t != nullptr && t->hasValue && leaf->text() != nullptr && t->value != leaf->text()) {
          findings->Add(*t, "threshold/value-and-content", "<threshold> has both value=\"" + Shown(t->value) + "\" and content \"" +
                                          Shown(leaf->text()) + "\": the content is used, value= is ignored");
        }
      }
      if (e == nullptr) continue;
      if (key->parent() == nullptr) {
        std::string name = key->text() != nullptr ? key->text() : "";
        if (!name.empty() && (isspace(static_cast<unsigned char>(name.front())) ||
                              isspace(static_cast<unsigned char>(name.back())))) {
          findings->Add(*e, "situation/blank-name", "situation name \"" + Shown(name) +
                                               "\" has blanks at its ends, which are part of the name: an agent's "
                                               "situation without them does not find it");
        }
        if (writes && hasKeys && vemcth::FallsThrough(key, nullptr)) {
          findings->Add(*e, "walk/carried", "situation \"" + Shown(name) +
                                            "\" has keys and no default: a row that no key matches keeps the "
                                            "thresholds written for the row before it");
        } else if (writes && hasKeys) {
          FindColumnsCarried(*e, key, compared, "situation \"" + Shown(name) + "\"", findings);
        }
        continue;
      }
      std::string value = key->text() != nullptr ? key->text() : "";
      auto twin = twins.find(key);
      if (twin != twins.end()) {
        const ElementSeen* first = reading.Of(twin->second);
        findings->Add(*e, "key/twin", Describe(*e) + " is never reached: the " + Describe(*e) + " at line " +
                                       std::to_string(first != nullptr ? first->line : 0) +
                                       " before it matches the same rows");
      } else if (const ConfigThreshKey* outer = vemcth::ContradictingAncestor(key)) {
        const ElementSeen* around = reading.Of(outer);
        findings->Add(*e, "key/contradiction", Describe(*e) + " " + Shown(key->column()) + "=\"" + Shown(value) +
                                                "\" never matches: it lies inside the key " + Shown(outer->column()) +
                                                "=\"" + Shown(outer->text()) + "\" at line " +
                                                std::to_string(around != nullptr ? around->line : 0) +
                                                ", and a row's column holds one value");
      }
      if (!key->AppliesToEveryRow() && !value.empty()) {
        if (isspace(static_cast<unsigned char>(value.front())) || isspace(static_cast<unsigned char>(value.back()))) {
          findings->Add(*e, "key/blank-value", "key value \"" + Shown(value) +
                                                "\" has blanks at its ends, and a key's value is compared as written "
                                                "(a threshold's text is trimmed, a key's value is not)");
        } else if (LooksLikePattern(value)) {
          findings->Add(*e, "key/pattern", "key value \"" + Shown(value) +
                                            "\" is compared exactly: the agent reads no wildcard or comparison in a "
                                            "key's value");
        }
        // The host's part: the stand-in agent converts a key's value to the column's type.
        int column = agent.FindColumn(key->column());
        if (column >= 0) {
          standin::ColumnType type = agent.columns()[static_cast<size_t>(column)].type;
          standin::Value parsed;
          if (standin::ParseValue(type, value.data(), value.size(), &parsed) != 0) {
            findings->Add(*e, "key/never-equal", "key value \"" + Shown(value) + "\" never matches: the stand-in agent "
                                                  "reads " + Shown(key->column()) + " as " +
                                                  standin::ColumnTypeName(type) + ", and \"" + Shown(value) +
                                                  "\" is no " + standin::ColumnTypeName(type) + " (a host's agent decides)");
          }
        }
      }
      if (writes && vemcth::FallsThrough(key, nullptr)) {
        findings->Add(*e, "walk/carried", key->children().empty()
                                          ? Describe(*e) + " holds no threshold: a row it matches keeps the thresholds "
                                                           "written for the row before it"
                                          : Describe(*e) + " has keys and no default: a row it matches but no key "
                                                           "inside it does keeps the thresholds written for the row "
                                                           "before it");
      } else if (writes) {
        FindColumnsCarried(*e, key, compared, Describe(*e), findings);
      }
    }
  }
}

// Siblings after an element at which the walk ends for every row.
void FindUnreachable(const Reading& reading, const vemcth::Registry& registry, Findings* findings) {
  for (const ConfigThreshKey* root : registry) {
    std::vector<const ConfigThreshKey*> keys{root};
    while (!keys.empty()) {
      const ConfigThreshKey* key = keys.back();
      keys.pop_back();
      const AbstractConfigThresh* end = vemcth::EndOfEveryWalk(key, nullptr);
      const ElementSeen* shadow = end != nullptr ? reading.Of(end) : nullptr;
      bool after = false;
      for (const AbstractConfigThresh* child : key->children()) {
        if (child == nullptr) continue;
        const ElementSeen* e = reading.Of(child);
        if (after && shadow != nullptr && e != nullptr) {
          findings->Add(*e, "walk/unreachable", Describe(*e) + " is never reached: the element at line " +
                                               std::to_string(shadow->line) + " before it applies to every row");
        }
        after = after || child == end;
        if (auto* inner = dynamic_cast<const ConfigThreshKey*>(child)) keys.push_back(inner);
      }
    }
  }
}

// The root the registry gives for `name`, through the module's lookup as an agent asks.
const AbstractConfigThresh* Lookup(const vemcth::Registry* registry, const std::string& name) {
  ZOV_Situation record{};
  snprintf(record.name, sizeof record.name, "%s", name.c_str());
  ZOV_Predicate* probe = new ZOV_Predicate;
  ZOV_Predicate* used = vemcth::GetPredicate(const_cast<vemcth::Registry*>(registry), &record, probe);
  auto* wrapper = dynamic_cast<ZOV_ConfigurablePredicate*>(used);
  const AbstractConfigThresh* root = wrapper != nullptr ? wrapper->root() : nullptr;
  delete used;
  return root;
}

// Names defined more than once: which one the host's registry finds is its own choice.
void FindDuplicates(const Reading& reading, const vemcth::Registry& registry,
                    const std::map<std::string, const AbstractConfigThresh*>& found, Findings* findings) {
  std::unordered_map<std::string, size_t> count;
  for (const ConfigThreshKey* root : registry) ++count[root->text()];
  for (const ConfigThreshKey* root : registry) {
    if (count[root->text()] < 2) continue;
    auto chosen = found.find(root->text());
    if (chosen == found.end() || chosen->second == root) continue;
    const ElementSeen* e = reading.Of(root);
    const ElementSeen* c = reading.Of(chosen->second);
    if (e == nullptr || c == nullptr) continue;
    findings->Add(*e, "situation/duplicate", "situation \"" + Shown(root->text()) +
                                       "\" is defined again; the stand-in host's registry finds the definition at line " +
                                       std::to_string(c->line));
  }
}

// Whether `leaf`'s conversion fails for the situation's predicate, and with what status.
int ConversionStatus(Session& session, const Situation& s, const ConfigThreshPredicate* leaf) {
  std::string text = leaf->text() != nullptr ? leaf->text() : "";
  std::string column = leaf->column();
  void* value = nullptr;
  short length = 0;
  int status = s.own->ZOV_Predicate::ConvertTextThres(&session.agent, &column[0], &text[0],
                                                       static_cast<int>(text.size()), &value, &length);
  free(value);
  return status;
}

// The lines of the siblings after `leaf` when the walk never reaches them
// because of it, as the walk's rule says.
std::string LinesAfter(const Situation& s, const ConfigThreshPredicate* leaf, const vemcth::Failing& failing) {
  auto* parent = dynamic_cast<const ConfigThreshKey*>(leaf->parent());
  if (parent == nullptr || vemcth::EndOfEveryWalk(parent, failing) != leaf) return "";
  std::vector<uint64_t> lines;
  bool after = false;
  for (const AbstractConfigThresh* child : parent->children()) {
    if (after && child != nullptr) lines.push_back(s.LineOf(child));
    after = after || child == leaf;
  }
  if (lines.empty()) return "";
  const size_t kListed = 5;
  std::string text;
  for (size_t i = 0; i < lines.size() && i < kListed; ++i) {
    text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
  }
  if (lines.size() > kListed) text += " and " + Grouped(lines.size() - kListed) + " more";
  return ", and the walk never reaches what follows it (line" + std::string(lines.size() > 1 ? "s " : " ") + text + ")";
}

// Converts each threshold of the situation's tree as its predicate will, and
// reports those that fail at every row, with what they make unreachable.
void FindConversions(Session& session, const Situation& s, Findings* findings) {
  std::unordered_map<const ConfigThreshPredicate*, int> statuses;
  for (const NodeView& view : s.views) {
    if (view.leaf != nullptr) statuses[view.leaf] = ConversionStatus(session, s, view.leaf);
  }
  vemcth::Failing failing = [&statuses](const ConfigThreshPredicate* leaf) {
    auto found = statuses.find(leaf);
    return found != statuses.end() && found->second != 0;
  };
  for (const NodeView& view : s.views) {
    // A threshold without a column is threshold/no-column's, whatever its conversion says.
    if (view.leaf == nullptr || view.element == nullptr || !view.element->hasColumn) continue;
    int status = statuses[view.leaf];
    std::string column = view.leaf->column();
    // Every comparison of the column takes the one value the threshold writes.
    std::vector<std::string> ofColumn;
    for (const standin::Comparison& c : s.compared()) {
      if (ZOV_CaseCompare(c.column.c_str(), column.c_str()) == 0) {
        ofColumn.push_back(c.column + " " + standin::OperatorText(c.op) + " " + Shown(view.leaf->text() != nullptr ? view.leaf->text() : ""));
      }
    }
    if (status == 0 && ofColumn.size() > 1) {
      std::string becomes;
      for (const std::string& c : ofColumn) becomes += (becomes.empty() ? "" : " AND ") + c;
      findings->Add(*view.element, "threshold/compared-twice",
                    "situation " + Shown(s.name) + " compares " + Shown(column) + " " + std::to_string(ofColumn.size()) +
                        " times, and this threshold is written into each: its condition becomes " + becomes);
    }
    if (status == standin::kStatusUnknownColumn) {
      findings->Add(*view.element, "threshold/not-compared",
                      "situation " + Shown(s.name) + " does not compare column " + Shown(column) +
                          "; this threshold fails at every row" + LinesAfter(s, view.leaf, failing));
    } else if (status != 0) {
      int index = session.agent.FindColumn(column.c_str());
      std::string type =
          index >= 0 ? standin::ColumnTypeName(session.agent.columns()[static_cast<size_t>(index)].type) : "?";
      std::string text = view.leaf->text() != nullptr ? view.leaf->text() : "";
      // check has no rows: an integer literal of --situation types the column
      // int, but rows that hold decimals would type it dec, and a decimal
      // threshold converts then. Said, so that the error is not taken as the rows'.
      standin::Value decimal;
      bool guessed = type == "int" && standin::ParseValue(standin::ColumnType::kDecimal, text.data(), text.size(),
                                                          &decimal) == 0;
      findings->Add(*view.element, "threshold/no-convert",
                      "threshold \"" + Shown(text) + "\" does not convert to " + Shown(column) + " (" + type +
                          (guessed ? ", as the integer --situation compares it with types it; rows of decimals "
                                     "would type it dec, and the threshold would convert"
                                   : "") +
                          "); it fails at every row" + (guessed ? " of integers" : "") +
                          LinesAfter(s, view.leaf, failing));
    }
  }
}

void KeepTrace(void* lines, const standin::TraceRecord& record) {
  if (record.kind != standin::TraceRecord::kMessage) return;
  char escaped[8192];
  standin::EscapeText(record.message, escaped, sizeof escaped);
  const TRC1_Descriptor* d = record.descriptor;
  const char* file = d->unit != nullptr && d->unit->fileName != nullptr ? d->unit->fileName : "?";
  static_cast<std::vector<std::pair<std::string, std::string>>*>(lines)->push_back(
      {d->name, std::string(file) + ":" + std::to_string(record.line) + " " + d->name + ": " + escaped});
}

void PrintSource(const Quoted& source) {
  if (!source.known) return;
  std::cout << "  " << source.text << "\n  ";
  for (size_t i = 0; i < source.caret && i < source.text.size(); ++i) std::cout << (source.text[i] == '\t' ? '\t' : ' ');
  std::cout << "^\n";
}

// What checking one file found: the report the table and JSON sinks format.
struct CheckReport {
  std::string file;
  int32_t status;
  std::string meaning;
  std::vector<std::pair<std::string, std::string>> trace;  // the module's error-level messages: trace name, line
  std::vector<std::string> agentLog;
  std::vector<std::string> situations;  // registered, by name
  std::vector<Finding> findings;        // by place
  size_t silenced = 0;                  // findings a silence holds
  bool unread = false;                  // not opened, or its reading failed: no finding says why
};

void CheckJson(const CheckReport& r, bool withTrace) {
  nlohmann::ordered_json report;
  report["file"] = r.file;
  report["status"] = r.status;
  report["meaning"] = r.meaning;
  if (withTrace) {
    report["trace"] = nlohmann::json::array();
    for (const auto& t : r.trace) report["trace"].push_back(t.second);
  }
  report["agent_log"] = r.agentLog;
  report["situations"] = nlohmann::json::array();
  for (const std::string& name : r.situations) report["situations"].push_back(name);
  report["findings"] = nlohmann::json::array();
  for (const Finding& f : r.findings) {
    report["findings"].push_back({{"line", f.line},
                                  {"column", f.column},
                                  {"severity", f.check->severity},
                                  {"check", f.check->id},
                                  {"message", f.message}});
  }
  std::cout << Dumped(report) << "\n";  // one line per file, as every command's JSON
}

// Each kind of finding and trace message is shown kShownPerKind times, then counted.
void CheckTable(const CheckReport& r, bool withTrace) {
  std::cout << Shown(r.file) << ": " << r.meaning << " (status " << r.status << ")\n";
  std::cout << "registered: " << r.situations.size() << (r.situations.size() == 1 ? " situation" : " situations");
  size_t shown = 0;
  for (const std::string& name : r.situations) {
    if (shown == kNamesShown) break;
    std::cout << (shown++ == 0 ? ": \"" : ", \"") << Shown(name) << '"';
  }
  if (r.situations.size() > shown) std::cout << " and " << Grouped(r.situations.size() - shown) << " more";
  std::cout << "\n";
  std::map<std::string, size_t> perName;
  for (const auto& t : r.trace) {
    size_t n = ++perName[t.first];
    if (n <= kShownPerKind && withTrace) std::cout << "trace: " << t.second << "\n";
  }
  for (const auto& n : perName) {
    if (n.second > kShownPerKind && withTrace) {
      std::cout << "trace: ... and " << Grouped(n.second - kShownPerKind) << " more from " << n.first << "\n";
    }
  }
  for (const std::string& line : r.agentLog) std::cout << "agent log: " << line << "\n";
  std::map<std::string, size_t> total, printed;
  for (const Finding& f : r.findings) ++total[f.check->id];
  for (const Finding& f : r.findings) {
    size_t n = ++printed[f.check->id];
    if (n > kShownPerKind) continue;
    std::cout << LocatedLine({r.file, f.line, f.column, f.check, f.message, ""}, true) << "\n";
    PrintSource(f.source);
    if (n == kShownPerKind && total[f.check->id] > kShownPerKind) {
      std::cout << "  ... and " << Grouped(total[f.check->id] - kShownPerKind) << " more like this\n";
    }
  }
}

// What check found over all its files, for the table's last line: "checked 2
// files (1 did not load): 1 error, 3 warnings, 1 silenced".
struct CheckTotals {
  size_t files = 0, unloaded = 0, refused = 0, errors = 0, warnings = 0, silenced = 0;
  bool baselined = false;
  size_t accepted = 0;  // findings the baseline holds

  void Add(const CheckReport& r) {
    if (r.file.empty()) ++refused;  // refused before loading: said on standard error, not in the table
    if (r.file.empty() || r.status != 0) ++unloaded;
    for (const Finding& f : r.findings) ++(strcmp(f.check->severity, "error") == 0 ? errors : warnings);
    silenced += r.silenced;
  }
  std::string Line() const {
    auto counted = [](size_t n, const char* one, const char* many) { return Grouped(n) + " " + (n == 1 ? one : many); };
    return "checked " + counted(files, "file", "files") + (unloaded > 0 ? " (" + Grouped(unloaded) + " did not load)" : "") +
           ": " + counted(errors, "error", "errors") + ", " + counted(warnings, "warning", "warnings") + ", " +
           Grouped(silenced) + " silenced" + (baselined ? ", " + Grouped(accepted) + " in the baseline" : "");
  }
};

// The report's findings as CI's sinks and the baseline take them.
std::vector<Located> LocatedFindings(const std::vector<CheckReport>& reports) {
  std::vector<Located> all;
  for (const CheckReport& r : reports) {
    if (r.file.empty()) continue;
    for (const Finding& f : r.findings) all.push_back({r.file, f.line, f.column, f.check, f.message, f.source.text});
  }
  return all;
}

// A checked file's exit status: 2 when it did not load, 1 for findings that fail the run, else 0.
int ExitOf(const CheckReport& report, const CheckOptions& options) {
  if (report.status != 0) return kExitUnusable;
  for (const Finding& f : report.findings) {
    if (options.failOn == "warning" || strcmp(f.check->severity, "error") == 0) return kExitFindings;
  }
  return kExitOk;
}

// Checks one file, loaded into a registry of its own, into *report; one that
// cannot be loaded at all is said so, and leaves report->file empty.
void CheckOne(const std::string& file, const std::vector<SituationArgument>& arguments, CheckReport* out) {
  Session session;
  for (const SituationArgument& s : arguments) AddConditionColumns(s.condition, &session.agent);
  Needs needs;
  needs.situations = arguments;
  needs.thresholds = file;
  needs.anyLoad = true;
  std::vector<std::pair<std::string, std::string>> trace;  // trace name, line
  standin::SetTraceRecordSink(KeepTrace, &trace);
  standin::SetTraceLevels("error");
  bool loaded = session.Prepare(needs);
  standin::SetTraceLevels("none");
  standin::SetTraceRecordSink(nullptr, nullptr);
  if (!loaded) {
    Fail(session.error());
    return;
  }
  int32_t status = session.status();
  Reading& reading = session.reading;
  std::string parseError = reading.parseFailed ? ParseErrorText(&reading.error) : "";

  std::string meaning = session.loaded().Meaning();

  const vemcth::Registry& registry = *session.registry();
  std::set<std::string> names;
  for (const ConfigThreshKey* root : registry) names.insert(root->text());
  std::map<std::string, const AbstractConfigThresh*> found;  // what an agent asking for each name gets
  for (const std::string& name : names) {
    if (const AbstractConfigThresh* root = Lookup(&registry, name)) found[name] = root;
  }

  Findings findings;
  if (reading.parseFailed) {
    findings.At(reading.error.line, reading.error.column, "file/malformed", parseError, reading.error.source);
  }
  FindInElements(reading, &findings);
  FindUnreachable(reading, registry, &findings);
  FindDuplicates(reading, registry, found, &findings);
  std::map<const ConfigThreshKey*, std::set<std::string>> compared;  // by tree, with --situation
  for (const std::unique_ptr<Situation>& s : session.situations) {
    if (s->root == nullptr) continue;
    for (const standin::Comparison& c : s->compared()) {
      // One column, however the condition spells it: the agent finds columns ignoring case.
      std::set<std::string>& columns = compared[s->root];
      bool known = false;
      for (const std::string& column : columns) known = known || ZOV_CaseCompare(column.c_str(), c.column.c_str()) == 0;
      if (!known) columns.insert(c.column);
    }
  }
  FindInTrees(reading, registry, session.agent, compared, &findings);
  if (status == 0 && registry.size() == 0) {
    findings.At(0, 0, "file/empty", "the file defines no situation: the agent wraps no predicate", SourceLine());
  }
  std::vector<std::string> registered(names.begin(), names.end());
  for (const std::unique_ptr<Situation>& s : session.situations) {
    if (s->root != nullptr || status != 0) continue;
    std::string suggestion = Suggest(s->name, registered);
    findings.At(0, 0, "situation/absent",
                "situation \"" + s->name + "\" of --situation is not in the file" +
                    (suggestion.empty() ? "" : "; did you mean \"" + suggestion + "\"?"),
                SourceLine());
    findings.all.back().situation = s->name;
  }
  for (const std::unique_ptr<Situation>& s : session.situations) FindConversions(session, *s, &findings);
  Scope scope;
  scope.file = true;
  scope.situations = !arguments.empty();
  size_t silenced = ApplySilences(reading, Today(), scope, &findings);
  std::stable_sort(findings.all.begin(), findings.all.end(), [](const Finding& a, const Finding& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  for (Finding& f : findings.all) f.element = nullptr;  // the reading ends with this session; the report goes on
  *out = CheckReport{file, status, meaning, std::move(trace), session.agentLog, {}, std::move(findings.all), silenced};
  for (const auto& f : found) out->situations.push_back(f.first);
  LoadStatus::Kind kind = session.loaded().kind();
  out->unread = kind == LoadStatus::kNotOpened || kind == LoadStatus::kReadFailed;
}

}  // namespace

int CheckCommand(const CheckOptions& options) {
  if (options.listChecks) {
    for (const Check& check : Checks()) {
      std::cout << check.id << " (" << check.severity << ")\n  finds:   " << check.finds << "\n  matters: "
                << check.matters << "\n  mend:    " << check.mend << "\n";
    }
    return kExitOk;
  }
  if (options.files.empty()) return Fail("check needs FILE (see --help)");
  if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
    return Fail("- (standard input) can be given once: it is read once");
  }
  std::vector<SituationArgument> situations;
  std::string error;
  if (!ParseSituations(options.situations, &situations, &error)) return Fail(error);
  // Every file is checked first: a --situation is absent only where no file of
  // them defines it (a fleet's files each define some of its situations).
  std::vector<CheckReport> reports(options.files.size());
  std::set<std::string> defined;
  for (size_t i = 0; i < options.files.size(); ++i) {
    CheckOne(options.files[i], situations, &reports[i]);
    defined.insert(reports[i].situations.begin(), reports[i].situations.end());
  }
  for (CheckReport& report : reports) {
    report.findings.erase(std::remove_if(report.findings.begin(), report.findings.end(), [&](const Finding& f) {
                            return !f.situation.empty() && defined.count(f.situation) != 0;
                          }),
                          report.findings.end());
  }
  if (!options.writeBaseline.empty()) {
    if (!WriteBaseline(options.writeBaseline, LocatedFindings(reports), &error)) return Fail(error);
    size_t count = 0;
    for (const CheckReport& report : reports) count += report.findings.size();
    Note("recorded " + Grouped(count) + (count == 1 ? " finding" : " findings") + " in " + Shown(options.writeBaseline));
    int unusable = kExitOk;
    for (const CheckReport& report : reports) {
      if (report.file.empty() || report.status != 0) unusable = kExitUnusable;
    }
    return unusable;
  }
  // The exit is the worst of the files as they are reported.
  int worst = kExitOk;
  CheckTotals totals;
  totals.files = options.files.size();
  if (!options.baseline.empty()) {
    Baseline baseline;
    if (!baseline.Read(options.baseline, &error)) return Fail(error);
    std::vector<std::string> prints = FingerprintsOf(LocatedFindings(reports));
    size_t at = 0;
    for (CheckReport& report : reports) {
      std::vector<Finding> kept;
      for (Finding& f : report.findings) {
        if (!baseline.Accepts(prints[at++])) kept.push_back(std::move(f));
      }
      report.findings = std::move(kept);
    }
    totals.baselined = true;
    totals.accepted = baseline.accepted();
    std::vector<BaselineEntry> stale = baseline.Stale();
    if (!stale.empty()) {
      std::string named;
      for (size_t i = 0; i < stale.size() && i < kNamesShown; ++i) {
        named += (i == 0 ? "" : "; ") + stale[i].check + " in " + Shown(stale[i].file);
      }
      if (stale.size() > kNamesShown) named += "; and " + Grouped(stale.size() - kNamesShown) + " more";
      Note(Shown(options.baseline) + ": " + Grouped(stale.size()) +
           (stale.size() == 1 ? " entry matches" : " entries match") + " no finding any more (" + named +
           "): --write-baseline records the findings as they are now");
    }
  }
  for (CheckReport& report : reports) {
    worst = std::max(worst, report.file.empty() ? kExitUnusable : ExitOf(report, options));
    // A file that could not be read is a failure of the run: the table says
    // it in its own line; every other format has it said on standard error too.
    if (report.unread) {
      std::string failure = report.file + ": " + report.meaning;
      if (options.format == Format::kTable) {
        KeepFailure(failure);
      } else {
        Fail(failure);
      }
    }
    totals.Add(report);
  }
  std::vector<CheckReport> loaded;
  for (CheckReport& report : reports) {
    if (report.file.empty()) continue;
    if (options.format == Format::kJson) {
      CheckJson(report, options.trace);
    } else if (options.format == Format::kTable) {
      CheckTable(report, options.trace);
    } else {
      loaded.push_back(std::move(report));
    }
  }
  if (IsLocatedFormat(options.format)) WriteLocated(options.format, LocatedFindings(loaded));
  // A run that reported no file (each refused, and said so) stays one line on standard error.
  if (options.format == Format::kTable && totals.refused < totals.files) std::cout << totals.Line() << "\n";
  return worst;
}
