/*
 * Turns what the reader recorded about a threshold file, and what the walk's rules say about the
 * trees built from it, into findings. One pass goes over the elements as read, and others go over
 * each registered tree with a stack of keys, asking the vemcth rule functions whether a row can
 * fall through, is shadowed or can never match. The last converts a situation's thresholds through
 * its own predicate and so needs a session. The finders share no state but the Findings they
 * append to; a tree node leads back to its source line through Reading::Of, and a node without a
 * record gets no finding.
 */
#include "findings/finders.h"

#include <ctype.h>
#include <expat.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "base/fail.h"
#include "base/shown.h"
#include "base/suggest.h"
#include "escape.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

namespace {

// kElementNames ends with a null pointer, which stops the loop; the names are copied into a vector
// because Suggest is given a list.
std::vector<std::string> ElementNames() {
  std::vector<std::string> names;
  for (const char* const* name = vemcth::kElementNames; *name != nullptr; ++name) names.push_back(*name);
  return names;
}

// An attribute the reader did not take: given twice, misspelt, or meaningless here.
void FindIgnoredAttributes(const ElementSeen& e, Findings* findings) {
  // Only these three names are offered as suggestions, and they are the same three that the test
  // for a repeated attribute goes through.
  static const std::vector<std::string> known = {vemcth::kNameAttribute, vemcth::kColumnAttribute,
                                                 vemcth::kValueAttribute};
  for (const ElementSeen::Attribute& seen : e.rare().ignoredAttributes) {
    std::string attribute = seen.name;
    // At the attribute itself where the parser still held the tag, else at the element.
    Finding f = seen.source.known
                    ? Finding{seen.line, seen.column, &CheckOf("attribute/ignored"), "", Quoted(seen.source), &e}
                    : Finding{e.line, e.column, &CheckOf("attribute/ignored"), "", Quoted(e.source), &e};
    std::string suggestion = Suggest(attribute, known);
    // A known name whose value the element already holds must be a repeat: a second value= on an
    // element with hasValue set. The same name with the flag unset was not taken for another
    // reason and falls to the last branch.
    bool taken = (ZOV_CaseCompare(attribute.c_str(), vemcth::kNameAttribute) == 0 && e.hasName) ||
                 (ZOV_CaseCompare(attribute.c_str(), vemcth::kColumnAttribute) == 0 && e.hasColumn) ||
                 (ZOV_CaseCompare(attribute.c_str(), vemcth::kValueAttribute) == 0 && e.hasValue);
    if (taken) {
      f.message = "attribute " + Shown(attribute) + "= is given more than once on " + Describe(e) + "; only one is read";
    } else if (!suggestion.empty() && ZOV_CaseCompare(suggestion.c_str(), attribute.c_str()) != 0) {
      // Reached only when the suggestion differs from what was written. A correctly spelt name is
      // its own best suggestion, and "did you mean" the same word would help nobody.
      f.check = &CheckOf("attribute/misspelt");
      f.message = "attribute " + Shown(attribute) + "= is not read; did you mean " + suggestion + "=?";
    } else {
      f.message = "attribute " + Shown(attribute) + "= means nothing on " + Describe(e) + " and is ignored";
    }
    // Pushed directly and not through Add, because the place may be the attribute's own and not
    // the element's.
    findings->all.push_back(f);
  }
}

}  // namespace

