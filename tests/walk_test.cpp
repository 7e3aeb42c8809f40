// Applying a tree to a predicate for one row: which keys apply, which leaves
// are written, the result codes, and the one-time conversion.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "predicate_model.h"
#include "support/alloc_hooks.h"
#include "support/trace_capture.h"
#include "table_agent.h"
#include "walk.h"
#include "vemcth/config_thresh.h"
#include "vemcth/vemcth.h"
#include "walk_observer.h"

namespace {

using testing::_;
using testing::ElementsAre;
using testing::NiceMock;
using testing::StrEq;

// Maps a column name to its cell text. Lookups are exact, so a row must spell a column as the walk
// asks for it: a key built as "mount_point_name" asks for MOUNT_POINT.
typedef std::map<std::string, std::string> Row;

// An agent whose rows are maps; it remembers what it was asked.
class MockAgent : public muzov {
 public:
  MockAgent() {
    // The default action reads row as a Row, so tests that rely on it must pass the address of
    // one, even if it is empty. It notes the question before it answers, so keys that do not match
    // show up in asked as well.
    ON_CALL(*this, MatchColumnValue).WillByDefault([this](void* row, char* column, int op, char* value) {
      asked.push_back(std::string(column) + "=" + (value != nullptr ? value : "(null)"));
      const Row& r = *static_cast<const Row*>(row);
      auto cell = r.find(column);
      return op == 1 && value != nullptr && cell != r.end() && cell->second == value ? 1 : 0;
    });
  }
  MOCK_METHOD(int, MatchColumnValue, (void* row, char* column, int op, char* value), (override));
  std::vector<std::string> asked;
};

// A predicate that keeps thresholds as text. Text "!N" fails to convert with
// status N; text "?N" converts but fails to be written with status N.
class MockPredicate : public ZOV_Predicate {
 public:
  MockPredicate() {
    ON_CALL(*this, ConvertTextThres)
        .WillByDefault([](muzov*, char*, char* text, int length, void** value, short* valueLength) {
          // The failure returns before value and valueLength are touched, so the leaf gets nothing
          // to store: "!7" gives status 7 and no value.
          if (text[0] == '!') return atoi(text + 1);
          *value = malloc(static_cast<size_t>(length) + 1);
          // One byte more than length is copied so that the text stays null-terminated, while
          // valueLength counts the text alone; "20" is kept as three bytes with length 2.
          memcpy(*value, text, static_cast<size_t>(length) + 1);
          *valueLength = static_cast<short>(length);
          return 0;
        });
    ON_CALL(*this, ModifyPredicate).WillByDefault([this](muzov*, char* column, void* value, short length) {
      std::string text(static_cast<const char*>(value), static_cast<size_t>(length));
      if (text[0] == '?') return atoi(text.c_str() + 1);
      written.push_back(std::string(column) + "=" + text);
      return 0;
    });
  }
  MOCK_METHOD(int, ConvertTextThres, (muzov*, char*, char*, int, void**, short*), (override));
  MOCK_METHOD(int, ModifyPredicate, (muzov*, char*, void*, short), (override));
  std::vector<std::string> written;
};

// Links the new key behind the parent's other children and hands back a pointer for adding further
// nodes. The pointer is borrowed once the key is linked: the tests delete a node themselves only
// when its append was refused. With a null parent the key stays unlinked and belongs to the
// caller.
ConfigThreshKey* Key(ConfigThreshKey* parent, const char* column, const char* value) {
  ConfigThreshKey* key = new ConfigThreshKey(parent, column, value);
  if (parent != nullptr) parent->AppendNewConfig(key);
  return key;
}

void Leaf(ConfigThreshKey* parent, const char* column, const char* text) {
  parent->AppendNewConfig(new ConfigThreshPredicate(parent, column, text));
}

// A leaf and a key of classes of their own: the walk must call their
// ConfigurePredicate, which here counts its calls and changes what applies.
int ownClassCalls = 0;

class CountingLeaf : public ConfigThreshPredicate {
 public:
  using ConfigThreshPredicate::ConfigThreshPredicate;
  int32_t ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) override {
    ++ownClassCalls;
    return ConfigThreshPredicate::ConfigurePredicate(agent, row, predicate);
  }
};

