// The vemcth tool, explain: what the walk did with every element for one row.
#include <fstream>
#include <string>
#include <vector>

#include "base/shown.h"
#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "tool/tool_support.h"

namespace {

TEST(VemcthExplain, SaysWhatHappenedToEveryElementForOneRow) {
  Result r = Vemcth("explain --thresholds " + Fixture("tests/shadowed.xml") +
                    " --situation 'DISK_LOW: FREE_PCT < 10' --row 'MOUNT=/var,FREE_PCT=3' --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json report = nlohmann::json::parse(r.out);
  std::vector<std::string> elements;
  for (const auto& e : report["elements"]) {
    elements.push_back(std::to_string(e["line"].get<int>()) + " " + e["element"].get<std::string>() + ": " +
                       e["outcome"].get<std::string>() + (e["detail"] == "" ? "" : " (" + e["detail"].get<std::string>() + ")"));
  }
  EXPECT_THAT(elements, testing::ElementsAre("1 situation DISK_LOW: applied", "2 key MOUNT=/tmp: no match",
                                             "3 threshold FREE_PCT 20: not reached", "5 default: applied",
                                             "6 threshold FREE_PCT 5: applied (FREE_PCT = 5)",
                                             "8 key MOUNT=/var: not reached", "9 threshold FREE_PCT 15: not reached"));
  EXPECT_EQ(report["thresholds"], nlohmann::json::parse(R"({"FREE_PCT":{"value":"5","line":6,"origin":"set at line 6"}})"));
  EXPECT_EQ(report["fires"], true);
}

// Given one row, explain says a key matches none of it only where the row's
// walk comes to the key: one before it that applies ends the walk first.
TEST(VemcthExplain, ARowIsWarnedOnlyOfTheKeysItsWalkReaches) {
  const std::string examples = std::string(VEMCTH_FIXTURES) + "/../../examples/";
  const std::string explain = "explain --thresholds " + examples + "disks/sitthres.xml --situation 'DISK_LOW: FREE_PCT < 10'";
  Result applied = Vemcth(explain + " --row 'MOUNT=/tmp,FREE_PCT=22'");
  EXPECT_EQ(applied.status, 0);
  EXPECT_EQ(applied.err, "");
  Result reached = Vemcth(explain + " --row 'MOUNT=/home,FREE_PCT=22'");
  EXPECT_EQ(reached.status, 1);
  EXPECT_EQ(reached.err, "vemcth: " + examples + "disks/sitthres.xml:15:5: warning: <key> column ROLE is no column of "
                         "--row, so it matches no row [rows/no-column]\n");
}

TEST(VemcthExplain, FailedConversionIsSaidAtItsElement) {
  Result r = Vemcth("explain --thresholds " + Fixture("disks.xml") + " --situation 'BAD_VALUE: FREE_PCT < 10' --rows " +
                    Fixture("rows/disks.csv") + " --row-number 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("threshold FREE_PCT twenty  failed: converting 'twenty' for FREE_PCT failed "
                               "(status 0x21030002)"));
  EXPECT_THAT(r.out, HasSubstr("FREE_PCT < 10  (the situation's own value)"));
  EXPECT_THAT(r.out, HasSubstr("fires: yes"));
  Result missing = Vemcth("explain --thresholds " + Fixture("disks.xml") + " --situation 'BAD_VALUE: FREE_PCT < 10' --rows " +
                          Fixture("rows/disks.csv") + " --row-number 9");
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("rows/disks.csv: no row 9 (the file has 3)"));
}

TEST(VemcthExplain, RowsBeforeTheOneExplainedAreCheckedFirst) {
  // Row 2 (/var) matches no key of TMP_ONLY: it keeps the 20 that row 1 (/tmp) wrote.
  Result r = Vemcth("explain --thresholds " + Fixture("disks.xml") + " --situation 'TMP_ONLY: FREE_PCT < 10' --rows " +
                    Fixture("rows/disks.csv") + " --row-number 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("FREE_PCT < 20  (carried over from row 1, set at line 15)"));
  EXPECT_THAT(r.out, HasSubstr("fires: yes"));  // 3 < 20
}

// Values whose ends or characters cannot be seen are quoted and escaped, so
// that two that print alike never look the same.
TEST(VemcthExplain, ValuesThatPrintAlikeAreQuotedAndEscaped) {
  Result r = Vemcth("explain --thresholds " + Fixture("mistakes/lookalike.xml") +
                    " --situation 'S: FREE_PCT < 10' --row 'MOUNT=/tmp,FREE_PCT=3'");
  EXPECT_THAT(r.out, HasSubstr("key MOUNT=\"/tmp \"  "));
  // Aligned by characters, not bytes: the outcome column starts where it does on the other lines.
  EXPECT_THAT(r.out, HasSubstr("key MOUNT=caf\xc3\xa9            no match"));
  EXPECT_THAT(r.out, HasSubstr("key MOUNT=\"cafe\\u{0301}\""));
}

// explain reads the rows of one stream once, tallying those after the
// explained row, and says what its two readings say (here: the same rows
// as one agent's with --by, which reads them twice): where the whole file
// types the columns as its first rows do, where it does not (a decimal far
// into an integer column, before the explained row and after it), a late
// refusal, and a row the file does not have.
TEST(VemcthExplain, OneReadingSaysWhatTwoReadingsSay) {
  struct Case {
    const char* name;
    const char* late;  // row 5000's FREE_PCT cell; null: an integer like the others
    size_t row;        // to explain
  };
  const Case cases[] = {{"stable_early", nullptr, 100},   {"stable_last", nullptr, 6000},
                        {"decimal_before", "9.5", 100},   {"decimal_after", "9.5", 5500},
                        {"text_late", "n/a", 100},        {"width_late", "7,8", 100},
                        {"no_such_row", nullptr, 7000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rows = testing::TempDir() + "vemcth_explain_once_" + c.name + ".csv";
    {
      std::ofstream file(rows);
      file << "AG,MOUNT,FREE_PCT\n";
      for (int i = 1; i <= 6000; ++i) {
        file << "a," << (i % 3 == 0 ? "/tmp" : "/var") << ","
             << (i == 5000 && c.late != nullptr ? std::string(c.late) : std::to_string((i * 7) % 30)) << "\n";
      }
    }
    const std::string args = "explain --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                             " --situation 'TMP_ONLY: FREE_PCT < 10' --row-number " + std::to_string(c.row);
    for (const char* format : {" --format json", ""}) {
      Result once = Vemcth(args + format);
      Result twice = Vemcth(args + format + " --by AG");
      EXPECT_EQ(once.status, twice.status) << format;
      EXPECT_EQ(once.err, twice.err) << format;
      if (twice.status != 0) continue;
      if (std::string(format).empty()) {  // the table names no agent
        EXPECT_EQ(once.out, twice.out);
        EXPECT_THAT(once.out, HasSubstr("in force: FREE_PCT < "));
        continue;
      }
      nlohmann::json a = nlohmann::json::parse(once.out), b = nlohmann::json::parse(twice.out);
      a.erase("agent");
      b.erase("agent");
      EXPECT_EQ(a, b);
    }
  }
}

}  // namespace