// The fate is settled first: every case but kNode ends the element's turn, so the checks below the
// switch see only elements that became part of a tree. Elements outside a situation still have
// their attributes checked.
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
        // Runs for inner elements too, not just the outermost one, since a stray attribute is a
        // matter of its own tag.
        FindIgnoredAttributes(e, findings);
        continue;
      case vemcth::Fate::kTooDeep:
        findings->Add(e, "element/too-deep",
                        Describe(e) + " lies below the deepest level the module keeps; it is ignored with its content");
        continue;
      case vemcth::Fate::kNoStorage:
        findings->Add(e, "load/storage", Describe(e) + " could not be stored (out of memory); it is ignored");
        continue;
      // Silent on purpose of the fate: the content of an ignored element adds no finding of its
      // own.
      case vemcth::Fate::kInsideIgnored:
        continue;
      case vemcth::Fate::kNode:
        break;
    }
    FindIgnoredAttributes(e, findings);
    if (e.kind == vemcth::ElementKind::kSituation) {
      // These tests are independent, so one situation can have several of these findings at once.
      if (e.refused) {
        findings->Add(e, "load/storage", "situation \"" + Shown(e.text) + "\" could not be registered (out of memory); it is ignored");
      }
      if (e.nested) findings->Add(e, "situation/nested", "situation inside another situation: the enclosing situation is dropped");
      if (!e.hasName) findings->Add(e, "situation/unnamed", "situation has no name attribute; it is registered as \"" + Shown(e.text) + "\"");
      // The record's size includes the terminating zero, hence >= and the "- 1" in the message: if
      // the size were 32, a name of 31 bytes would fit and one of 32 would not.
      if (e.text.size() >= ZOV_SITUATION_NAME_SIZE) {
        findings->Add(e, "situation/long-name", "situation name of " + std::to_string(e.text.size()) +
                                            " bytes never matches: the host's situation record holds " +
                                            std::to_string(ZOV_SITUATION_NAME_SIZE - 1));
      }
      // A situation is done here; the column, value and text checks below are for the elements
      // inside it.
      continue;
    }
    if (e.kind == vemcth::ElementKind::kKey || e.kind == vemcth::ElementKind::kDefault) {
      if (e.everyRow) {
        // A default with neither column nor value is the ordinary form and is left alone. A key
        // without a column is reported, and so is a default that has a value, because that value
        // is then compared with nothing.
        if (e.kind == vemcth::ElementKind::kKey || e.hasValue) {
          findings->Add(e, "key/every-row", Describe(e) + " without a column applies to every row");
        }
      } else if (!e.hasValue) {
        findings->Add(e, "key/no-value",
                       Describe(e) + " without a value is matched with no value: the stand-in agent matches no row "
                                     "(a host's agent decides)");
      }
    }
    // The reader keeps both the attribute as written and the column as stored; a shorter stored
    // one means that the end was lost, and rows are matched by what was kept.
    if (e.hasColumn && e.columnAttribute.size() > e.keptColumn.size()) {
      findings->Add(e, "attribute/column-cut", "column \"" + Shown(e.columnAttribute) + "\" is cut to " + Shown(e.keptColumn));
    }
    // textLength is zero unless the text was cut, so it serves as the flag as well as the number
    // to report.
    if (e.rare().textLength > 0) {
      findings->Add(e, "threshold/text-cut", "threshold text of " + std::to_string(e.rare().textLength) +
                                                 " characters is cut to " + std::to_string(e.rare().keptLength));
    }
  }
}

