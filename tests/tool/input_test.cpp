// The vemcth tool, the rows' reading as a stage of its own.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "input/rows.h"
#include "support/alloc_hooks.h"
#include "tool/tool_support.h"

namespace {

// Once the first rows have grown the reader's storage, reading a row and
// making it the agent's allocates nothing: the parser's records, the row's
// texts and the agent's cells are reused.
TEST(Rows, ReadingARowAllocatesNothing) {
  std::string path = testing::TempDir() + "vemcth_rows_alloc_" + std::to_string(getpid()) + ".csv";
  {
    std::ofstream file(path);
    file << "HOST,MOUNT,NOTE,FREE_PCT,LOAD\n";
    for (int i = 0; i < 3000; ++i) file << "h" << i % 50 << ",\"/var/a,b\"," << (i % 2 ? "short" : "") << "," << i % 90 << "," << i % 7 << ".5\n";
  }
  Rows rows;
  standin::TableAgent agent;
  std::string error;
  ASSERT_TRUE(rows.OpenFile(path, {}, &agent, &error)) << error;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(rows.Next(&error)) << error;
  long before = alloc_hooks::Count();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(rows.Next(&error)) << error;
  EXPECT_EQ(alloc_hooks::Count() - before, 0);
  EXPECT_EQ(standin::TableAgent::Cell(agent.Row(0), 1).text, "/var/a,b");
  EXPECT_EQ(rows.number(), 2000u);
  remove(path.c_str());
}

}  // namespace
