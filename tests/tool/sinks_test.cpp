// The vemcth tool, the sinks' escaping and the records held past memory.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/shown.h"
#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "sinks/held.h"
#include "tool/tool_support.h"

namespace {

// Records past the budget go to a file with no name and come back per group
// in the order they were added, whatever bytes they hold; TMPDIR keeps no
// name of it, and a file that cannot be made is said.
TEST(HeldRecords, PastTheBudgetRecordsComeBackInOrderFromAFileWithNoName) {
  std::string dir = testing::TempDir() + "vemcth_held_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string before = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
  setenv("TMPDIR", dir.c_str(), 1);
  std::vector<std::vector<std::string>> expected(3);
  {
    HeldRecords held(3, 100);  // a few records a block
    std::string error;
    for (int i = 0; i < 500; ++i) {
      size_t group = static_cast<size_t>(i % 7 == 0 ? 2 : i % 2);  // unequal groups, interleaved
      std::string record = std::to_string(i) + std::string(static_cast<size_t>(i % 5), '\0') + "\xff|" +
                           std::string(static_cast<size_t>(i % 40), 'x');
      expected[group].push_back(record);
      ASSERT_TRUE(held.Add(group, record, &error)) << error;
    }
    expected[2].push_back("");  // an empty record is one too
    ASSERT_TRUE(held.Add(2, "", &error)) << error;
    DIR* listing = opendir(dir.c_str());
    int names = 0;
    for (dirent* entry; (entry = readdir(listing)) != nullptr;) names += entry->d_name[0] != '.';
    closedir(listing);
    EXPECT_EQ(names, 0);
    for (size_t group = 0; group < 3; ++group) {
      std::vector<std::string> back;
      ASSERT_TRUE(held.ForEach(group, [&](const std::string& r) { back.push_back(r); }, &error)) << error;
      EXPECT_EQ(back, expected[group]) << "group " << group;
    }
  }
  setenv("TMPDIR", (dir + "/none").c_str(), 1);
  HeldRecords nowhere(1, 20);  // "short" and its length fit
  std::string error;
  EXPECT_TRUE(nowhere.Add(0, "short", &error));
  EXPECT_FALSE(nowhere.Add(0, "past the budget", &error));
  EXPECT_EQ(error, "cannot keep the report past memory: No such file or directory");
  if (before.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", before.c_str(), 1);
  }
  rmdir(dir.c_str());
}

// The JSON strings the per-row lines are written with are what Dumped writes
// for the same text, whatever bytes it holds: escapes, control and C1
// characters, DEL, bytes that are not UTF-8, and cut sequences, in texts
// short and long.
TEST(AppendJsonString, WritesWhatDumpedWrites) {
  std::vector<std::string> texts = {"", "plain", "quote \" and \\ backslash", "\b\f\n\r\t", std::string("\0\x01\x1f", 3),
                                    "\x7f", "\xc2\x85 C1", "\xc2\xa0 no-break", "caf\xc3\xa9", "\xe2\x82\xac",
                                    "\xf0\x9f\x98\x80", "\xff", "\xc3", "cut \xe2\x82", "\xed\xa0\x80", "\xef\xbf\xbe"};
  for (char odd : {'"', '\\', '\x1f', '\x7f', '\x80', '\0', '~', ' '}) {  // at every place in and around eight-byte blocks
    for (size_t at = 0; at < 20; ++at) {
      std::string text(20, 'a');
      text[at] = odd;
      texts.push_back(text);
    }
  }
  unsigned seed = 7;
  for (int i = 0; i < 2000; ++i) {  // and random bytes, short and long
    std::string text;
    for (int n = 0; n < i % 41; ++n) {  // past eight bytes, as runs are scanned eight at a time
      seed = seed * 1103515245 + 12345;
      text += static_cast<char>(seed >> 16);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    std::string appended;
    AppendJsonString(text, &appended);
    EXPECT_EQ(appended, Dumped(nlohmann::json(text))) << testing::PrintToString(text);
  }
}

// A byte that does not stand for itself is escaped wherever it stands in a
// run of plain text, in and around the eight-byte blocks runs are scanned
// in: shown and on the terminal, as it is shown alone.
TEST(Shown, EscapesAByteWhereverItStands) {
  for (char odd : {'\\', '\n', '\t', '\x1b', '\x7f', '\x80', '\0', '"', ' '}) {
    std::string alone(1, odd), onTerminal;
    Terminal(alone.data(), alone.size(), &onTerminal, true);
    // Every length from under a word to past two, the odd byte at every place:
    // a short text, whole words, and a last word that overlaps the one before.
    for (size_t size = 1; size <= 20; ++size) {
      for (size_t at = 0; at < size; ++at) {
        std::string text(size, 'a');
        text[at] = odd;
        std::string after(size - 1 - at, 'a');
        EXPECT_EQ(Escaped(text), std::string(at, 'a') + Escaped(alone) + after) << int(odd) << " " << at << "/" << size;
        std::string terminal;
        Terminal(text.data(), text.size(), &terminal, true);
        EXPECT_EQ(terminal, std::string(at, 'a') + onTerminal + after) << int(odd) << " " << at << "/" << size;
        EXPECT_EQ(TerminalPlain(text.data(), text.size()), std::string("\\\"\n\t ").find(odd) != std::string::npos ? size : at);
        std::string json;
        AppendJsonString(text, &json);
        EXPECT_EQ(json, Dumped(nlohmann::json(text))) << int(odd) << " " << at << "/" << size;
      }
    }
  }
}

// An object of names and values is what Dumped writes for an ordered object
// they are assigned to in turn: a name given twice (two comparisons of one
// column) keeps its first place and takes its last value.
TEST(AppendJsonObject, WritesWhatDumpedWritesOfTheAssignedObject) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  for (const Members& members : {Members{}, Members{{"HOST", "h1"}}, Members{{"A", "1"}, {"B", "2"}, {"A", "3"}},
                                 Members{{"B", "x"}, {"A", "\xff\""}, {"B", "y"}, {"C", "\x7f"}, {"A", "z"}}}) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& member : members) object[member.first] = member.second;
    std::string appended;
    AppendJsonObject(members, &appended);
    EXPECT_EQ(appended, Dumped(object)) << testing::PrintToString(members);
  }
}

}  // namespace