class AlwaysKey : public ConfigThreshKey {  // applies whatever its column holds
 public:
  using ConfigThreshKey::ConfigThreshKey;
  int32_t ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) override {
    ++ownClassCalls;
    return ProcessThresholds(agent, row, predicate);
  }
};

// Records what the observed walk tells of each node it reaches.
class Recorder : public vemcth::WalkObserver {
 public:
  void Node(const AbstractConfigThresh* node, vemcth::Reached reached, int32_t status) override {
    // Indexed by the numeric value of Reached, so the names must stay in the order of that
    // enumeration and cover all of it.
    static const char* const kNames[] = {"applied", "no match", "failed", "called"};
    std::string what = node->text() != nullptr ? node->text() : "~";
    // The forms are "A:1" for a leaf, "DISK=/tmp" for a key and the bare text for the root, which
    // has no parent. A null text shows as "~", so a default key reads "=~".
    if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(node)) {
      what = std::string(leaf->column()) + ":" + what;
    } else if (auto* key = dynamic_cast<const ConfigThreshKey*>(node); key != nullptr && key->parent() != nullptr) {
      what = std::string(key->column()) + "=" + what;
    }
    // A status is appended only if it is above 1, as in "C:!7 failed 7"; "A:1 applied" carries
    // none.
    told.push_back(what + " " + kNames[static_cast<int>(reached)] + (status > 1 ? " " + std::to_string(status) : ""));
  }
  std::vector<std::string> told;
};

// One tree and one row. The field written lists the expected writes in order as COLUMN=text, and
// result is what the root returns. The tree is given as a function that fills a fresh root, so a
// case can be run more than once.
struct WalkCase {
  const char* name;
  std::function<void(ConfigThreshKey* root)> build;
  Row row;
  std::vector<std::string> written;
  int32_t result;
};

