// The vemcth tool, run: each row through the module, its table, JSON and summary, and the demo.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/shown.h"
#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "tool/tool_support.h"

namespace {

TEST(VemcthRun, JsonShowsWhatWasWrittenInForceAndWhetherItFires) {
  Result r = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                    " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 4' --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"row":1,"situation":"DISK_LOW",
      "written":[{"column":"FREE_PCT","value":"20","line":6}],"carried":[],"failed":[],
      "thresholds":{"FREE_PCT":"20"},"fires":true})"));
  EXPECT_EQ(lines[1]["written"], nlohmann::json::parse(R"([{"column":"FREE_PCT","value":"20","line":15}])"));
  EXPECT_EQ(lines[2]["written"], nlohmann::json::parse(R"([{"column":"FREE_PCT","value":"5","line":9}])"));
  EXPECT_EQ(lines[2]["fires"], true);   // /var 3 < 5
  EXPECT_EQ(lines[4]["fires"], false);  // /home 7 < 5 fails
  // /home matches no key of TMP_ONLY: it keeps what row 1 wrote, and 7 < 20.
  EXPECT_EQ(lines[5], nlohmann::json::parse(R"({"row":3,"situation":"TMP_ONLY","written":[],
      "carried":[{"column":"FREE_PCT","value":"20","from_row":1,"line":15}],"failed":[],
      "thresholds":{"FREE_PCT":"20"},"fires":true})"));
  EXPECT_EQ(r.err, "");
}

TEST(VemcthRun, RowsAreReadAsWritten) {
  // A byte-order mark is no part of the first column's name, and a column of
  // integers compared with a decimal is decimal, in run as in check.
  Result r = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/bom.csv") +
                    " --situation 'DISK_LOW: FREE_PCT > 9.5' --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["written"][0]["line"], 6);  // MOUNT=/tmp matched the key
  Result typed = Vemcth("explain --thresholds " + Fixture("disks.xml") +
                        " --situation 'DISK_LOW: FREE_PCT < 10' --row 'MOUNT=/tmp,FREE_PCT:dec=3' --format json");
  ASSERT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(nlohmann::json::parse(typed.out)["row"], "MOUNT=/tmp FREE_PCT=3");
}

TEST(VemcthRun, FailedThresholdsAreShownWithTheirLine) {
  Result json = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                       " --situation 'BAD_VALUE: FREE_PCT < 10' --format json");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(JsonLines(json.out)[0]["failed"],
            nlohmann::json::parse(R"([{"column":"FREE_PCT","status":553844738,"line":20}])"));
  Result table = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                        " --situation 'BAD_VALUE: FREE_PCT < 10'");
  EXPECT_THAT(table.out, HasSubstr("FREE_PCT: failed (line 20)"));
}

TEST(VemcthRun, TraceGoesToStandardErrorNotIntoTheJson) {
  Result r = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                    " --situation 'BAD_VALUE: FREE_PCT < 10' --format json --trace error");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(JsonLines(r.out).size(), 3u);
  EXPECT_THAT(r.err, HasSubstr("ConfigurePredicate: Unable to convert [FREE_PCT]:twenty to native format."));
}

TEST(VemcthRun, SummaryIsOnlyTheRowsEachSituationFiresFor) {
  Result r = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                    " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 4' --summary");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DISK_LOW fires for 2 of 3 rows (1, 2)\nTMP_ONLY fires for 3 of 3 rows (1, 2, 3)\n");
  // However many rows fire, the line names the first twenty.
  std::string rows = testing::TempDir() + "vemcth_many_rows.csv";
  {
    std::ofstream file(rows);
    file << "MOUNT,FREE_PCT\n";
    for (int i = 0; i < 30000; ++i) file << "/m" << i << ",1\n";
  }
  Result many = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                       " --situation 'DISK_LOW: FREE_PCT < 10' --summary");
  EXPECT_EQ(many.out, "DISK_LOW fires for 30,000 of 30,000 rows (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, "
                      "16, 17, 18, 19, 20 and 29,980 more)\n");
}

TEST(VemcthDemo, TableFitsAnEightyColumnTerminal) {
  Result r = Vemcth("demo");
  ASSERT_EQ(r.status, 0) << r.err;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_THAT(r.out, HasSubstr("DISK_LOW fires for 5 of 12 rows (3, 4, 6, 10, 11)"));
  EXPECT_THAT(r.out, HasSubstr("    3  /tmp          scratch         22  FREE_PCT=25 (8)   FREE_PCT < 25  yes"));
}

