// What the walk's rules say of a tree without a row, over small trees of
// each shape the walk treats differently.
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rules.h"
#include "support/alloc_hooks.h"
#include "vemcth/config_thresh.h"

namespace {

using testing::ElementsAre;

// Builds a tree from a small text: L (a leaf of FREE_PCT), M (a leaf of
// FREE_MB), F (a leaf whose conversion fails), K{...} (a key on DISK=/tmp),
// D{...} (a default), in order.
const char* Build(ConfigThreshKey* key, const char* text) {
  while (*text != '\0' && *text != '}') {
    char c = *text++;
    if (c == ' ') continue;
    if (c == 'L' || c == 'F' || c == 'M') {
      key->AppendNewConfig(new ConfigThreshPredicate(key, c == 'L' ? "FREE_PCT" : c == 'M' ? "FREE_MB" : "FAILS", "1"));
      continue;
    }
    auto* inner = new ConfigThreshKey(key, c == 'K' ? "DISK" : nullptr, c == 'K' ? "/tmp" : nullptr);
    key->AppendNewConfig(inner);
    if (*text == '{') text = Build(inner, text + 1) + 1;
  }
  return text;
}

const vemcth::Failing kFails = [](const ConfigThreshPredicate* leaf) { return std::string(leaf->column()) == "FAILS"; };

// Per column: leaves of other columns are written and the walk goes on past
// them; a leaf of the column, or a key that applies to every row, ends it.
TEST(Rules, FallsThroughForAColumnNoChildWritesBeforeTheWalksEnd) {
  struct Case {
    const char* tree;
    bool throughPct;
    bool throughMb;
  } cases[] = {
      {"", true, true},        {"L", false, true},    {"L M", false, false}, {"M L", false, false},
      {"K{L M} L", false, true}, {"L D{L}", false, false}, {"L F M", false, true}, {"K{M} L", false, true},
      {"M K{L}", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    ConfigThreshKey root(nullptr, nullptr, "S");
    Build(&root, c.tree);
    EXPECT_EQ(vemcth::FallsThroughFor(&root, kFails, "FREE_PCT"), c.throughPct);
    EXPECT_EQ(vemcth::FallsThroughFor(&root, kFails, "free_mb"), c.throughMb);  // columns compare ignoring case
  }
}

TEST(Rules, FallsThroughWhenNoChildBeforeTheWalksEndWritesOrAppliesToEveryRow) {
  struct Case {
    const char* tree;
    bool through;
  } cases[] = {
      {"", true},          {"L", false},       {"K{L}", true},       {"K{L}D{L}", false}, {"K{L}D", false},
      {"L K", false},      {"K K{L}", true},   {"F D{L}", true},     {"K{L}F L", true},   {"D{L}K{L}", false},
      {"K{F}D{L}", false}, {"K{K{L}}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    ConfigThreshKey root(nullptr, nullptr, "S");
    Build(&root, c.tree);
    EXPECT_EQ(vemcth::FallsThrough(&root, kFails), c.through);
  }
  // Only the key's own children count: a key inside that falls through is its own finding.
  ConfigThreshKey root(nullptr, nullptr, "S");
  Build(&root, "K{K{L}}D{L}");
  auto* outer = dynamic_cast<const ConfigThreshKey*>(*root.children().begin());
  ASSERT_NE(outer, nullptr);
  EXPECT_FALSE(vemcth::FallsThrough(&root, kFails));
  EXPECT_TRUE(vemcth::FallsThrough(outer, kFails));
  // Without a predicate at hand a leaf with text is taken as writing.
  EXPECT_FALSE(vemcth::FallsThrough(&root, nullptr));
  ConfigThreshKey failing(nullptr, nullptr, "S");
  Build(&failing, "F");
  EXPECT_FALSE(vemcth::FallsThrough(&failing, nullptr));
  EXPECT_TRUE(vemcth::FallsThrough(&failing, kFails));
}

TEST(Rules, EndOfEveryWalkIsTheFirstChildPastWhichNoWalkGoes) {
  struct Case {
    const char* tree;
    int end;  // index among the root's children, -1 for none
  } cases[] = {{"", -1}, {"L K{L}", -1}, {"K D K", 1}, {"L F L", 1}, {"D{K} D", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    ConfigThreshKey root(nullptr, nullptr, "S");
    Build(&root, c.tree);
    std::vector<const AbstractConfigThresh*> children;
    for (const AbstractConfigThresh* child : root.children()) children.push_back(child);
    EXPECT_EQ(vemcth::EndOfEveryWalk(&root, kFails), c.end < 0 ? nullptr : children[static_cast<size_t>(c.end)]);
  }
  // Without a predicate at hand only a leaf without text fails for sure.
  ConfigThreshKey root(nullptr, nullptr, "S");
  Build(&root, "F L");
  EXPECT_EQ(vemcth::EndOfEveryWalk(&root, nullptr), nullptr);
  alloc_hooks::FailNextMalloc();
  auto* textless = new ConfigThreshPredicate(&root, "X", "1");
  root.AppendNewConfig(textless);
  EXPECT_EQ(vemcth::EndOfEveryWalk(&root, nullptr), textless);
}

TEST(Rules, ValuesInForceSayWhichRowWroteThem) {
  ConfigThreshPredicate a(nullptr, "FREE_PCT", "1"), b(nullptr, "FREE_PCT", "2");
  vemcth::ValuesInForce values;
  EXPECT_EQ(values.Of("FREE_PCT").row, 0u);
  EXPECT_FALSE(values.Carried("FREE_PCT", 1));
  values.Wrote("FREE_PCT", 1, &a);
  EXPECT_FALSE(values.Carried("free_pct", 1));  // columns compare ignoring case
  EXPECT_TRUE(values.Carried("FREE_PCT", 2));
  values.Wrote("free_pct", 3, &b);
  EXPECT_EQ(values.Of("FREE_PCT").leaf, &b);
  EXPECT_FALSE(values.Carried("FREE_PCT", 3));
}

}  // namespace

namespace {

// A key of `column`=`value` (null: absent) under `parent`.
ConfigThreshKey* AddKey(ConfigThreshKey* parent, const char* column, const char* value) {
  auto* key = new ConfigThreshKey(parent, column, value);
  parent->AppendNewConfig(key);
  return key;
}

// A later sibling with the same column and a value that reads as the same is
// a twin of the first; only the later one is, and a default is none.
TEST(Rules, EarlierTwinIsTheFirstSiblingThatTakesTheSameRows) {
  struct Case {
    const char* firstColumn;
    const char* firstValue;
    const char* secondColumn;
    const char* secondValue;
    bool twin;
  } cases[] = {
      {"DISK", "/tmp", "DISK", "/tmp", true},   {"DISK", "1", "DISK", "1.0", true},   {"DISK", "5", "DISK", "5x", false},
      {"DISK", "/tmp", "MOUNT", "/tmp", false}, {"disk", "/tmp", "DISK", "/tmp", true},  // columns are kept upper-cased
      {nullptr, nullptr, nullptr, nullptr, false},                                       // two defaults: no twins
      {"DISK", "/tmp", "DISK", "/var", false},
      // The same number however written; NaN is no number equal to another.
      {"DISK", "0", "DISK", "-0", true},        {"DISK", "0x10", "DISK", "16", true}, {"DISK", " 1", "DISK", "1", true},
      {"DISK", "nan", "DISK", "nan", true},     {"DISK", "nan", "DISK", "NaN", false},
      {"DISK", "", "DISK", "", true},           {"DISK", "1e400", "DISK", "inf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.firstValue != nullptr ? c.firstValue : "default") + " / " +
                 (c.secondValue != nullptr ? c.secondValue : "default"));
    ConfigThreshKey root(nullptr, nullptr, "S");
    ConfigThreshKey* first = AddKey(&root, c.firstColumn, c.firstValue);
    ConfigThreshKey* second = AddKey(&root, c.secondColumn, c.secondValue);
    std::unordered_map<const ConfigThreshKey*, const ConfigThreshKey*> twins = vemcth::EarlierTwins(&root);
    EXPECT_EQ(twins.count(second) != 0 ? twins.at(second) : nullptr, c.twin ? first : nullptr);
    EXPECT_EQ(twins.count(first), 0u);  // the first of two is never the one reported
  }
}

// A key inside an enclosing key on its column with another value never
// matches; the same value, another column, or a key without value is no
// contradiction, and nothing of this needs a value to be there.
TEST(Rules, ContradictingAncestorIsAnEnclosingKeyOnTheColumnWithAnotherValue) {
  struct Case {
    const char* outerColumn;
    const char* outerValue;
    const char* innerColumn;
    const char* innerValue;
    bool contradicts;
  } cases[] = {
      {"MOUNT", "/tmp", "MOUNT", "/var", true},   {"MOUNT", "/tmp", "MOUNT", "/tmp", false},
      {"MOUNT", "1", "MOUNT", "1.0", false},      {"MOUNT", "/tmp", "ROLE", "/var", false},
      {"MOUNT", nullptr, "MOUNT", "/var", false}, {"MOUNT", "/tmp", "MOUNT", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.outerValue != nullptr ? c.outerValue : "(none)") + " around " +
                 (c.innerValue != nullptr ? c.innerValue : "(none)"));
    ConfigThreshKey root(nullptr, nullptr, "S");
    ConfigThreshKey* outer = AddKey(&root, c.outerColumn, c.outerValue);
    ConfigThreshKey* middle = AddKey(outer, "HOST", "db1");  // the enclosing key need not be the parent
    ConfigThreshKey* inner = AddKey(middle, c.innerColumn, c.innerValue);
    EXPECT_EQ(vemcth::ContradictingAncestor(inner), c.contradicts ? outer : nullptr);
  }
}

}  // namespace
