// The stand-in trace facility: level text, per-name levels, the cached level.
#include <new>
#include <stdexcept>
#include <string>

#include "gtest/gtest.h"
#include "support/alloc_hooks.h"
#include "support/trace_capture.h"
#include "trace_control.h"
#include "trc1.h"

namespace {

int32_t testInit = 1;
const char kFile[] = "host_trace_test.cpp";
const TRC1_UnitBlock kUnit = {0xb9, 0x8000, kFile, sizeof kFile - 1, "", 0, "", 0, "", 0, "*", 1, 0, 0, nullptr};

TRC1_Descriptor Descriptor(const char* name) {
  return TRC1_Descriptor{&kUnit, name, static_cast<intptr_t>(strlen(name)), 1, &testInit, 0x200, 0, 0, 0, 0};
}

TEST(TraceLevels, ParseNamesAndMasks) {
  struct Case {
    const char* text;
    int status;
    uint32_t mask;
  } cases[] = {
      {"error", 0, 0x80},        {"flow,state", 0, 0x50}, {"ERROR+detail", 0, 0x88}, {"0xc0", 0, 0xc0},
      {"none", 0, 0},            {"all", 0, 0xffffffff},  {" error , flow ", 0, 0xc0},
      {"eror", -1, 0},           {"", -1, 0},             {"error,", -1, 0},         {"0x", -1, 0},
      {"0x1g", -1, 0},           {"0x123456789", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t mask = 12345;
    EXPECT_EQ(standin::ParseTraceLevels(c.text, &mask), c.status);
    if (c.status == 0) {
      EXPECT_EQ(mask, c.mask);
    }
  }
}

TEST(TraceLevels, PerNameLevelOverridesTheGlobalOne) {
  TraceCapture capture;
  TRC1_Descriptor parser = Descriptor("parserData");
  TRC1_Descriptor other = Descriptor("sitStart");
  ASSERT_EQ(standin::SetTraceLevels("error; parserData=flow,detail"), 0);
  EXPECT_EQ(TRC1_Sync(&parser), 0x48u);
  EXPECT_EQ(TRC1_Sync(&other), 0x80u);
  EXPECT_EQ(standin::SetTraceLevels("error;=flow"), -1);
  EXPECT_EQ(standin::SetTraceLevels("bogus"), -1);
  EXPECT_EQ(TRC1_Sync(&other), 0x80u);  // a refused setting changes nothing
}

TEST(TraceLevels, SyncCachesTheLevelUntilLevelsChange) {
  TraceCapture capture("state");
  TRC1_Descriptor d = Descriptor("cached");
  EXPECT_EQ(TRC1_Sync(&d), 0x10u);
  EXPECT_EQ(d.level, 0x10);
  EXPECT_EQ(d.stamp, testInit);
  int32_t before = testInit;
  standin::SetTraceLevels("flow");
  EXPECT_NE(testInit, before);  // the unit's init word moved, so the stamp is stale
  EXPECT_NE(d.stamp, testInit);
  EXPECT_EQ(TRC1_Sync(&d), 0x40u);
  EXPECT_EQ(d.stamp, testInit);
}

TEST(TraceLines, EventsAndMessagesAreOneLineEach) {
  TraceCapture capture("all");
  TRC1_Descriptor d = Descriptor("parserData");
  TRC1_Event(&d, 10, TRC1_EVENT_ENTRY);
  TRC1_Event(&d, 11, TRC1_EVENT_EXIT_VALUE, static_cast<intptr_t>(0x2a));
  TRC1_Event(&d, 12, TRC1_EVENT_EXIT);
  TRC1_Printf(&d, 13, "Unable to open user threshold file: %s", "/tmp/a%sb\nc");
  std::vector<std::string> expected = {
      "host_trace_test.cpp:10 parserData entry",
      "host_trace_test.cpp:11 parserData exit 0x2a",
      "host_trace_test.cpp:12 parserData exit",
      "host_trace_test.cpp:13 parserData: Unable to open user threshold file: /tmp/a%sb\\nc",
  };
  EXPECT_EQ(capture.lines(), expected);
}

// Storage the facility cannot obtain, and sinks of the caller's that throw,
// cost a cached level, an event or a message, never the caller: nothing is
// thrown through the C interface.
TEST(TraceFaults, NothingIsThrownThroughTheCInterface) {
  if (alloc_hooks::NewIsHooked()) {
    // A unit that cannot be remembered gets no stamp, since a later change of
    // levels could not renew it, and keeps asking until it is remembered.
    static int32_t unrememberedInit = 1;
    TraceCapture capture("state");
    TRC1_Descriptor d = Descriptor("unremembered");
    d.initWord = &unrememberedInit;
    alloc_hooks::FailPoint(1, false);
    EXPECT_EQ(TRC1_Sync(&d), 0x10u);
    EXPECT_TRUE(alloc_hooks::PointFailed());
    alloc_hooks::StopFailing();
    EXPECT_EQ(d.stamp, 0);
    EXPECT_EQ(TRC1_Sync(&d), 0x10u);
    EXPECT_EQ(d.stamp, unrememberedInit);
  }
  TraceCapture capture("all");
  TRC1_Descriptor d = Descriptor("throwing");
  standin::SetTraceSink([](void*, const char*) { throw std::bad_alloc(); }, nullptr);
  EXPECT_EQ(TRC1_Printf(&d, 1, "%s", "lost"), -1);
  EXPECT_EQ(TRC1_Event(&d, 2, TRC1_EVENT_ENTRY), -1);
  standin::SetTraceRecordSink([](void*, const standin::TraceRecord&) { throw std::runtime_error("sink"); }, nullptr);
  EXPECT_EQ(TRC1_Printf(&d, 3, "%s", "lost"), -1);
  EXPECT_EQ(TRC1_Event(&d, 4, TRC1_EVENT_EXIT), -1);
  standin::SetTraceRecordSink(nullptr, nullptr);
  standin::SetTraceSink(nullptr, nullptr);
}

}  // namespace