// With rows at hand, a key on a column the rows do not have matches no row:
// said in the file's terms, first, and the command exits 1.
TEST(VemcthRun, KeysOnAColumnTheRowsLackAreFindings) {
  const std::string args = " --thresholds " + Fixture("mistakes/no_such_column.xml") + " --rows " +
                           Fixture("rows/disks.csv") + " --situation 'DISK_LOW: FREE_PCT < 10'";
  const std::string said = "no_such_column.xml:2:3: warning: <key> column MOUNTPOINT is no column of " +
                           Fixture("rows/disks.csv") + ", so it matches no row; did you mean MOUNT? [rows/no-column]\n";
  for (const std::string& command : {"run" + args, "explain" + args + " --row-number 1"}) {
    SCOPED_TRACE(command);
    Result r = Vemcth(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, testing::EndsWith(said));
  }
  // A column named whole in the file but cut by the module: the cut is said, not a "did you mean" of the name written.
  Result cut = Vemcth("run --thresholds " + Fixture("mistakes/cut_key_column.xml") + " --rows " +
                      Fixture("rows/filesystems.csv") + " --situation 'S: FREE_PCT < 10' --summary");
  EXPECT_EQ(cut.status, 1);
  EXPECT_THAT(cut.err, testing::EndsWith("cut_key_column.xml:2:3: warning: <key> column FILESYSTEM_NAME is cut to "
                                         "FILESYSTEM_ (the module keeps 11 characters of a column's name), which is "
                                         "no column of " + Fixture("rows/filesystems.csv") +
                                         ", so it matches no row [rows/no-column]\n"));
  Result diff = Vemcth("diff " + Fixture("mistakes/no_such_column.xml") + " " + Fixture("mistakes/no_such_column.xml") +
                       " --rows " + Fixture("rows/disks.csv") + " --situation 'DISK_LOW: FREE_PCT < 10'");
  EXPECT_EQ(diff.status, 1);
  EXPECT_THAT(diff.out, HasSubstr(said.substr(0, said.size() - 1)));
}

// - reads a threshold file, or rows, from standard input; --fail-on error lets
// warnings pass; --run picks the checks.
// The boundaries of the rules the tool applies, each where a plausible fault
// would move it: a column of numbers but for a few is refused only when the
// numbers are the more (3 and 1), not at 2 and 2 (text); a typed column names
// its first misfit; coverage exactly at the bar passes; --run searches names.
TEST(VemcthRun, RulesHoldAtTheirBoundaries) {
  std::string dir = testing::TempDir() + "vemcth_bounds_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  auto run = [&](const std::string& name, const std::string& csv) {
    std::ofstream(dir + "/" + name) << csv;
    return Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + dir + "/" + name +
                  " --situation 'DISK_LOW: FREE_PCT < 10' --summary");
  };
  Result even = run("even.csv", "MOUNT,FREE_PCT,NOTE\n/tmp,1,1\n/var,2,2\n/,3,a\n/home,4,b\n");
  EXPECT_EQ(even.status, 0) << even.err;  // NOTE is text: two numbers and two words
  Result more = run("more.csv", "MOUNT,FREE_PCT,NOTE\n/tmp,1,1\n/var,2,2\n/,3,3\n/home,4,b\n");
  EXPECT_EQ(more.status, 2);
  EXPECT_THAT(more.err, HasSubstr("more.csv:5: value 'b' in column NOTE is not a number, though 3 of its 4 values are"));
  Result typed = run("typed.csv", "MOUNT,FREE_PCT:int\n/tmp,1\n/var,x\n/,y\n");
  EXPECT_EQ(typed.status, 2);
  EXPECT_THAT(typed.err, HasSubstr("typed.csv:3: value 'x' does not fit column FREE_PCT (int)"));
  // passing.test.yaml applies 4 of 6 elements: 66.666...%, which the bar at that share passes.
  EXPECT_EQ(Vemcth("test " + Fixture("tests/passing.test.yaml") + " --min-coverage 66.66666666").status, 0);
  EXPECT_EQ(Vemcth("test " + Fixture("tests/passing.test.yaml") + " --min-coverage 66.67").status, 1);
  Result searched = Vemcth("test " + Fixture("tests/passing.test.yaml") + " --run 'row 2'");
  EXPECT_THAT(searched.out, HasSubstr("1 checks, 2 expectations"));  // a search in "row 2 DISK_LOW", not a whole match
}

