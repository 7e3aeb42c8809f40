#include "rules.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>


#include "dwo.h"
#include "vem32.h"

namespace vemcth {

bool FailsAtEveryRow(const ConfigThreshPredicate* leaf, const Failing& failing) {
  // The text is tested first, so `failing` is never asked about a leaf without text.
  return leaf->text() == nullptr || (failing && failing(leaf));
}

bool AppliesToEveryRow(const AbstractConfigThresh* node) {
  auto* key = dynamic_cast<const ConfigThreshKey*>(node);
  return key != nullptr && key->AppliesToEveryRow();
}

namespace {

// Whether the walk, once it reaches `child` (not null), never goes on to its siblings.
bool EndsEveryWalk(const AbstractConfigThresh* child, const Failing& failing) {
  if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(child)) return FailsAtEveryRow(leaf, failing);
  return AppliesToEveryRow(child);
}

}  // namespace

const AbstractConfigThresh* EndOfEveryWalk(const ConfigThreshKey* key, const Failing& failing) {
  for (const AbstractConfigThresh* child : key->children()) {
    if (child == nullptr) return nullptr;
    if (EndsEveryWalk(child, failing)) return child;
  }
  return nullptr;
}

bool FallsThrough(const ConfigThreshKey* key, const Failing& failing) {
  for (const AbstractConfigThresh* child : key->children()) {
    if (child == nullptr) return true;
    // The first leaf decides either way: one that converts is written, one that fails ends the
    // walk with nothing written.
    if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(child)) return FailsAtEveryRow(leaf, failing);
    if (AppliesToEveryRow(child)) return false;
  }
  return true;
}

bool FallsThroughFor(const ConfigThreshKey* key, const Failing& failing, const char* column) {
  for (const AbstractConfigThresh* child : key->children()) {
    if (child == nullptr) return true;
    if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(child)) {
      if (FailsAtEveryRow(leaf, failing)) return true;  // the walk of its siblings ends here
      // Tested after the failure check, so a leaf of `column` that fails does not count as
      // written.
      if (strcasecmp(leaf->column(), column) == 0) return false;
      continue;
    }
    if (AppliesToEveryRow(child)) return false;
  }
  return true;
}

namespace {

bool SameValue(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (strcmp(a, b) == 0) return true;
  char* endA = nullptr;
  char* endB = nullptr;
  double x = strtod(a, &endA);
  double y = strtod(b, &endB);
  // Both texts must be numbers to their last character: "5" and "5.0" are the same value, "5" and
  // "5%" are not. The empty checks matter because strtod reads "" as 0 with its end at the
  // terminator, which would make "" equal "0".
  return *a != '\0' && *b != '\0' && *endA == '\0' && *endB == '\0' && x == y;
}

// What SameValue compares, as one text: keys whose column and value are the
// same (SameColumn, SameValue) have the same text, and others not. A value
// that reads whole as a number is that number (0 and -0 alike; NaN, equal to
// no number, by its text), any other its bytes.
std::string TwinText(const ConfigThreshKey* key) {
  std::string text = std::string(key->column()) + '\0';
  const char* value = key->text();
  if (value == nullptr) return text + 'n';
  char* end = nullptr;
  double number = strtod(value, &end);
  if (*value != '\0' && *end == '\0' && number == number) {
    char shown[64];
    snprintf(shown, sizeof shown, "%a", number == 0 ? 0.0 : number);
    return text + '#' + shown;
  }
  return text + '"' + value;
}

bool SameColumn(const ConfigThreshKey* a, const ConfigThreshKey* b) { return strcmp(a->column(), b->column()) == 0; }

// Columns compare ignoring case; most often they are the same bytes.
bool SameColumnName(const std::string& a, const std::string& b) {
  return a == b || ZOV_CaseCompare(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::unordered_map<const ConfigThreshKey*, const ConfigThreshKey*> EarlierTwins(const ConfigThreshKey* parent) {
  std::unordered_map<const ConfigThreshKey*, const ConfigThreshKey*> twins;
  // The first key of each TwinText, by the text's hash: a parent of a million
  // keys holds no million texts, and a text is made again only where two hashes meet.
  std::unordered_multimap<size_t, const ConfigThreshKey*> first;
  for (const AbstractConfigThresh* child : parent->children()) {
    auto* key = dynamic_cast<const ConfigThreshKey*>(child);
    if (key == nullptr) continue;
    std::string text = TwinText(key);
    size_t hash = std::hash<std::string>()(text);
    const ConfigThreshKey* earlier = nullptr;
    for (auto [at, end] = first.equal_range(hash); at != end && earlier == nullptr; ++at) {
      if (TwinText(at->second) == text) earlier = at->second;
    }
    if (earlier == nullptr) {
      first.emplace(hash, key);
    } else if (!key->AppliesToEveryRow()) {
      twins.emplace(key, earlier);
    }
  }
  return twins;
}

const ConfigThreshKey* ContradictingAncestor(const ConfigThreshKey* key) {
  if (key->AppliesToEveryRow() || key->text() == nullptr) return nullptr;
  for (auto* up = dynamic_cast<const ConfigThreshKey*>(key->parent()); up != nullptr;
       up = dynamic_cast<const ConfigThreshKey*>(up->parent())) {
    // The root is left out because its text is the situation's name, not a column value.
    if (up->parent() != nullptr && SameColumn(up, key) && up->text() != nullptr && !SameValue(up->text(), key->text())) {
      return up;
    }
  }
  return nullptr;
}

// Overwriting in place keeps one entry per column, so Of can return the first match.
void ValuesInForce::Wrote(const std::string& column, size_t row, const ConfigThreshPredicate* leaf) {
  for (Entry& entry : entries_) {
    if (SameColumnName(entry.column, column)) {
      entry.origin = {row, leaf};
      return;
    }
  }
  entries_.push_back({column, {row, leaf}});
}

ValuesInForce::Origin ValuesInForce::Of(const std::string& column) const {
  for (const Entry& entry : entries_) {
    if (SameColumnName(entry.column, column)) return entry.origin;
  }
  return Origin();
}

bool ValuesInForce::Carried(const std::string& column, size_t row) const {
  Origin origin = Of(column);
  // With a write at row 3, row 5 gives true and row 3 gives false; origin row 0 means nothing was
  // written.
  return origin.row != 0 && origin.row != row;
}

}  // namespace vemcth
