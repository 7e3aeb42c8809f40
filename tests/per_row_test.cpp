// Deterministic figures of the per-row path, on the benchmarks' tree shapes:
// no allocation and no call into the trace facility after the first row.
#include "gtest/gtest.h"
#include "shapes.h"
#include "support/alloc_hooks.h"
#include "support/trace_capture.h"

namespace {

TEST(PerRow, CheckingARowAfterTheFirstAllocatesNothing) {
  TraceCapture capture("none");
  for (auto& shape : Shapes()) {
    SCOPED_TRACE(shape->name);
    char* row = shape->agent.Row(0);
    shape->wrapper->CheckForException(&shape->agent, row);
    long before = alloc_hooks::Count();
    for (int i = 0; i < 10000; ++i) shape->wrapper->CheckForException(&shape->agent, row);
    EXPECT_EQ(alloc_hooks::Count() - before, 0);
  }
}

TEST(PerRow, TracedFunctionsAskTheFacilityOnlyOnTheirFirstCall) {
  TraceCapture capture("none");
  for (auto& shape : Shapes()) {
    SCOPED_TRACE(shape->name);
    char* row = shape->agent.Row(0);
    shape->wrapper->CheckForException(&shape->agent, row);
    uint64_t before = standin::TraceSyncCount();
    for (int i = 0; i < 10000; ++i) shape->wrapper->CheckForException(&shape->agent, row);
    EXPECT_EQ(standin::TraceSyncCount() - before, 0u);
  }
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