// What a report says is in its own format and says all it holds: a summary
// in JSON, the explained row's number, a percentage with its sign.
TEST(VemcthRun, SummaryInJsonAndWhatExplainAndCoverageSay) {
  const std::string args = "run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                           " --situation 'DISK_LOW: FREE_PCT < 10' --summary --format json";
  Result summary = Vemcth(args);
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.out, "{\"situation\":\"DISK_LOW\",\"fires\":2,\"rows\":3,\"first_rows\":[1,2]}\n");
  Result explain = Vemcth("explain --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                          " --row-number 2 --situation 'DISK_LOW: FREE_PCT < 10' --format json");
  EXPECT_EQ(nlohmann::json::parse(explain.out)["number"], 2);
  Result coverage = Vemcth("test " + Fixture("tests/passing.test.yaml") + " --min-coverage 66.7%");
  EXPECT_EQ(coverage.status, 1);  // 66.67 is below 66.7
  EXPECT_THAT(coverage.out, HasSubstr("(4 of 6), below --min-coverage"));
  EXPECT_EQ(Vemcth("test " + Fixture("tests/passing.test.yaml") + " --min-coverage 66%").status, 0);
}

// A summary reads its rows once, typing them as they are handed out, and
// says what the two readings of every other report say: the same counts
// where the whole file types the columns as its first rows do, and where it
// does not (a decimal, a text or a misfit far into the file, a row of the
// wrong width, first rows too wide to hold) the same counts or the same
// refusal, the rows' own before a threshold file's that cannot be read.
TEST(VemcthRun, ASummaryReadsItsRowsOnceAndSaysWhatTwoReadingsSay) {
  struct Shape {
    const char* name;
    const char* header;
    const char* late;  // row 5000's FREE_PCT cell, as written; null: an integer like the others
    bool wide;         // the first row holds a cell of 5 MB
    const char* thresholds;
  };
  const Shape shapes[] = {
      {"stable", "HOST,MOUNT,FREE_PCT", nullptr, false, "disks.xml"},
      {"decimal_late", "HOST,MOUNT,FREE_PCT", "9.5", false, "disks.xml"},
      {"text_late", "HOST,MOUNT,FREE_PCT", "n/a", false, "disks.xml"},
      {"width_late", "HOST,MOUNT,FREE_PCT", "7,8", false, "disks.xml"},
      {"misfit_late", "HOST,MOUNT,FREE_PCT:int", "x", false, "disks.xml"},
      {"wide_first_rows", "HOST,MOUNT,FREE_PCT", nullptr, true, "disks.xml"},
      {"text_late_and_no_file", "HOST,MOUNT,FREE_PCT", "n/a", false, "no_such_file.xml"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string rows = testing::TempDir() + "vemcth_once_" + shape.name + ".csv";
    {
      std::ofstream file(rows);
      file << shape.header << "\n";
      for (int i = 0; i < 6000; ++i) {
        file << "h" << i % 7 << (shape.wide && i == 0 ? std::string(5 << 20, 'w') : "") << ","
             << (i % 3 == 0 ? "/tmp" : "/var") << ","
             << (i == 5000 && shape.late != nullptr ? std::string(shape.late) : std::to_string((i * 7) % 30)) << "\n";
      }
    }
    const std::string args = "run --thresholds " + Fixture(shape.thresholds) + " --rows " + rows +
                             " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 10' --by HOST";
    Result summary = Vemcth(args + " --summary --format json");
    Result full = Vemcth(args + " --format json");
    EXPECT_EQ(summary.status, full.status);
    EXPECT_EQ(summary.err, full.err);
    if (full.status != 0) continue;
    std::map<std::string, std::pair<size_t, std::vector<size_t>>> fired;  // per situation: count, first rows
    size_t count = 0;
    for (const nlohmann::json& line : JsonLines(full.out)) {
      auto& f = fired[line["situation"].get<std::string>()];
      if (line["fires"].get<bool>() && ++f.first <= 20) f.second.push_back(line["row"].get<size_t>());
      count = std::max(count, line["row"].get<size_t>());
    }
    std::vector<nlohmann::json> lines = JsonLines(summary.out);
    ASSERT_EQ(lines.size(), 2u);
    for (const nlohmann::json& line : lines) {
      const auto& f = fired[line["situation"].get<std::string>()];
      EXPECT_EQ(line["fires"].get<size_t>(), f.first) << line;
      EXPECT_EQ(line["first_rows"].get<std::vector<size_t>>(), f.second) << line;
      EXPECT_EQ(line["rows"].get<size_t>(), count);
    }
    EXPECT_GT(fired["DISK_LOW"].first, 0u);
  }
}

// With --jobs a summary reads its rows once too, in ranges of the file on
// the pool's threads, and says what two readings say: the same counts and
// first rows where the whole file types the columns as its first rows do,
// and where it does not, or a range begins inside a quoted line break, or a
// row has the wrong width, the same answer or refusal. No row fires before
// row 30,000, so that the rows listed are numbered in later ranges. Two readings here:
// --time over a column in file order with --jobs (its alerts left aside).
// With --time on one job the rows are read once as well, their times checked
// in order as they come: its report, alerts and all, is the two readings'
// too, and so is its refusal of a time that is none, and its answer where a
// time goes back (the rows then come through an index).
TEST(VemcthRun, JobsReadTheRowsOnceInRangesAndSayWhatTwoReadingsSay) {
  struct Shape {
    const char* name;
    const char* header;
    const char* late;  // row 50000's FREE_PCT cell, as written; null: an integer like the others
    std::string (*note)(int);  // row i's NOTE cell, as written
    const char* end;           // of each line
    const char* lateTime = nullptr;  // row 50000's TS cell; null: in order like the others
  };
  auto ok = [](int) { return std::string("ok"); };
  const Shape shapes[] = {
      {"stable", "HOST,MOUNT,FREE_PCT,NOTE,TS", nullptr, ok, "\n"},
      {"stable_crlf", "HOST,MOUNT,FREE_PCT,NOTE,TS", nullptr, ok, "\r\n"},
      {"line_breaks_in_quotes", "HOST,MOUNT,FREE_PCT,NOTE,TS", nullptr, [](int) { return std::string("\"two\nlines\""); },
       "\n"},
      {"decimal_late", "HOST,MOUNT,FREE_PCT,NOTE,TS", "9.5", ok, "\n"},
      {"text_late", "HOST,MOUNT,FREE_PCT,NOTE,TS", "n/a", ok, "\n"},
      {"width_late", "HOST,MOUNT,FREE_PCT,NOTE,TS", "7,8", ok, "\n"},
      {"misfit_late", "HOST,MOUNT,FREE_PCT:int,NOTE,TS", "x", ok, "\n"},
      // Text in the first rows, numbers after them: the whole file refuses the column.
      {"numbers_after_first_rows", "HOST,MOUNT,FREE_PCT,NOTE,TS", nullptr,
       [](int i) { return i < 5000 ? std::string("ok") : std::to_string(i); }, "\n"},
      // First rows that do not type alone (numbers but for some), text after them: read twice, shared out.
      {"first_rows_refuse_alone", "HOST,MOUNT,FREE_PCT,NOTE,TS", nullptr,
       [](int i) { return i >= 4096 ? std::string("later") : i % 3 == 0 ? std::string("odd") : std::to_string(i); },
       "\n"},
      {"time_back_late", "HOST,MOUNT,FREE_PCT,NOTE,TS", nullptr, ok, "\n", "1700000000"},
      {"not_a_time_late", "HOST,MOUNT,FREE_PCT,NOTE,TS", nullptr, ok, "\n", "soon"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string rows = testing::TempDir() + "vemcth_jobs_once_" + shape.name + ".csv";
    {
      std::ofstream file(rows, std::ios::binary);
      file << shape.header << shape.end;
      for (int i = 0; i < 60000; ++i) {
        file << "h" << i % 7 << "," << (i % 3 == 0 ? "/tmp" : "/var") << ","
             << (i == 50000 && shape.late != nullptr ? std::string(shape.late) : std::to_string(i < 30000 ? 50 : (i * 7) % 30))
             << "," << shape.note(i) << ","
             << (i == 50000 && shape.lateTime != nullptr ? std::string(shape.lateTime) : std::to_string(1700000000 + i))
             << shape.end;
      }
    }
    const std::string args = "run --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                             " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 10' --by HOST"
                             " --summary --format json";
    Result twice = Vemcth(args + " --time TS --jobs 2");
    Result timedOnce = Vemcth(args + " --time TS");
    EXPECT_EQ(timedOnce.status, twice.status);
    EXPECT_EQ(timedOnce.err, twice.err);
    EXPECT_EQ(timedOnce.out, twice.out);
    if (shape.lateTime != nullptr) {
      EXPECT_EQ(twice.status, std::string(shape.lateTime) == "soon" ? 2 : 0) << twice.err;
      continue;
    }
    Result once = Vemcth(args + " --jobs 3");
    EXPECT_EQ(once.status, twice.status);
    EXPECT_EQ(once.err, twice.err);
    if (twice.status == 2) continue;
    EXPECT_EQ(JsonLinesButAlerts(once.out), JsonLinesButAlerts(twice.out));
    EXPECT_GT(JsonLines(once.out).at(0)["fires"].get<size_t>(), 0u);
    EXPECT_GT(JsonLines(twice.out).at(0)["alerts"]["opened"].get<size_t>(), 0u);
  }
}

}  // namespace
