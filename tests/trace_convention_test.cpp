// The module's trace convention, seen through its real traced functions, and
// the build-identification record.
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/trace_capture.h"
#include "trace_control.h"
#include "vemcth/config_thresh.h"
#include "vemcth/vemcth.h"

namespace {

using testing::ElementsAre;

class NoAgent : public muzov {
 public:
  int MatchColumnValue(void*, char*, int, char*) override { return 1; }
};

// An agent that changes the trace levels while a key asks it about a row.
class LevelChangingAgent : public muzov {
 public:
  int MatchColumnValue(void*, char*, int, char*) override {
    standin::SetTraceLevels("none");
    return 1;
  }
};

TEST(TraceConvention, FirstCallSyncsAndLaterCallsUseTheCache) {
  TraceCapture capture("none");
  ConfigThreshKey root(nullptr, nullptr, "S");
  NoAgent agent;
  ZOV_Predicate predicate;
  root.ConfigurePredicate(&agent, nullptr, &predicate);  // descriptors now current
  uint64_t before = standin::TraceSyncCount();
  for (int i = 0; i < 100; ++i) root.ConfigurePredicate(&agent, nullptr, &predicate);
  EXPECT_EQ(standin::TraceSyncCount(), before);
  capture.SetLevels("none");  // any change makes every seen unit sync again, once
  root.ConfigurePredicate(&agent, nullptr, &predicate);
  root.ConfigurePredicate(&agent, nullptr, &predicate);
  EXPECT_EQ(standin::TraceSyncCount(), before + 2);  // ConfigurePredicate and ProcessThresholds
  EXPECT_TRUE(capture.lines().empty());
}

TEST(TraceConvention, LevelOnlyFunctionSyncsOnItsFirstCall) {
  TraceCapture capture("none");
  ConfigThreshKey key(nullptr, nullptr, nullptr);
  ConfigThreshKey* child = new ConfigThreshKey(&key, nullptr, nullptr);
  uint64_t before = standin::TraceSyncCount();
  key.AppendNewConfig(child);  // writes nothing, yet takes its level
  EXPECT_EQ(standin::TraceSyncCount(), before + 1);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(TraceConvention, FlowGivesPairedEventsWithResults) {
  TraceCapture capture("flow");
  ConfigThreshKey root(nullptr, nullptr, "S");
  root.AppendNewConfig(new ConfigThreshKey(&root, "DISK", "/tmp"));
  NoAgent agent;
  ZOV_Predicate predicate;
  EXPECT_EQ(root.ConfigurePredicate(&agent, nullptr, &predicate), 1);
  EXPECT_THAT(capture.Texts(), ElementsAre("ConfigurePredicate entry", "ProcessThresholds entry",
                                           "ConfigurePredicate entry", "ProcessThresholds entry",
                                           "ProcessThresholds exit 0x1", "ConfigurePredicate exit 0x1",
                                           "ProcessThresholds exit 0x1", "ConfigurePredicate exit 0x1"));
}

TEST(TraceConvention, ErrorLevelWritesMessagesAndNoEvents) {
  TraceCapture capture("error");
  ConfigThreshKey root(nullptr, nullptr, "S");
  root.AppendNewConfig(new ConfigThreshPredicate(&root, "FREE_PCT", "abc"));
  NoAgent agent;
  ZOV_Predicate predicate;  // compares nothing, so every conversion fails
  root.ConfigurePredicate(&agent, nullptr, &predicate);
  EXPECT_THAT(capture.Texts(), ElementsAre("ConfigurePredicate: Unable to convert [FREE_PCT]:abc to native format."));
}

TEST(TraceConvention, LevelChangeInMidCallKeepsTheCallsEventsPaired) {
  TraceCapture capture("flow");
  ConfigThreshKey key(nullptr, "DISK", "/tmp");
  LevelChangingAgent agent;
  ZOV_Predicate predicate;
  key.ConfigurePredicate(&agent, nullptr, &predicate);
  // ProcessThresholds starts after the change and writes nothing; the key's
  // own call keeps the level it took at entry.
  EXPECT_THAT(capture.Texts(), ElementsAre("ConfigurePredicate entry", "ConfigurePredicate exit 0x1"));
}

TEST(TraceConvention, InputTextComesOutLiterally) {
  TraceCapture capture("error");
  ConfigThreshKey root(nullptr, nullptr, "S");
  root.AppendNewConfig(new ConfigThreshPredicate(&root, "%s%n", "%d%s"));
  NoAgent agent;
  ZOV_Predicate predicate;
  root.ConfigurePredicate(&agent, nullptr, &predicate);
  EXPECT_THAT(capture.Texts(), ElementsAre("ConfigurePredicate: Unable to convert [%S%N]:%d%s to native format."));
}

TEST(BuildIdentification, RecordHoldsCountedStringsEndedByNull) {
  const TRC1_BuildValues* first = nullptr;
  const TRC1_BuildValues* second = nullptr;
  mubld00(&first);
  mubld00(&second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->infoCount, 18);
  EXPECT_EQ(first->noticeCount, 2);
  for (int i = 0; i < 18; ++i) EXPECT_NE(first->infoStrings[i], nullptr) << i;
  EXPECT_EQ(first->infoStrings[18], nullptr);
  EXPECT_NE(first->commentStrings[1], nullptr);
  EXPECT_EQ(first->commentStrings[2], nullptr);
  const char* const* info = first->infoStrings;
  EXPECT_EQ(strlen(info[0]), 11u);  // "Dec 22 2026"
  EXPECT_EQ(strlen(info[1]), 8u);   // "15:25:02"
  EXPECT_THAT(info[2], testing::EndsWith("mubld00.cpp"));
  EXPECT_STREQ(info[3], "");
  EXPECT_STREQ(info[6], "");
  EXPECT_STREQ(info[4], info[5]);
  EXPECT_STREQ(info[4], info[12]);
  EXPECT_STREQ(info[4], info[13]);
  EXPECT_STREQ(info[9], "Linux");
  EXPECT_STREQ(info[15], "vemcth");
  EXPECT_STRNE(info[17], "");
}

}  // namespace