TEST(Walk, TreesOfEveryShapeWriteWhatTheRowSelects) {
  auto l1kl2l3 = [](ConfigThreshKey* root) {
    // On a /tmp row A is written, then the key applies, writes B and ends the walk before C. On a
    // /var row the key is passed over, so A and C are written.
    Leaf(root, "A", "1");
    Leaf(Key(root, "DISK", "/tmp"), "B", "2");
    Leaf(root, "C", "3");
  };
  auto keyThenDefault = [](ConfigThreshKey* root) {
    Leaf(Key(root, "DISK", "/tmp"), "X", "20");
    Leaf(Key(root, nullptr, nullptr), "X", "5");
  };
  std::vector<std::string> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back("L" + std::to_string(i) + "=" + std::to_string(i));
  const WalkCase cases[] = {
      {"no children", [](ConfigThreshKey*) {}, {}, {}, 1},
      {"a hundred leaves",
       [](ConfigThreshKey* r) {
         // The strings are temporaries that end with this statement, and the leaves are applied
         // later, so the nodes have to keep copies.
         for (int i = 0; i < 100; ++i) Leaf(r, ("L" + std::to_string(i)).c_str(), std::to_string(i).c_str());
       },
       {}, hundred, 1},
      {"only leaves", [](ConfigThreshKey* r) { Leaf(r, "A", "1"); Leaf(r, "B", "2"); Leaf(r, "C", "3"); },
       {}, {"A=1", "B=2", "C=3"}, 1},
      {"leaves around a matching key", l1kl2l3, {{"DISK", "/tmp"}}, {"A=1", "B=2"}, 1},
      {"leaves around a key that does not match", l1kl2l3, {{"DISK", "/var"}}, {"A=1", "C=3"}, 1},
      {"first matching key wins",
       [](ConfigThreshKey* r) {
         Leaf(Key(r, "DISK", "/tmp"), "X", "1");
         // The row fits this key too, but the walk stops at the first child key that applies, so Y
         // is not written.
         Leaf(Key(r, "HOST", "h1"), "Y", "2");
       },
       {{"DISK", "/tmp"}, {"HOST", "h1"}}, {"X=1"}, 1},
      {"key before default", keyThenDefault, {{"DISK", "/tmp"}}, {"X=20"}, 1},
      {"default after keys", keyThenDefault, {{"DISK", "/var"}}, {"X=5"}, 1},
      {"default before keys takes every row",
       [](ConfigThreshKey* r) {
         // A key without a column applies without asking the agent, so this one applies first and
         // the /tmp key behind it is not reached, though the row fits it.
         Leaf(Key(r, nullptr, nullptr), "X", "5");
         Leaf(Key(r, "DISK", "/tmp"), "X", "20");
       },
       {{"DISK", "/tmp"}}, {"X=5"}, 1},
      {"nested keys", [](ConfigThreshKey* r) { Leaf(Key(Key(r, "DISK", "/tmp"), "HOST", "h1"), "X", "1"); },
       {{"DISK", "/tmp"}, {"HOST", "h1"}}, {"X=1"}, 1},
      {"status 2 travels to the root",
       [](ConfigThreshKey* r) {
         ConfigThreshKey* inner = Key(Key(r, "DISK", "/tmp"), nullptr, nullptr);
         // The leaf's 2 is handed up unchanged through the inner key and the DISK key to the root,
         // and it ends the walk at each level: neither Y nor Z is written.
         Leaf(inner, "X", "!2");
         Leaf(inner, "Y", "9");
         Leaf(r, "Z", "1");
       },
       {{"DISK", "/tmp"}}, {}, 2},
      {"other failure ends the walk and reaches the parent as 1",
       [](ConfigThreshKey* r) {
         ConfigThreshKey* key = Key(r, "DISK", "/tmp");
         // Status 7 ends this key's walk, so Y is skipped, but the key then returns 1 like a key
         // that applied without trouble. The root therefore stops as well, Z is not written and 7
         // does not show in the result.
         Leaf(key, "X", "!7");
         Leaf(key, "Y", "9");
         Leaf(r, "Z", "1");
       },
       {{"DISK", "/tmp"}}, {}, 1},
      {"failed write ends the walk like a failed conversion",
       [](ConfigThreshKey* r) { Leaf(r, "X", "?2"); Leaf(r, "Y", "1"); }, {}, {}, 2},
      {"leaf failure on the root ends the root's walk",
       [](ConfigThreshKey* r) { Leaf(r, "X", "1"); Leaf(r, "Y", "!7"); Leaf(r, "Z", "1"); }, {}, {"X=1"}, 1},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The agent's walk, and the same walk observed: the same results and writes.
    for (bool observed : {false, true}) {
      // Each pass builds its own tree, because a leaf keeps its converted value: on a tree used
      // before, the second pass would skip the conversions.
      std::unique_ptr<ConfigThreshKey> root(new ConfigThreshKey(nullptr, nullptr, "S"));
      c.build(root.get());
      NiceMock<MockAgent> agent;
      NiceMock<MockPredicate> predicate;
      Recorder recorder;
      Row* row = const_cast<Row*>(&c.row);
      EXPECT_EQ(observed ? vemcth::ObservedWalk(root.get(), &agent, row, &predicate, &recorder)
                         : root->ConfigurePredicate(&agent, row, &predicate),
                c.result);
      EXPECT_EQ(predicate.written, c.written);
    }
  }
}