namespace {

// Whether the tree writes anything at all: without a threshold nothing is carried either.
bool HasThresholds(const ConfigThreshKey* root) {
  // An explicit stack replaces recursion, and the search stops at the first threshold found at any
  // depth. A null child passes both casts as null and is skipped.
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
  // The tests below read the first and last characters, which an empty value does not have.
  if (value.empty()) return false;
  if (value.find('*') != std::string::npos || value[0] == '^' || value.back() == '$') return true;
  // Tries each opening bracket in turn. For [0-9] the bracket is at 0, the dash at 2 and the
  // closing one at 4, with 0 and 9 on either side, so it counts as a range; [kworker/0:1] has no
  // dash and does not.
  for (size_t open = value.find('['); open != std::string::npos; open = value.find('[', open + 1)) {
    size_t close = value.find(']', open);
    // If no bracket closes this one, none closes a later one either, so the search can end.
    if (close == std::string::npos) break;
    for (size_t dash = value.find('-', open); dash != std::string::npos && dash < close; dash = value.find('-', dash + 1)) {
      // The dash needs a character on each side within the brackets, so [-a] and [a-] are no
      // ranges. The casts matter: isalnum is undefined for a negative char.
      if (dash > open + 1 && dash + 1 < close && isalnum(static_cast<unsigned char>(value[dash - 1])) &&
          isalnum(static_cast<unsigned char>(value[dash + 1]))) {
        return true;
      }
    }
  }
  if (value[0] == '=' || value[0] == '~' || value[0] == '!') return true;
  if (value[0] == '<' || value[0] == '>') {
    // Skips the operator and then blanks, so that >=10 is judged by its 1 and "< -5" by its minus
    // sign. <defunct> is judged by its d and passes as a plain value, as does a lone < with
    // nothing after it.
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
  // The compared columns are kept by tree, so the climb to the root finds the entry for this key.
  // The cast relies on the topmost node being a key.
  const AbstractConfigThresh* root = key;
  while (root->parent() != nullptr) root = root->parent();
  auto columns = compared.find(static_cast<const ConfigThreshKey*>(root));
  // No entry means that no situation's compared columns are known for this tree, and nothing can
  // be said per column.
  if (columns == compared.end()) return;
  for (const std::string& column : columns->second) {
    // Tests one column at a time. The callers come here only when the key as a whole does not fall
    // through, so each finding is about a row that has something written, but not this column.
    if (!vemcth::FallsThroughFor(key, nullptr, column.c_str())) continue;
    findings->Add(e, "walk/carried", described + " writes no " + Shown(column) + " for the rows it takes: such a row "
                                     "keeps " + Shown(column) + " from the row before it, though other thresholds are "
                                     "written");
  }
}

}  // namespace

// Visits every key of every tree. For each one the thresholds directly in it are checked first,
// then the key itself: a root by the rules for a situation's name, any other key by the rules for
// its value and its place.
void FindInTrees(const Reading& reading, const vemcth::Registry& registry, const standin::TableAgent& agent,
                 const std::map<const ConfigThreshKey*, std::set<std::string>>& compared, Findings* findings) {
  for (const ConfigThreshKey* root : registry) {
    // Found once per tree, as it guards each walk/carried finding below: in a tree without
    // thresholds there are none that a row could keep.
    bool writes = HasThresholds(root);
    std::vector<const ConfigThreshKey*> keys{root};
    std::unordered_map<const ConfigThreshKey*, const ConfigThreshKey*> twins;  // of the keys met so far
    while (!keys.empty()) {
      const ConfigThreshKey* key = keys.back();
      keys.pop_back();
      const ElementSeen* e = reading.Of(key);
      // merge leaves a key already in the map as it is, so an earlier answer is never replaced.
      twins.merge(vemcth::EarlierTwins(key));  // before its children, which are met after it
      bool hasKeys = false;
      for (const AbstractConfigThresh* child : key->children()) {
        if (auto* inner = dynamic_cast<const ConfigThreshKey*>(child)) {
          keys.push_back(inner);
          hasKeys = true;
        }
        auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(child);
        const ElementSeen* t = leaf != nullptr ? reading.Of(leaf) : nullptr;
        // Empty both for a child that is no threshold and for a threshold without text, so the
        // quote test below needs no further null check.
        const std::string text = leaf != nullptr && leaf->text() != nullptr ? leaf->text() : "";
        // Two characters are the least, or a lone quote would count as both its opening and its
        // closing one. The text "90" with its quotes is reported as 4 characters, not 90.
        if (t != nullptr && text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
          findings->Add(*t, "threshold/quoted", "threshold text " + Shown(text) + " keeps its quotes: its value is " +
                                                    std::to_string(text.size()) + " characters, quotes included, not " +
                                                    ShownBare(text.substr(1, text.size() - 2)));
        }
        if (t != nullptr && !t->hasColumn) {
          findings->Add(*t, "threshold/no-column", "<threshold> has no column: it sets no column any situation "
                                                   "compares, so it fails at every row");
        }
        // Differing strings show that the content won over value=. When both say the same the
        // result is the same either way, and nothing is reported.
        if (t != nullptr && t->hasValue && leaf->text() != nullptr && t->value != leaf->text()) {
          findings->Add(*t, "threshold/value-and-content", "<threshold> has both value=\"" + Shown(t->value) + "\" and content \"" +
                                          Shown(leaf->text()) + "\": the content is used, value= is ignored");
        }
      }
      // Comes after the loop over the children, so that keys below one without a record are still
      // on the stack and get their turn.
      if (e == nullptr) continue;
      // A key without a parent is a situation's root. Its text is the situation's name, not a
      // value to match.
      if (key->parent() == nullptr) {
        std::string name = key->text() != nullptr ? key->text() : "";
        // The empty test comes first because front() and back() need at least one character.
        if (!name.empty() && (isspace(static_cast<unsigned char>(name.front())) ||
                              isspace(static_cast<unsigned char>(name.back())))) {
          findings->Add(*e, "situation/blank-name", "situation name \"" + Shown(name) +
                                               "\" has blanks at its ends, which are part of the name: an agent's "
                                               "situation without them does not find it");
        }
        // Asks about the whole row first: if a row can pass without anything being written, that
        // covers each column, and the finer test per column is made only when this one is false.
        if (writes && hasKeys && vemcth::FallsThrough(key, nullptr)) {
          findings->Add(*e, "walk/carried", "situation \"" + Shown(name) +
                                            "\" has keys and no default: a row that no key matches keeps the "
                                            "thresholds written for the row before it");
        } else if (writes && hasKeys) {
          FindColumnsCarried(*e, key, compared, "situation \"" + Shown(name) + "\"", findings);
        }
        // The rules below compare a key with its siblings and ancestors, which a root does not
        // have.
        continue;
      }
      std::string value = key->text() != nullptr ? key->text() : "";
      auto twin = twins.find(key);
      // A twin is reported in preference to a contradiction, so a key that is both gets one
      // finding about why it is never reached.
      if (twin != twins.end()) {
        const ElementSeen* first = reading.Of(twin->second);
        // The line is given as 0 when the earlier key has no record. The key's own description
        // stands for both, since the two match the same rows.
        findings->Add(*e, "key/twin", Describe(*e) + " is never reached: the " + Describe(*e) + " at line " +
                                       std::to_string(first != nullptr ? first->line : 0) +
                                       " before it matches the same rows");
      } else if (const ConfigThreshKey* outer = vemcth::ContradictingAncestor(key)) {
        // For example, host="b" inside host="a": the outer key lets in only rows whose host is a,
        // so the inner one can match none of them.
        const ElementSeen* around = reading.Of(outer);
        findings->Add(*e, "key/contradiction", Describe(*e) + " " + Shown(key->column()) + "=\"" + Shown(value) +
                                                "\" never matches: it lies inside the key " + Shown(outer->column()) +
                                                "=\"" + Shown(outer->text()) + "\" at line " +
                                                std::to_string(around != nullptr ? around->line : 0) +
                                                ", and a row's column holds one value");
      }
      // The value of a key that applies to every row is not compared, so its spelling does not
      // matter.
      if (!key->AppliesToEveryRow() && !value.empty()) {
        // Blanks are tested before patterns, so a value such as " *" is reported for its blanks
        // alone.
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
        // A negative index means that the agent does not know the column, so there is no type to
        // hold the value against. This test is separate from the ones above, so a value like <5 on
        // a numeric column can have both findings.
        if (column >= 0) {
          standin::ColumnType type = agent.columns()[static_cast<size_t>(column)].type;
          if (!standin::Converts(type, value.data(), value.size())) {
            findings->Add(*e, "key/never-equal", "key value \"" + Shown(value) + "\" never matches: the stand-in agent "
                                                  "reads " + Shown(key->column()) + " as " +
                                                  standin::ColumnTypeName(type) + ", and \"" + Shown(value) +
                                                  "\" is no " + standin::ColumnTypeName(type) + " (a host's agent decides)");
          }
        }
      }
      // The same two steps as for a root, but a key without children is reported as well: it takes
      // its row and writes nothing. The message depends on which of the two it is.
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

// Looks only at the order of siblings: in each key it finds the child at which every walk ends and
// reports the children that follow it. Keys that are themselves shadowed are still searched, so a
// shadowed key's own children are judged among themselves.
void FindUnreachable(const Reading& reading, const vemcth::Registry& registry, Findings* findings) {
  for (const ConfigThreshKey* root : registry) {
    std::vector<const ConfigThreshKey*> keys{root};
    while (!keys.empty()) {
      const ConfigThreshKey* key = keys.back();
      keys.pop_back();
      // Passing no failing test limits this to what the tree's shape alone decides. Thresholds
      // that end the walk because their text does not convert are dealt with by FindConversions,
      // through LinesAfter.
      const AbstractConfigThresh* end = vemcth::EndOfEveryWalk(key, nullptr);
      const ElementSeen* shadow = end != nullptr ? reading.Of(end) : nullptr;
      bool after = false;
      for (const AbstractConfigThresh* child : key->children()) {
        if (child == nullptr) continue;
        const ElementSeen* e = reading.Of(child);
        // With no such child, or one without a record, shadow is null and nothing is reported,
        // though the loop goes on to collect the inner keys.
        if (after && shadow != nullptr && e != nullptr) {
          findings->Add(*e, "walk/unreachable", Describe(*e) + " is never reached: the element at line " +
                                               std::to_string(shadow->line) + " before it applies to every row");
        }
        // Set after the test above, so the ending child is not reported itself: of the children A,
        // B, C with B ending every walk, only C is.
        after = after || child == end;
        if (auto* inner = dynamic_cast<const ConfigThreshKey*>(child)) keys.push_back(inner);
      }
    }
  }
}

// Asks the question the way a host would, with a situation record and a new predicate, then reads
// the tree's root from the predicate that comes back. The result is null when that is not a
// configurable predicate.
const AbstractConfigThresh* Lookup(const vemcth::Registry* registry, const std::string& name) {
  // Zeroed first, so that every field but the name has a defined value when the module reads the
  // record.
  ZOV_Situation record{};
  // Cuts a name that is too long and always ends it with a zero, so the lookup sees what the
  // fixed-size record can hold.
  snprintf(record.name, sizeof record.name, "%s", name.c_str());
  ZOV_Predicate* probe = new ZOV_Predicate;
  ZOV_Predicate* used = vemcth::GetPredicate(const_cast<vemcth::Registry*>(registry), &record, probe);
  auto* wrapper = dynamic_cast<ZOV_ConfigurablePredicate*>(used);
  const AbstractConfigThresh* root = wrapper != nullptr ? wrapper->root() : nullptr;
  // Only the returned predicate is deleted, which relies on GetPredicate either returning the
  // probe or taking it over. The root was read beforehand and must belong to the registry's tree,
  // not to the wrapper.
  delete used;
  return root;
}

// Leaves the choice between equal names to the lookup results in `found` and reports every other
// root of that name. With three definitions there are two findings, both pointing to the line of
// the chosen one.
void FindDuplicates(const Reading& reading, const vemcth::Registry& registry,
                    const std::map<std::string, const AbstractConfigThresh*>& found, Findings* findings) {
  std::unordered_map<std::string, size_t> count;
  // The counts must be complete before the second loop, or the first definition of a name would
  // look unique.
  for (const ConfigThreshKey* root : registry) ++count[root->text()];
  for (const ConfigThreshKey* root : registry) {
    if (count[root->text()] < 2) continue;
    auto chosen = found.find(root->text());
    // Passes over the chosen definition, and over a name with no lookup result, as there is then
    // no definition to point to.
    if (chosen == found.end() || chosen->second == root) continue;
    const ElementSeen* e = reading.Of(root);
    const ElementSeen* c = reading.Of(chosen->second);
    // Both records are needed: one places the finding, the other gives the line in its message.
    if (e == nullptr || c == nullptr) continue;
    findings->Add(*e, "situation/duplicate", "situation \"" + Shown(root->text()) +
                                       "\" is defined again; the stand-in host's registry finds the definition at line " +
                                       std::to_string(c->line));
  }
}

namespace {

// Whether `leaf`'s conversion fails for the situation's predicate, and with what status.
int ConversionStatus(Session& session, const Situation& s, const ConfigThreshPredicate* leaf) {
  // Local copies, because the conversion takes pointers to writable characters; the tree's own
  // text is not handed over.
  std::string text = leaf->text() != nullptr ? leaf->text() : "";
  std::string column = leaf->column();
  void* value = nullptr;
  short length = 0;
  // The qualified name bypasses virtual dispatch, so the base class's conversion runs even where
  // the situation's predicate overrides it.
  int status = s.own->ZOV_Predicate::ConvertTextThres(&session.agent, &column[0], &text[0],
                                                       static_cast<int>(text.size()), &value, &length);
  // Only the status is wanted. A value the conversion allocated is released here, and free accepts
  // the null left by one that set none.
  free(value);
  return status;
}

// The lines of the siblings after `leaf` when the walk never reaches them
// because of it, as the walk's rule says.
std::string LinesAfter(const Situation& s, const ConfigThreshPredicate* leaf, const vemcth::Failing& failing) {
  auto* parent = dynamic_cast<const ConfigThreshKey*>(leaf->parent());
  // Failing thresholds are taken into account here, unlike in FindUnreachable. Unless this very
  // leaf ends every walk, its failure costs the siblings nothing and the message gets no addition.
  if (parent == nullptr || vemcth::EndOfEveryWalk(parent, failing) != leaf) return "";
  std::vector<uint64_t> lines;
  bool after = false;
  for (const AbstractConfigThresh* child : parent->children()) {
    if (after && child != nullptr) lines.push_back(s.LineOf(child));
    // Updated after the test, so the leaf's own line is not in the list.
    after = after || child == leaf;
  }
  if (lines.empty()) return "";
  // Keeps the message short. Two lines read "12 and 15"; five end in " and " before the last;
  // seven show five with commas and then " and 2 more", since the loop stops before it reaches the
  // last line.
  const size_t kListed = 5;
  std::string text;
  for (size_t i = 0; i < lines.size() && i < kListed; ++i) {
    text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
  }
  if (lines.size() > kListed) text += " and " + Grouped(lines.size() - kListed) + " more";
  return ", and the walk never reaches what follows it (line" + std::string(lines.size() > 1 ? "s " : " ") + text + ")";
}

}  // namespace

// Works in two passes: every threshold is converted first, because whether one of them cuts off
// its siblings depends on which others fail too.
void FindConversions(Session& session, const Situation& s, Findings* findings) {
  std::unordered_map<const ConfigThreshPredicate*, int> statuses;
  for (const NodeView& view : s.views) {
    if (view.leaf != nullptr) statuses[view.leaf] = ConversionStatus(session, s, view.leaf);
  }
  // Refers to the map without copying it, which is sound as both live until the function returns.
  // A leaf that is not in the map counts as one that converts.
  vemcth::Failing failing = [&statuses](const ConfigThreshPredicate* leaf) {
    auto found = statuses.find(leaf);
    return found != statuses.end() && found->second != 0;
  };
  for (const NodeView& view : s.views) {
    // A threshold without a column is threshold/no-column's, whatever its conversion says.
    if (view.leaf == nullptr || view.element == nullptr || !view.element->hasColumn) continue;
    // Always present, as the first pass stored a status for each leaf in the same views.
    int status = statuses[view.leaf];
    std::string column = view.leaf->column();
    // Every comparison of the column takes the one value the threshold writes.
    std::vector<std::string> ofColumn;
    // Gathers each comparison of this column with the threshold's text already filled in, ready
    // for the message below.
    for (const standin::Comparison& c : s.compared()) {
      if (ZOV_CaseCompare(c.column.c_str(), column.c_str()) == 0) {
        ofColumn.push_back(Shown(c.column) + " " + standin::OperatorText(c.op) + " " +
                           Shown(view.leaf->text() != nullptr ? view.leaf->text() : ""));
      }
    }
    // Only for a threshold that converts, since one that fails is not written into any comparison.
    // If a situation compares load with > and with <, a threshold of 80 goes into both, and the
    // message shows the two joined by AND.
    if (status == 0 && ofColumn.size() > 1) {
      std::string becomes;
      for (const std::string& c : ofColumn) becomes += (becomes.empty() ? "" : " AND ") + c;
      findings->Add(*view.element, "threshold/compared-twice",
                    "situation " + Shown(s.name) + " compares " + Shown(column) + " " + std::to_string(ofColumn.size()) +
                        " times, and this threshold is written into each: its condition becomes " + becomes);
    }
    // Kept apart from other failures because the column is at fault here and not the text, so no
    // type is named.
    if (status == standin::kStatusUnknownColumn) {
      findings->Add(*view.element, "threshold/not-compared",
                      "situation " + Shown(s.name) + " does not compare column " + Shown(column) +
                          "; this threshold fails at every row" + LinesAfter(s, view.leaf, failing));
    } else if (status != 0) {
      // A column the agent does not know has a negative index, and its type is then shown as a
      // question mark.
      int index = session.agent.FindColumn(column.c_str());
      std::string type =
          index >= 0 ? standin::ColumnTypeName(session.agent.columns()[static_cast<size_t>(index)].type) : "?";
      std::string text = view.leaf->text() != nullptr ? view.leaf->text() : "";
      // check has no rows: an integer literal of --situation types the column
      // int, but rows that hold decimals would type it dec, and a decimal
      // threshold converts then. Said, so that the error is not taken as the rows'.
      bool guessed = type == "int" && standin::Converts(standin::ColumnType::kDecimal, text.data(), text.size());
      // With a column typed int from the command line, 2.5 fails yet converts as a decimal, so the
      // message says that the type is a guess and limits the failure to rows of integers. Text
      // such as abc converts as neither and gets the plain message.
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
