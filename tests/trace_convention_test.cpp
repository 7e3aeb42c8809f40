// The module's trace convention, seen through its real traced functions, and
// the build-identification record.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/trace_capture.h"
#include "trace_control.h"
#include "vemcth/config_thresh.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

namespace {

using testing::ElementsAre;

// Answers 1 without looking at the row, so a key with a column matches and the tests here can pass
// a null row.
class NoAgent : public muzov {
 public:
  int MatchColumnValue(void*, char*, int, char*) override { return 1; }
};

// An agent that changes the trace levels while a key asks it about a row.
class LevelChangingAgent : public muzov {
 public:
  int MatchColumnValue(void*, char*, int, char*) override {
    // The key asks its agent before it starts on its children, so the change falls between the
    // key's entry event and its exit event.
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
  // Four traced calls follow the change, two of each function, yet the count rises by two: the
  // first call of a function syncs it and the second finds it current.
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
  // Two nodes with two calls each give eight events. The root's two calls open first, the key's
  // two nest inside them, and the exits come back in reverse order, each with its call's result.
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
  // Both strings are printf directives. Used as a format they would be expanded or would read
  // missing arguments, so they have to arrive as data. The column comes out in upper case, %s%n as
  // %S%N, while the threshold %d%s keeps its case.
  root.AppendNewConfig(new ConfigThreshPredicate(&root, "%s%n", "%d%s"));
  NoAgent agent;
  ZOV_Predicate predicate;
  root.ConfigurePredicate(&agent, nullptr, &predicate);
  EXPECT_THAT(capture.Texts(), ElementsAre("ConfigurePredicate: Unable to convert [%S%N]:%d%s to native format."));
}

// The walk's traced functions, seen through the records the facility
// receives: each descriptor carries its flags and, as its line, the line its entry event
// names, wherever in the module the event is written.
TEST(TraceConvention, DescriptorsCarryTheirFlagsAndTheLineOfTheirEntry) {
  struct Seen {
    std::set<std::string> functions;  // unit:name
    std::vector<std::string> mismatches;
  } seen;
  standin::SetTraceRecordSink(
      [](void* context, const standin::TraceRecord& record) {
        auto* seen = static_cast<Seen*>(context);
        const TRC1_Descriptor* d = record.descriptor;
        // ConfigurePredicate is traced in two source files with different flags, so the file name
        // has to be part of the key.
        std::string function = std::string(d->unit->fileName) + ":" + d->name;
        static const std::map<std::string, intptr_t> kFlags = {
            {"vemacthk.cpp:ConfigurePredicate", 0x8000}, {"vemacthk.cpp:ProcessThresholds", 0x800},
            {"vemacthp.cpp:ConfigurePredicate", 0x200},
        };
        auto flags = kFlags.find(function);
        // A function the table does not know counts as a mismatch too, so a newly traced function
        // on this path must be added to kFlags.
        if (flags == kFlags.end() || flags->second != d->flags) seen->mismatches.push_back(function + " flags");
        // The descriptor's line is that of the entry event, so records of other kinds are not held
        // to it.
        if (record.kind == standin::TraceRecord::kEntry && record.line != d->line) {
          seen->mismatches.push_back(function + " entry at " + std::to_string(record.line) + ", descriptor line " +
                                     std::to_string(d->line));
        }
        seen->functions.insert(function);
      },
      &seen);
  standin::SetTraceLevels("flow");
  ConfigThreshKey root(nullptr, nullptr, "S");
  ConfigThreshKey* key = new ConfigThreshKey(&root, "DISK", "/tmp");
  root.AppendNewConfig(key);
  ConfigThreshPredicate* leaf = new ConfigThreshPredicate(key, "X", "1");
  key->AppendNewConfig(leaf);
  ConfigThreshKey* deeper = new ConfigThreshKey(key, nullptr, nullptr);
  key->AppendNewConfig(deeper);
  NoAgent agent;
  ZOV_Predicate predicate;
  // The same functions are entered in four ways: by a walk from the root, by a direct call of the
  // key, by a direct call of ProcessThresholds and by a direct call of the leaf. The descriptor's
  // line must fit the entry event in each of them.
  root.ConfigurePredicate(&agent, nullptr, &predicate);
  key->ConfigurePredicate(&agent, nullptr, &predicate);
  key->ProcessThresholds(&agent, nullptr, &predicate);
  leaf->ConfigurePredicate(&agent, nullptr, &predicate);
  // No TraceCapture is at work here, so the test puts the levels and the sink back itself. The
  // sink holds the address of the local seen and must be gone before the function returns.
  standin::SetTraceLevels("none");
  standin::SetTraceRecordSink(nullptr, nullptr);
  EXPECT_THAT(seen.mismatches, ElementsAre());
  // A std::set is sorted and holds a name once, so the order and the number of the calls do not
  // matter here.
  EXPECT_THAT(seen.functions, ElementsAre("vemacthk.cpp:ConfigurePredicate", "vemacthk.cpp:ProcessThresholds",
                                          "vemacthp.cpp:ConfigurePredicate"));
}

// The wrapper's CheckForException takes its level on its first call, though it writes nothing.
TEST(TraceConvention, CheckForExceptionTakesItsLevel) {
  TraceCapture capture("none");
  ConfigThreshKey root(nullptr, nullptr, "S");
  NoAgent agent;
  ZOV_Predicate predicate;
  root.ConfigurePredicate(&agent, nullptr, &predicate);  // the walk's descriptors now current
  ZOV_ConfigurablePredicate wrapper(new ZOV_Predicate, &root);
  uint64_t before = standin::TraceSyncCount();
  wrapper.CheckForException(&agent, nullptr);
  // The walk was run once above so that its functions add nothing here, which leaves the one sync
  // to CheckForException itself.
  EXPECT_EQ(standin::TraceSyncCount(), before + 1);
  wrapper.CheckForException(&agent, nullptr);
  EXPECT_EQ(standin::TraceSyncCount(), before + 1);
  EXPECT_TRUE(capture.lines().empty());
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
  // Index 18 comes after the 18 counted strings, 0 to 17, so a reader can go by the count or stop
  // at the null.
  EXPECT_EQ(first->infoStrings[18], nullptr);
  EXPECT_NE(first->commentStrings[1], nullptr);
  EXPECT_EQ(first->commentStrings[2], nullptr);
  const char* const* info = first->infoStrings;
  // Date and time differ from build to build, so their lengths are checked and not their text.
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