// The observed walk tells every node it reaches, in the order it reaches
// them, and nothing of the nodes it does not reach.
TEST(Walk, ObservedWalkTellsWhatBecameOfEveryNodeReached) {
  ConfigThreshKey root(nullptr, nullptr, "S");
  Leaf(&root, "A", "1");
  Leaf(Key(&root, "DISK", "/tmp"), "B", "2");
  ConfigThreshKey* var = Key(&root, "DISK", "/var");
  Leaf(var, "C", "!7");
  Leaf(var, "D", "4");
  root.AppendNewConfig(new CountingLeaf(&root, "E", "5"));
  Leaf(Key(&root, nullptr, nullptr), "F", "6");
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  Row row = {{"DISK", "/var"}};
  Recorder recorder;
  // The root, A and the /tmp key come first, then the /var key applies and its leaf C fails with
  // 7. That ends the key's walk and the root's, so D, E and the default key with F are not told.
  EXPECT_EQ(vemcth::ObservedWalk(&root, &agent, &row, &predicate, &recorder), 1);
  EXPECT_THAT(recorder.told, ElementsAre("S applied", "A:1 applied", "DISK=/tmp no match", "DISK=/var applied",
                                         "C:!7 failed 7"));
  recorder.told.clear();
  // With /home neither DISK key matches, so the walk gets as far as E and the default key. E is
  // told as "called" because its class overrides ConfigurePredicate and the walk hands over to it.
  row = {{"DISK", "/home"}};
  EXPECT_EQ(vemcth::ObservedWalk(&root, &agent, &row, &predicate, &recorder), 1);
  EXPECT_THAT(recorder.told, ElementsAre("S applied", "A:1 applied", "DISK=/tmp no match", "DISK=/var no match",
                                         "E:5 called", "=~ applied", "F:6 applied"));
}

TEST(Walk, NodesOfOtherClassesAreAppliedThroughTheirOwnConfigurePredicate) {
  ConfigThreshKey root(nullptr, nullptr, "S");
  root.AppendNewConfig(new CountingLeaf(&root, "A", "1"));
  Leaf(Key(&root, "DISK", "/tmp"), "X", "9");
  auto* always = new AlwaysKey(&root, "DISK", "/tmp");
  root.AppendNewConfig(always);
  always->AppendNewConfig(new CountingLeaf(always, "B", "2"));
  Leaf(&root, "C", "3");
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  Row row = {{"DISK", "/var"}};
  ownClassCalls = 0;
  EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
  // The three calls are A, the AlwaysKey and B beneath it. The AlwaysKey returns 1, which ends the
  // root's walk, so C is not written.
  EXPECT_EQ(ownClassCalls, 3);
  EXPECT_THAT(predicate.written, ElementsAre("A=1", "B=2"));
}

// An agent that answers `answer` for every key it is asked about.
class AnsweringAgent : public muzov {
 public:
  explicit AnsweringAgent(int answer) : answer_(answer) {}
  int MatchColumnValue(void*, char*, int, char*) override { return answer_; }

 private:
  int answer_;
};

// Any answer but 0 is a match, for a key called directly and for one the walk
// reaches; a key called directly that does not apply still writes its exit event.
TEST(Walk, EveryNonZeroAnswerIsAMatch) {
  for (int answer : {0, 1, 7, -1}) {
    SCOPED_TRACE(answer);
    std::vector<std::string> written;
    if (answer != 0) written = {"X=1"};
    ConfigThreshKey key(nullptr, "DISK", "/tmp");
    Leaf(&key, "X", "1");
    AnsweringAgent agent(answer);
    NiceMock<MockPredicate> predicate;
    TraceCapture capture("flow");
    // The answer is reduced to 1 or 0: both 7 and -1 give a result of 1, not the agent's number.
    EXPECT_EQ(key.ConfigurePredicate(&agent, nullptr, &predicate), answer != 0 ? 1 : 0);
    EXPECT_EQ(predicate.written, written);
    if (answer == 0) {
      // No ProcessThresholds event appears, as a key that does not apply does not start on its
      // children.
      EXPECT_THAT(capture.Texts(), ElementsAre("ConfigurePredicate entry", "ConfigurePredicate exit 0x0"));
    }
    ConfigThreshKey root(nullptr, nullptr, "S");
    Leaf(Key(&root, "DISK", "/tmp"), "X", "1");
    NiceMock<MockPredicate> walked;
    // The root has no column and applies whether or not its key matches, so its result is 1 even
    // for answer 0, and the writes are what tells the cases apart.
    EXPECT_EQ(root.ConfigurePredicate(&agent, nullptr, &walked), 1);
    EXPECT_EQ(walked.written, written);
  }
}

