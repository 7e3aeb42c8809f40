// The stand-in basic services: containers, text helpers, environment, escaping, the agent log.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "agent_log.h"
#include "dwo.h"
#include "escape.h"
#include "gtest/gtest.h"
#include "support/sanitized.h"
#include "vem32.h"

namespace {

// Checks the basic services through their public calls alone: containers by what they hand back,
// text helpers by tables of inputs and expected results, the agent log by reading the file it
// wrote. The containers hold pointers to the tests' own variables, so identity is compared, not
// content. Log tests steer the output through the VEM32_AGENT_LOG variable or a sink, both of
// which outlast a call, so a test that sets one in this process puts it back.
TEST(LinkedList, KeepsAppendOrderAndEmptiesFromTheFront) {
  LinkedList list(nullptr, nullptr);
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(list.RemoveFirst(), nullptr);
  ASSERT_EQ(list.AppendEntry(&a), 0);
  ASSERT_EQ(list.AppendEntry(&b), 0);
  ASSERT_EQ(list.AppendEntry(&c), 0);
  LinkedListIter iter(&list);
  EXPECT_EQ(iter.Next(), &a);
  EXPECT_EQ(iter.Next(), &b);
  EXPECT_EQ(iter.Next(), &c);
  EXPECT_EQ(iter.Next(), nullptr);
  EXPECT_EQ(list.RemoveFirst(), &a);
  EXPECT_EQ(list.RemoveFirst(), &b);
  ASSERT_EQ(list.AppendEntry(&a), 0);  // the tail is still right after removals
  EXPECT_EQ(list.RemoveFirst(), &c);
  EXPECT_EQ(list.RemoveFirst(), &a);
  EXPECT_EQ(list.RemoveFirst(), nullptr);
  LinkedListIter none(nullptr);
  EXPECT_EQ(none.Next(), nullptr);
}

TEST(LinkedList, ReleasesWhatItStillHoldsWithItsLock) {
  // Static, so that the lambda below can reach it without a capture and still convert to a plain
  // function pointer; it is zeroed by hand because a repeated run would keep the old sum.
  static int released;
  released = 0;
  MUZOV_Lock lock;
  int a = 1, b = 10, c = 100;
  {
    LinkedList list(&lock, [](void* entry) { released += *static_cast<int*>(entry); });
    list.AppendEntry(&a);
    list.AppendEntry(&b);
    list.AppendEntry(&c);
    // A removed entry belongs to the caller again and is not released: the list's end adds only 10
    // + 100 = 110.
    list.RemoveFirst();
  }
  EXPECT_EQ(released, 110);
}

TEST(OrderedArray, FindsEveryKeyAmongManyAddedUnordered) {
  OrderedArray array(MUZOV_strcmp, 50);  // 50 is a starting capacity, not a limit
  std::vector<std::string> keys;
  // 7919 shares no factor with 5000, so the products modulo 5000 give each number from 0 to 4999
  // once, out of order: 0, 2919, 838 and so on.
  for (int i = 0; i < 5000; ++i) keys.push_back("SIT_" + std::to_string((i * 7919) % 5000));
  // Addresses are taken only once the vector is full, since growing it would move the strings.
  for (std::string& key : keys) ASSERT_EQ(array.AddEntry(&key[0], &key), 0);
  for (std::string& key : keys) {
    // The copy lies at another address, so it is found only if keys are compared by content.
    std::string probe = key;
    EXPECT_EQ(array.FindEntry(&probe[0]), &key);
  }
  char missing[] = "SIT_5000";
  EXPECT_EQ(array.FindEntry(missing), nullptr);
  EXPECT_EQ(array.FindEntry(nullptr), nullptr);
}

TEST(OrderedArray, DuplicateKeysAreKeptAndTheFirstAddedIsFound) {
  OrderedArray array(MUZOV_strcmp, 50);
  char key[] = "DISK";
  char other[] = "CPU";
  int first = 1, second = 2, third = 3, cpu = 4;
  array.AddEntry(key, &first);
  array.AddEntry(other, &cpu);
  array.AddEntry(key, &second);
  EXPECT_EQ(array.FindEntry(key), &first);
  array.AddEntry(key, &third);  // added after a lookup sorted the others
  // Equal keys must keep the order they were added in, even when a new one arrives after a lookup.
  EXPECT_EQ(array.FindEntry(key), &first);
  EXPECT_EQ(array.FindEntry(other), &cpu);
}

TEST(TextHelpers, CompareAndUpperCase) {
  struct Case {
    const char* a;
    const char* b;
    bool caseEqual;   // ZOV_CaseCompare gives 0
    // Only the sign counts, so the result is folded to -1, 0 or 1 below. Case matters here ("Busy"
    // sorts after "BUSY"), and null sorts before the empty string.
    int strcmpSign;   // sign of MUZOV_strcmp
  } cases[] = {
      {"Busy", "BUSY", true, 1}, {"busy", "busy", true, 0}, {"busy", "bus", false, 1},
      {"", "", true, 0},         {nullptr, nullptr, true, 0}, {nullptr, "", false, -1},
      {"a", nullptr, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(ZOV_CaseCompare(c.a, c.b) == 0, c.caseEqual);
    int order = MUZOV_strcmp(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.strcmpSign);
  }
  char text[] = "free_Pct-1/x";
  ZOV_ConvertToUpper(text);
  EXPECT_STREQ(text, "FREE_PCT-1/X");
  ZOV_ConvertToUpper(nullptr);
}

TEST(TextHelpers, MatchComparesTheFirstCharactersIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
    // 0 for a match, 1 otherwise, with no ordering. "key" matches "keys" over 3 characters, but
    // "ke" ends too early to match "key".
    int result;
  } cases[] = {
      {"situation", "situation", 9, 0}, {"Situation", "situation", 9, 0}, {"SITUATION", "situation", 9, 0},
      {"key", "keys", 3, 0},            {"key", "kex", 3, 1},            {"ke", "key", 3, 1},
      {nullptr, "key", 3, 1},           {"key", nullptr, 3, 1},          {nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(UTL1_Match(c.a, c.b, c.n), c.result);
  }
}

TEST(TextHelpers, GetEnvFallsBackWhenUnset) {
  unsetenv("VEMCTH_TEST_UNSET");
  setenv("VEMCTH_TEST_SET", "/tmp/x.xml", 1);
  EXPECT_STREQ(UTL1_GetEnv("VEMCTH_TEST_UNSET", "sitthres.xml"), "sitthres.xml");
  EXPECT_STREQ(UTL1_GetEnv("VEMCTH_TEST_SET", "sitthres.xml"), "/tmp/x.xml");
  EXPECT_STREQ(UTL1_GetEnv(nullptr, "d"), "d");
  // A null default is handed back as it is, so callers can tell an unset variable.
  EXPECT_EQ(UTL1_GetEnv("VEMCTH_TEST_UNSET", nullptr), nullptr);
}

TEST(TextHelpers, EscapeKeepsEveryTextOnOneLine) {
  struct Case {
    const char* in;
    // Counts the terminator: 8 leaves room for "abcd" and three dots, while 3 cannot hold even the
    // dots and gives an empty string.
    size_t capacity;
    const char* out;
  } cases[] = {
      {"plain 100%s", 64, "plain 100%s"},
      {"a\nb\r\tc\\d", 64, "a\\nb\\r\\tc\\\\d"},
      {"\x01\x7f", 64, "\\x01\\x7f"},
      {"caf\xc3\xa9", 64, "caf\xc3\xa9"},
      // What log readers take as line ends besides the control characters: NEL, U+2028, U+2029.
      {"a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d\xe2\x80\xaa" "e\xc2\xa0", 64,
       "a\\xc2\\x85b\\u{2028}c\\u{2029}d\xe2\x80\xaa" "e\xc2\xa0"},
      {nullptr, 64, "(null)"},
      {"abcdefghij", 8, "abcd..."},
      {"abc", 4, "..."},
      {"abc", 3, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    // The expected text labels the case because the input may be null.
    SCOPED_TRACE(c.out);
    standin::EscapeText(c.in, out, c.capacity);
    EXPECT_STREQ(out, c.out);
  }
}

TEST(AgentLog, WritesOneEscapedLineWithIdAndSource) {
  std::string path = testing::TempDir() + "agent_log_test.log";
  // An entry left by an earlier run would break the check for exactly one line.
  remove(path.c_str());
  setenv("VEM32_AGENT_LOG", path.c_str(), 1);
  EXPECT_EQ(MUZOV_insert_log("EMCTHX01", "Parse error in /tmp/%s\nx.xml, line 1", "XML Parser"), 0);
  unsetenv("VEM32_AGENT_LOG");
  FILE* log = fopen(path.c_str(), "r");
  ASSERT_NE(log, nullptr);
  char line[256];
  ASSERT_NE(fgets(line, sizeof line, log), nullptr);
  // At end of file fgets leaves the buffer untouched, so the first line survives this call.
  EXPECT_EQ(fgets(line + strlen(line), 10, log), nullptr);  // exactly one line
  fclose(log);
  std::string entry = line;
  // Guards the fixed positions read below. The first 20 characters vary from run to run, so only a
  // dash at 4 and a Z at 19 are checked.
  ASSERT_GT(entry.size(), 21u);
  EXPECT_EQ(entry.substr(20), " EMCTHX01 XML Parser: Parse error in /tmp/%s\\nx.xml, line 1\n");
  EXPECT_EQ(entry[4], '-');
  EXPECT_EQ(entry[19], 'Z');
}

// An entry needs no storage of the process: with every allocation refused
// (the address space spent under a limit), it still reaches the log file.
TEST(AgentLog, AnEntryGetsOutWhenMemoryIsExhausted) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own reservations need more address space than the limit leaves";
  std::string path = testing::TempDir() + "agent_log_exhausted_" + std::to_string(getpid()) + ".log";
  remove(path.c_str());
  // The limit and the spent heap stay in the child; the parent only reads its exit status and the
  // log.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VEM32_AGENT_LOG", path.c_str(), 1);
    char statm[64] = {0};
    int file = open("/proc/self/statm", O_RDONLY);
    // Each exit code from 90 to 93 names the step that failed. _exit also keeps the child from
    // running the test program's exit handlers.
    if (file < 0 || read(file, statm, sizeof statm - 1) <= 0) _exit(90);
    close(file);
    struct rlimit limit;
    // The first number in statm is the address space in use, in pages. Times the page size, plus
    // 16 MiB, it leaves a small remainder that the loops can use up quickly.
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(atol(statm)) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(91);
    // Every size class, so that no block freed earlier is left to reuse.
    size_t blocks = 0;
    // Halves from 1 MiB down to 8 KiB; the next loop takes each multiple of 8 from 4096 to 8.
    // Nothing is freed, so memory stays exhausted for the log call.
    for (size_t size = size_t{1} << 20; size > 4096; size /= 2) {
      while (malloc(size) != nullptr) ++blocks;
    }
    for (size_t size = 4096; size >= 8; size -= 8) {
      while (malloc(size) != nullptr) ++blocks;
    }
    if (blocks == 0 || malloc(8) != nullptr) _exit(92);
    _exit(MUZOV_insert_log("EMCTHX02", "Storage ran out loading sitthres.xml; elements ignored: 3", "Loader") == 0 ? 0
                                                                                                                  : 93);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code means something only if the child was not ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream log(path);
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line.substr(20), " EMCTHX02 Loader: Storage ran out loading sitthres.xml; elements ignored: 3");
  remove(path.c_str());
}

// A sink of the caller's that throws loses the entry, not the caller.
TEST(AgentLog, ASinkThatThrowsLosesTheEntryOnly) {
  standin::SetAgentLogSink([](void*, const char*) { throw std::bad_alloc(); }, nullptr);
  EXPECT_EQ(MUZOV_insert_log("ID", "text", "source"), EIO);
  // Without this the throwing sink would stay installed for later tests.
  standin::SetAgentLogSink(nullptr, nullptr);
}

TEST(AgentLog, ReportsALogThatCannotBeOpened) {
  setenv("VEM32_AGENT_LOG", "/nonexistent-dir/agent.log", 1);
  // The errno of the failed open comes back as the result.
  EXPECT_EQ(MUZOV_insert_log("ID", "text", "source"), ENOENT);
  unsetenv("VEM32_AGENT_LOG");
}

}  // namespace
