// Configuration nodes: construction, text, children and what destruction releases.
#include <string.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/alloc_hooks.h"
#include "support/trace_capture.h"
#include "vemcth/config_thresh.h"
#include "vemcth/vemcth.h"

namespace {

using testing::ElementsAre;

TEST(ConfigNodes, ColumnIsCutToElevenCharactersAndUpperCased) {
  // Lengths 16, 12 and 11 sit on both sides of the cut: "busy_percent_total" loses everything
  // after its eleventh character and gives "BUSY_PERCEN". A null column reads back as an empty
  // string, not as null.
  struct Case {
    const char* column;
    const char* name;
  } cases[] = {
      {"abcdefghijklmnop", "ABCDEFGHIJK"}, {"abcdefghijk", "ABCDEFGHIJK"}, {"abcdefghijkl", "ABCDEFGHIJK"},
      {"Busy", "BUSY"},                    {"busy_percent_total", "BUSY_PERCEN"}, {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column != nullptr ? c.column : "(none)");
    ConfigThreshKey key(nullptr, c.column, "v");
    // The leaf names the key as its parent but is never appended to it. Both live on the stack, so
    // an append would make the key release a leaf it must not delete.
    ConfigThreshPredicate leaf(&key, c.column, "1");
    EXPECT_STREQ(key.column(), c.name);
    EXPECT_STREQ(leaf.column(), c.name);
    EXPECT_EQ(leaf.parent(), &key);
  }
}

TEST(ConfigNodes, ValueBecomesTheTextAndCanBeReplaced) {
  ConfigThreshPredicate leaf(nullptr, "X", "10");
  EXPECT_STREQ(leaf.text(), "10");
  EXPECT_EQ(leaf.nativeValue(), nullptr);
  EXPECT_EQ(leaf.nativeLength(), 0);
  EXPECT_EQ(leaf.SetCharData("20"), 0);
  EXPECT_STREQ(leaf.text(), "20");
  // Null is a valid value here: it clears the text and still reports 0, so a null text alone does
  // not mean that a copy failed.
  EXPECT_EQ(leaf.SetCharData(nullptr), 0);
  EXPECT_EQ(leaf.text(), nullptr);
  ConfigThreshKey noValue(nullptr, "DISK", nullptr);
  EXPECT_EQ(noValue.text(), nullptr);
  EXPECT_TRUE(noValue.children().empty());
}

TEST(ConfigNodes, TextCopyWithoutStorageLeavesNoText) {
  ConfigThreshKey key(nullptr, nullptr, "old");
  // Armed after the key is built, so the failure falls on the copy of "new". The old text is not
  // kept when that copy fails.
  alloc_hooks::FailNextMalloc();
  EXPECT_EQ(key.SetCharData("new"), VEM_STATUS_NO_STORAGE);
  EXPECT_EQ(key.text(), nullptr);
  alloc_hooks::FailNextMalloc();
  ConfigThreshPredicate leaf(nullptr, "X", "10");  // construction ignores the status
  EXPECT_EQ(leaf.text(), nullptr);
}

// Releasing a key releases everything it holds, whatever the number of its
// children: the list, the nodes, their texts, and the run the walk reads.
TEST(ConfigNodes, ReleasingAKeyLeavesNothingBehind) {
  ConfigThreshKey warm(nullptr, nullptr, nullptr);  // the trace facility keeps what it makes on a first call
  warm.AppendNewConfig(new ConfigThreshKey(&warm, nullptr, nullptr));
  for (int children : {0, 1, 2, 3, 5, 17}) {
    SCOPED_TRACE(children);
    // The baseline is taken once the warm key and the scoped trace exist. Both outlive the check
    // after the delete, so their storage counts on both sides.
    long before = alloc_hooks::Live();
    auto* key = new ConfigThreshKey(nullptr, "DISK", "/tmp");
    for (int i = 0; i < children; ++i) key->AppendNewConfig(new ConfigThreshPredicate(key, "X", "1"));
    // Without this, the equality below would also hold if the hooks counted nothing.
    EXPECT_GT(alloc_hooks::Live(), before);
    delete key;
    EXPECT_EQ(alloc_hooks::Live(), before);
  }
  // A null child among them (only a program appends one) hides none of the others.
  long before = alloc_hooks::Live();
  auto* key = new ConfigThreshKey(nullptr, "DISK", "/tmp");
  key->AppendNewConfig(new ConfigThreshPredicate(key, "X", "1"));
  key->AppendNewConfig(nullptr);
  // Placed after the null on purpose: a release that stopped at the null entry would leave this
  // leaf allocated and the live count above the baseline.
  key->AppendNewConfig(new ConfigThreshPredicate(key, "Y", "2"));
  delete key;
  EXPECT_EQ(alloc_hooks::Live(), before);
}

TEST(ConfigNodes, ChildrenKeepAppendOrderInOneList) {
  ConfigThreshKey root(nullptr, nullptr, "S");
  AbstractConfigThresh* a = new ConfigThreshPredicate(&root, "A", "1");
  AbstractConfigThresh* b = new ConfigThreshKey(&root, "B", "2");
  AbstractConfigThresh* c = new ConfigThreshPredicate(&root, "C", "3");
  // The three nodes already exist, so the difference covers only what the append itself allocates.
  long before = alloc_hooks::Count();
  EXPECT_EQ(root.AppendNewConfig(a), 0);
  long first = alloc_hooks::Count() - before;  // the list, and the list's entry
  EXPECT_EQ(root.AppendNewConfig(b), 0);
  before = alloc_hooks::Count();
  EXPECT_EQ(root.AppendNewConfig(c), 0);
  // With an unhooked operator new both differences could be zero, and the strict comparison would
  // fail.
  if (alloc_hooks::NewIsHooked()) {
    EXPECT_LT(alloc_hooks::Count() - before, first);  // the list is reused
  }
  std::vector<const AbstractConfigThresh*> children;
  for (const AbstractConfigThresh* child : root.children()) children.push_back(child);
  EXPECT_THAT(children, ElementsAre(a, b, c));
}

TEST(ConfigNodes, ListWithoutStorageIsReportedAndRetried) {
  if (!alloc_hooks::NewIsHooked()) GTEST_SKIP() << "operator new belongs to the sanitizer runtime here";

  TraceCapture capture("error");
  ConfigThreshKey root(nullptr, nullptr, "S");
  // Allocated before the failure is armed, so that the failure hits the append and not the leaf.
  ConfigThreshPredicate* leaf = new ConfigThreshPredicate(&root, "A", "1");
  alloc_hooks::FailNextNew();
  EXPECT_EQ(root.AppendNewConfig(leaf), 1);
  EXPECT_TRUE(root.children().empty());
  EXPECT_THAT(capture.Texts(), ElementsAre("AppendNewConfig: Unable to allocate LinkedList!"));
  // A failed append does not take the leaf, so the caller can pass the same pointer again. After
  // this success the root releases it.
  EXPECT_EQ(root.AppendNewConfig(leaf), 0);
  EXPECT_EQ(root.children().size(), 1u);
}

// Records the order in which nodes are destroyed.
std::vector<std::string>* destroyed;

// The destructor writes through the global pointer, so a test must set it before the first of
// these leaves is destroyed.
class TracedLeaf : public ConfigThreshPredicate {
 public:
  // The name is also passed as the value because the text keeps its case: "k1" is recorded as
  // "k1", while the column would read "K1".
  TracedLeaf(AbstractConfigThresh* parent, const char* name) : ConfigThreshPredicate(parent, name, name) {}
  // This body runs before the base destructor, while the text can still be read.
  ~TracedLeaf() override { destroyed->push_back(text()); }
};

TEST(ConfigNodes, DestroyingARootReleasesTheSubtreeFirstChildFirst) {
  std::vector<std::string> order;
  destroyed = &order;
  long before = alloc_hooks::Count();
  {
    ConfigThreshKey* root = new ConfigThreshKey(nullptr, nullptr, "S");
    ConfigThreshKey* key = new ConfigThreshKey(root, "K", "v");
    root->AppendNewConfig(key);
    key->AppendNewConfig(new TracedLeaf(key, "k1"));
    key->AppendNewConfig(new TracedLeaf(key, "k2"));
    root->AppendNewConfig(new TracedLeaf(root, "r1"));
    // One delete covers the tree. The subtree of the first child is finished before the next
    // sibling, hence k1 and k2 before r1.
    delete root;
  }
  EXPECT_THAT(order, ElementsAre("k1", "k2", "r1"));
  EXPECT_GT(alloc_hooks::Count(), before);  // the sanitizer build checks that all of it was freed
}

}  // namespace