// A null child ends its siblings' walk, as the end of the children does, and
// is never called.
TEST(Walk, NullChildEndsItsSiblingsWalk) {
  ConfigThreshKey root(nullptr, nullptr, "S");
  Leaf(&root, "A", "1");
  ASSERT_EQ(root.AppendNewConfig(nullptr), 0);
  root.AppendNewConfig(new CountingLeaf(&root, "B", "2"));
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  Row row;
  ownClassCalls = 0;
  EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
  EXPECT_EQ(ownClassCalls, 0);
  EXPECT_THAT(predicate.written, ElementsAre("A=1"));
}

// A conversion that succeeds and stores no value (an empty threshold) counts
// as done: the leaf writes what it stored from then on.
TEST(Walk, ConversionThatStoresNothingIsNotRepeated) {
  ConfigThreshKey root(nullptr, nullptr, "S");
  Leaf(&root, "X", "");
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  // WillOnce makes a second conversion an error. A leaf that took a null value to mean "not yet
  // converted" would convert again at the second row, so the fact that it converted has to be kept
  // apart from the value.
  EXPECT_CALL(predicate, ConvertTextThres(_, StrEq("X"), StrEq(""), 0, _, _))
      .WillOnce([](muzov*, char*, char*, int, void** value, short* length) {
        *value = nullptr;
        *length = 0;
        return 0;
      });
  EXPECT_CALL(predicate, ModifyPredicate(_, StrEq("X"), nullptr, 0)).Times(3).WillRepeatedly(testing::Return(0));
  Row row;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
}

// A chain of keys that all apply, `depth` below the root, with one leaf at
// the bottom: far deeper than a file may nest, and across the depth at which
// one walk hands a key's walk to a call of its own.
TEST(Walk, ChainsOfAnyDepthApplyWithEveryCallsEventsPaired) {
  for (int depth : {1, 63, 64, 65, 150}) {
    for (const char* threshold : {"1", "!2"}) {
      SCOPED_TRACE(std::to_string(depth) + " keys, threshold " + threshold);
      TraceCapture capture("flow");
      std::unique_ptr<ConfigThreshKey> root(new ConfigThreshKey(nullptr, nullptr, "S"));
      ConfigThreshKey* bottom = root.get();
      for (int i = 0; i < depth; ++i) bottom = Key(bottom, nullptr, nullptr);
      Leaf(bottom, "X", threshold);
      NiceMock<MockAgent> agent;
      NiceMock<MockPredicate> predicate;
      Row row;
      int32_t result = threshold[0] == '!' ? 2 : 1;
      EXPECT_EQ(root->ConfigurePredicate(&agent, &row, &predicate), result);
      std::vector<std::string> expected;
      // The root counts as a node too, hence <=. For depth 1 the list has four entry events, the
      // leaf's pair and four exit events, ten in all.
      for (int i = 0; i <= depth; ++i) {
        expected.push_back("ConfigurePredicate entry");
        expected.push_back("ProcessThresholds entry");
      }
      expected.push_back("ConfigurePredicate entry");
      // A leaf that is written returns 0, while a key that applied returns 1, so the success case
      // mixes both numbers.
      expected.push_back(result == 2 ? "ConfigurePredicate exit 0x2" : "ConfigurePredicate exit 0x0");
      for (int i = 0; i <= depth; ++i) {
        expected.push_back("ProcessThresholds exit 0x" + std::to_string(result));
        expected.push_back("ConfigurePredicate exit 0x" + std::to_string(result));
      }
      EXPECT_EQ(capture.Texts(), expected);
    }
  }
}

// Levels changed by the host while a leaf is written: the calls that follow
// take the new level, the calls already open keep the one they took.
TEST(Walk, LevelsChangedDuringAWriteTakeEffectAtTheNextCall) {
  struct Case {
    const char* before;
    const char* after;
    std::vector<std::string> events;
  } cases[] = {
      {"none", "flow",
       {"ConfigurePredicate entry", "ConfigurePredicate exit 0x0", "ConfigurePredicate entry",
        "ProcessThresholds entry", "ConfigurePredicate entry", "ConfigurePredicate exit 0x0",
        "ProcessThresholds exit 0x1", "ConfigurePredicate exit 0x1"}},
      {"flow", "none",
       {"ConfigurePredicate entry", "ProcessThresholds entry", "ConfigurePredicate entry",
        "ConfigurePredicate exit 0x0", "ProcessThresholds exit 0x1", "ConfigurePredicate exit 0x1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " then " + c.after);
    TraceCapture capture(c.before);
    ConfigThreshKey root(nullptr, nullptr, "S");
    Leaf(&root, "A", "1");
    Leaf(&root, "B", "2");
    Leaf(Key(&root, nullptr, nullptr), "C", "3");
    NiceMock<MockAgent> agent;
    NiceMock<MockPredicate> predicate;
    Row row;
    root.ConfigurePredicate(&agent, &row, &predicate);  // converts, so that the next row only writes
    capture.Clear();
    const char* after = c.after;
    ON_CALL(predicate, ModifyPredicate).WillByDefault([&capture, after](muzov*, char* column, void*, short) {
      if (strcmp(column, "A") == 0) capture.SetLevels(after);
      return 0;
    });
    // From "none" to "flow", the root's two calls and A's call opened silently and stay silent, so
    // the list starts with B's pair. From "flow" to "none", those three still write their exits,
    // while B, the default key and C write nothing.
    EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
    EXPECT_EQ(capture.Texts(), c.events);
  }
}

TEST(Walk, AChildTheWalkCannotHoldIsNotLinked) {
  // The first child lives in the key; the second and the fourth need new storage.
  for (int failing : {2, 4}) {
    SCOPED_TRACE("child " + std::to_string(failing));
    ConfigThreshKey root(nullptr, nullptr, "S");
    for (int i = 1; i <= 5; ++i) {
      std::string column = "L" + std::to_string(i);
      auto* leaf = new ConfigThreshPredicate(&root, column.c_str(), "1");
      if (i == failing) {
        // Armed after the leaf is built, so that the allocation that fails is the one
        // AppendNewConfig makes and not one of the leaf's.
        alloc_hooks::FailNextMalloc();
        EXPECT_EQ(root.AppendNewConfig(leaf), VEM_STATUS_NO_STORAGE);
        // A refused child was not taken over, so the caller still owns it and has to delete it.
        delete leaf;
      } else {
        EXPECT_EQ(root.AppendNewConfig(leaf), 0);
      }
    }
    EXPECT_EQ(root.children().size(), 4u);
    NiceMock<MockAgent> agent;
    NiceMock<MockPredicate> predicate;
    Row row;
    EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
    std::vector<std::string> written;
    for (int i = 1; i <= 5; ++i) {
      if (i != failing) written.push_back("L" + std::to_string(i) + "=1");
    }
    EXPECT_EQ(predicate.written, written);
  }
}

TEST(Walk, KeysAskTheAgentWithTheirColumnNameAndText) {
  ConfigThreshKey root(nullptr, nullptr, "S");
  Leaf(Key(&root, "mount_point_name", "/tmp"), "X", "1");
  // The null text reaches the agent as a null value; MockAgent answers 0 and the walk goes on to
  // the next key.
  Leaf(Key(&root, "disk", nullptr), "X", "2");
  Leaf(Key(&root, nullptr, "ignored"), "X", "3");
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  Row row;
  EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
  // The column-less key applied without a question.
  EXPECT_THAT(agent.asked, ElementsAre("MOUNT_POINT=/tmp", "DISK=(null)"));
  EXPECT_THAT(predicate.written, ElementsAre("X=3"));
}

TEST(Walk, SecondApplicationWritesTheStoredValueWithoutConverting) {
  ConfigThreshKey root(nullptr, nullptr, "S");
  Leaf(&root, "X", "20");
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  // No action is given here, so the converting default set in MockPredicate still runs; Times(1)
  // covers both rows.
  EXPECT_CALL(predicate, ConvertTextThres(&agent, StrEq("X"), StrEq("20"), 2, _, _)).Times(1);
  std::vector<std::pair<void*, short>> values;
  EXPECT_CALL(predicate, ModifyPredicate(&agent, StrEq("X"), _, _))
      .Times(2)
      .WillRepeatedly([&values](muzov*, char*, void* value, short length) {
        values.emplace_back(value, length);
        return 0;
      });
  Row row;
  root.ConfigurePredicate(&agent, &row, &predicate);
  root.ConfigurePredicate(&agent, &row, &predicate);
  ASSERT_EQ(values.size(), 2u);
  // The pairs hold the address and the length, so this asks for the very same stored value, not
  // for an equal copy.
  EXPECT_EQ(values[0], values[1]);
  EXPECT_EQ(values[0].second, 2);
  auto* leaf = static_cast<const ConfigThreshPredicate*>(*root.children().begin());
  EXPECT_EQ(leaf->nativeValue(), values[0].first);
}

TEST(Walk, FailedConversionIsReportedSkippedAndRetried) {
  TraceCapture capture("error");
  ConfigThreshKey root(nullptr, nullptr, "S");
  Leaf(&root, "free_pct", "!7");
  Leaf(&root, "Y", "1");
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  EXPECT_CALL(predicate, ConvertTextThres(_, StrEq("FREE_PCT"), StrEq("!7"), 2, _, _)).Times(2);
  // Y would convert and write without trouble, but it stands behind the failing leaf and is not
  // reached at either row.
  EXPECT_CALL(predicate, ModifyPredicate).Times(0);
  Row row;
  EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
  EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
  EXPECT_THAT(capture.Texts(),
              ElementsAre("ConfigurePredicate: Unable to convert [FREE_PCT]:!7 to native format.",
                          "ConfigurePredicate: Unable to convert [FREE_PCT]:!7 to native format."));
}

// A conversion the host refuses for lack of storage is retried at the next
// row, like any failed one, and the agent log hears of it once per process,
// at the first, naming the leaf's column and situation; other failures are
// the trace's alone.
TEST(Walk, ConversionRefusedForLackOfStorageIsLoggedOnce) {
  std::vector<std::string> entries;
  standin::SetAgentLogSink([](void* context, const char* line) {
    // The first 21 characters of the line are cut off, as the expected text below does without
    // them; a shorter line would make substr throw.
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(line).substr(21));
  }, &entries);
  // The flag outlives a test, so it is cleared here; otherwise an earlier refusal in the same
  // process would keep the entry from being written.
  vemcth::conversionRefusalTold = false;
  const std::string noStorage = "!" + std::to_string(VEM32_STATUS_NO_STORAGE);
  ConfigThreshKey other(nullptr, nullptr, "OTHER");
  Leaf(&other, "X", "!7");
  ConfigThreshKey first(nullptr, nullptr, "FIRST");
  Leaf(&first, "free_pct", noStorage.c_str());
  ConfigThreshKey second(nullptr, nullptr, "SECOND");
  Leaf(&second, "Y", noStorage.c_str());
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  EXPECT_CALL(predicate, ConvertTextThres).Times(5);
  Row row;
  EXPECT_EQ(other.ConfigurePredicate(&agent, &row, &predicate), 1);
  EXPECT_THAT(entries, ElementsAre());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(first.ConfigurePredicate(&agent, &row, &predicate), 1);
    EXPECT_EQ(second.ConfigurePredicate(&agent, &row, &predicate), 1);
  }
  // The sink points at the local entries and has to be removed before the test returns.
  standin::SetAgentLogSink(nullptr, nullptr);
  EXPECT_THAT(entries, ElementsAre("EMCTHX04 Predicate: Storage ran out converting threshold FREE_PCT of situation "
                                   "FIRST; rows are checked with the thresholds already in force until a conversion "
                                   "succeeds (said once)"));
}

TEST(Walk, LeafWithoutTextFailsWithoutConvertingOrWriting) {
  TraceCapture capture("error");
  ConfigThreshKey root(nullptr, nullptr, "S");
  // Armed before the leaf is built, so the leaf fails to get storage for its text and is left
  // without one.
  alloc_hooks::FailNextMalloc();
  root.AppendNewConfig(new ConfigThreshPredicate(&root, "X", "20"));
  Leaf(&root, "Y", "1");
  NiceMock<MockAgent> agent;
  NiceMock<MockPredicate> predicate;
  EXPECT_CALL(predicate, ConvertTextThres).Times(0);
  EXPECT_CALL(predicate, ModifyPredicate).Times(0);
  Row row;
  EXPECT_EQ(root.ConfigurePredicate(&agent, &row, &predicate), 1);
  auto* leaf = const_cast<ConfigThreshPredicate*>(static_cast<const ConfigThreshPredicate*>(*root.children().begin()));
  // The root's result is 1 and hides the leaf's status, so the leaf is called directly to see it.
  EXPECT_EQ(leaf->ConfigurePredicate(&agent, &row, &predicate), VEM_STATUS_NO_STORAGE);
  EXPECT_THAT(capture.Texts(), ElementsAre("ConfigurePredicate: Unable to convert [X]: to native format.",
                                           "ConfigurePredicate: Unable to convert [X]: to native format."));
}

// The stand-in agent and predicate with a real tree: a disk situation
// FREE_PCT < 10 whose /tmp key raises the threshold to 20.
class DiskSituation : public testing::Test {
 protected:
  void SetUp() override {
    agent_.AddColumn("MOUNT", standin::ColumnType::kText);
    agent_.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
    // Check takes its row numbers from this order: 0 is /tmp with 15, 1 is /var with 15 and 2 is
    // /var with 5.
    agent_.AddRow({"/tmp", "15"}, nullptr);
    agent_.AddRow({"/var", "15"}, nullptr);
    agent_.AddRow({"/var", "5"}, nullptr);
    std::string error;
    predicate_ = std::make_unique<standin::ConditionPredicate>(standin::CompileCondition(agent_, "FREE_PCT < 10", &error));
    root_ = std::make_unique<ConfigThreshKey>(nullptr, nullptr, "DISK_LOW");
    Leaf(Key(root_.get(), "mount", "/tmp"), "free_pct", "20");
  }

  // Applies the tree first and then tests the row, so that the row is tested against the threshold
  // its own key has just written. The walk's result is not looked at.
  int Check(size_t row) {
    root_->ConfigurePredicate(&agent_, agent_.Row(row), predicate_.get());
    return predicate_->CheckForException(&agent_, agent_.Row(row));
  }

  standin::TableAgent agent_;
  std::unique_ptr<standin::ConditionPredicate> predicate_;
  std::unique_ptr<ConfigThreshKey> root_;
};

TEST_F(DiskSituation, KeyRaisesTheThresholdAndNothingRestoresIt) {
  EXPECT_EQ(standin::FormatCondition(*predicate_->condition()), "FREE_PCT < 10");
  // The order of the checks matters: row 0 changes the threshold for good, so the /var row has to
  // be seen once before it and once after.
  EXPECT_EQ(Check(1), 0);  // /var 15 against the situation's own 10
  EXPECT_EQ(Check(0), 1);  // /tmp 15 against 20
  EXPECT_EQ(standin::FormatCondition(*predicate_->condition()), "FREE_PCT < 20");
  EXPECT_EQ(Check(1), 1);  // /var matches no key and keeps 20
}

TEST_F(DiskSituation, AfterTheFirstRowApplyingAllocatesNothing) {
  // This row matches the /tmp key, so the one conversion and its storage fall before the count is
  // taken.
  Check(0);
  long before = alloc_hooks::Count();
  for (int i = 0; i < 1000; ++i) Check(static_cast<size_t>(i % 3));
  EXPECT_EQ(alloc_hooks::Count(), before);
}

}  // namespace
