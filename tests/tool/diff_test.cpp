// The vemcth tool, diff: what a change to a threshold file does to the rows.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "tool/tool_support.h"

namespace {

// vemcth diff on small fixtures: each change an operator makes, and the exit
// statuses a deployment script relies on.
// diff --summary is the report without its changed rows, in every format,
// with the same exit status.
TEST(VemcthDiff, SummaryIsTheReportWithoutItsChangedRows) {
  const std::string source = std::string(VEMCTH_FIXTURES) + "/../../examples/";
  const std::string diff = "diff " + source + "disks/sitthres.xml " + source + "history/sitthres.xml --rows " + source +
                           "history/samples.csv --by HOST --item MOUNT --time TIME --situation 'DISK_LOW: FREE_PCT < 10'";
  Result table = Vemcth(diff + " --summary");
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.out,
            "DISK_LOW: FREE_PCT < 10\n"
            "  0 newly firing, 8 no longer firing, 16 with thresholds changed, firing unchanged, 12 unchanged\n"
            "  alerts: 4 before, 2 after (4.0 and 2.0 a day); 0 series start alerting, 0 stop\n"
            "  alerts change most: HOST=web1 MOUNT=/tmp 3 -> 1 (first at row 4)\n");
  std::vector<nlohmann::json> full;
  for (const nlohmann::json& line : JsonLines(Vemcth(diff + " --format json").out)) {
    if (!line.contains("row")) full.push_back(line);
  }
  Result json = Vemcth(diff + " --format json --summary");
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(JsonLines(json.out), full);
  ASSERT_EQ(full.size(), 1u);
  Result markdown = Vemcth(diff + " --format markdown --summary");
  EXPECT_EQ(markdown.status, 1);
  EXPECT_EQ(markdown.out.find('|'), std::string::npos);
  EXPECT_THAT(markdown.out, HasSubstr("0 newly firing, 8 no longer firing"));
}

TEST(VemcthDiff, ShowsWhatEachKindOfChangeDoesToTheRows) {
  const std::string situations = " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 10'";
  struct Case {
    const char* file;
    int status;
    std::vector<std::string> shown;
  } cases[] = {
      {"old.xml", 0, {"DISK_LOW: FREE_PCT < 10\n  0 newly firing, 0 no longer firing, 0 with thresholds changed, firing "
                      "unchanged, 3 unchanged\n"}},
      // Only a threshold moves: row 1 still fires.
      {"moved.xml", 1, {"    1  MOUNT=/tmp  FREE_PCT < 20 (set at line 3)  FREE_PCT < 25 (set at line 3)  yes -> yes\n",
                        "0 newly firing, 0 no longer firing, 1 with thresholds changed, firing unchanged, 2 unchanged"}},
      // The firing of row 2 flips.
      {"flipped.xml", 1, {"    2  MOUNT=/var  FREE_PCT < 5 (set at line 4)  FREE_PCT < 2 (set at line 4)  yes -> no\n",
                          "0 newly firing, 1 no longer firing, 0 with thresholds changed, firing unchanged, 2 unchanged"}},
      // A default moved before the keys shadows them.
      {"shadowing.xml", 1, {"    1  MOUNT=/tmp  FREE_PCT < 20 (set at line 3)  FREE_PCT < 8 (set at line 3)  yes -> no\n",
                            "    2  MOUNT=/var  FREE_PCT < 5 (set at line 4)   FREE_PCT < 8 (set at line 3)  yes -> yes\n"}},
      // NEW no longer parses: said first, what it loses shows row by row, and it cannot be deployed.
      {"broken.xml", 2, {"!! " + Fixture("diff/broken.xml") + ":8:83: not well-formed (mismatched tag: <key> opened at "
                         "line 8 is still open here); nothing from there on is read\n",
                         "!! situation TMP_ONLY is only in " + Fixture("diff/old.xml") + "\n",
                         "FREE_PCT < 20 (carried over from row 1, set at line 8)  FREE_PCT < 10 (the situation's own value)  yes -> yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result r = Vemcth("diff " + Fixture("diff/old.xml") + " " + Fixture(std::string("diff/") + c.file) + " --rows " +
                      Fixture("rows/disks.csv") + situations);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& text : c.shown) EXPECT_THAT(r.out, HasSubstr(text));
  }
  Result json = Vemcth("diff " + Fixture("diff/old.xml") + " " + Fixture("diff/flipped.xml") + " --rows " +
                       Fixture("rows/disks.csv") + " --situation 'DISK_LOW: FREE_PCT < 10' --format json");
  std::vector<nlohmann::json> lines = JsonLines(json.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"json({"situation":"DISK_LOW","row":2,"key":{"MOUNT":"/var"},
      "old":{"thresholds":"FREE_PCT < 5 (set at line 4)","values":{"FREE_PCT":"5"},"fires":true},
      "new":{"thresholds":"FREE_PCT < 2 (set at line 4)","values":{"FREE_PCT":"2"},"fires":false}})json"));
  EXPECT_EQ(lines[1]["summary"]["no_longer_firing"], 1);
  Result markdown = Vemcth("diff " + Fixture("diff/old.xml") + " " + Fixture("diff/flipped.xml") + " --rows " +
                           Fixture("rows/disks.csv") + " --situation 'DISK_LOW: FREE_PCT < 10' --format markdown");
  EXPECT_THAT(markdown.out, HasSubstr("| 2 | MOUNT=/var | FREE_PCT < 5 (set at line 4) | FREE_PCT < 2 (set at line 4) | yes → no |\n"));
  Result unusable = Vemcth("diff " + Fixture("diff/old.xml") + " " + Fixture("diff/no-such.xml") + " --rows " +
                           Fixture("rows/disks.csv") + " --situation 'DISK_LOW: FREE_PCT < 10'");
  EXPECT_EQ(unusable.status, 2);
  EXPECT_EQ(unusable.out, "");
  EXPECT_THAT(unusable.err, HasSubstr("diff/no-such.xml: cannot open: No such file or directory"));
  EXPECT_EQ(std::count(unusable.err.begin(), unusable.err.end(), '\n'), 1) << unusable.err;
}

// diff reads its rows once too and says what its two readings say. A diff
// with --time over a column in file order checks them in the same order
// (read once as well, its times read as they come), so its records and
// refusals are the same and its totals the same but for their alerts:
// compared whole, where the whole file types
// the columns as its first rows do and where it does not (a decimal, a text
// or a misfit far into the file, a row of the wrong width), and with a late
// refusal beside a threshold file that cannot be read.
TEST(VemcthDiff, ReadsItsRowsOnceAndSaysWhatTwoReadingsSay) {
  struct Shape {
    const char* name;
    const char* header;
    const char* late;  // row 5000's FREE_PCT cell, as written; null: an integer like the others
    const char* newFile;
  };
  const Shape shapes[] = {
      {"stable", "HOST,MOUNT,FREE_PCT,TS", nullptr, "diff/moved.xml"},
      {"decimal_late", "HOST,MOUNT,FREE_PCT,TS", "9.5", "diff/moved.xml"},
      {"text_late", "HOST,MOUNT,FREE_PCT,TS", "n/a", "diff/moved.xml"},
      {"width_late", "HOST,MOUNT,FREE_PCT,TS", "7,8", "diff/moved.xml"},
      {"misfit_late", "HOST,MOUNT,FREE_PCT:int,TS", "x", "diff/moved.xml"},
      {"text_late_and_no_file", "HOST,MOUNT,FREE_PCT,TS", "n/a", "no_such_file.xml"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string rows = testing::TempDir() + "vemcth_diff_once_" + shape.name + ".csv";
    {
      std::ofstream file(rows);
      file << shape.header << "\n";
      for (int i = 0; i < 6000; ++i) {
        file << "h" << i % 7 << "," << (i % 3 == 0 ? "/tmp" : "/var") << ","
             << (i == 5000 && shape.late != nullptr ? std::string(shape.late) : std::to_string((i * 7) % 30)) << ","
             << 1700000000 + i << "\n";
      }
    }
    const std::string args = "diff " + Fixture("diff/old.xml") + " " + Fixture(shape.newFile) + " --rows " + rows +
                             " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 10' --by HOST"
                             " --format json";
    Result once = Vemcth(args);
    Result timed = Vemcth(args + " --time TS");
    EXPECT_EQ(once.status, timed.status);
    EXPECT_EQ(once.err, timed.err);
    if (timed.status == 2) continue;
    EXPECT_EQ(JsonLinesButAlerts(once.out), JsonLinesButAlerts(timed.out));
    EXPECT_GT(JsonLines(once.out).size(), 100u);
  }
}

// Two leaves write the same value, rows of other agents take none: each
// row's thresholds name the leaf that wrote its value, the situation's own
// value, or the earlier row it was carried from, whatever the row before said.
TEST(VemcthDiff, EachRowsThresholdsSayWhenceItsValueCame) {
  const std::string old = WriteTemp("whence_old.xml", R"(<thresholds>
  <situation name="DISK_LOW">
    <key column="MOUNT" value="/a"><threshold column="FREE_PCT">10</threshold></key>
    <key column="MOUNT" value="/b"><threshold column="FREE_PCT">10</threshold></key>
  </situation>
</thresholds>
)");
  const std::string now = WriteTemp("whence_new.xml", R"(<thresholds>
  <situation name="DISK_LOW">
    <key column="MOUNT" value="/a"><threshold column="FREE_PCT">11</threshold></key>
    <key column="MOUNT" value="/b"><threshold column="FREE_PCT">12</threshold></key>
    <default><threshold column="FREE_PCT">13</threshold></default>
  </situation>
</thresholds>
)");
  const std::string rows = WriteTemp("whence.csv", "MOUNT,FREE_PCT\n/a,50\n/b,50\n/d,50\n/a,50\n/d,50\n/b,50\n");
  const std::string line3 = "FREE_PCT < 10 (set at line 3)", line4 = "FREE_PCT < 10 (set at line 4)";
  const std::string own = "FREE_PCT < 10 (the situation's own value)";
  struct Case {
    const char* by;
    std::vector<std::string> old;  // per row
  } cases[] = {
      {" --by MOUNT", {line3, line4, own, line3, own, line4}},
      {"",
       {line3, line4, "FREE_PCT < 10 (carried over from row 2, set at line 4)", line3,
        "FREE_PCT < 10 (carried over from row 4, set at line 3)", line4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.by);
    Result r = Vemcth("diff " + old + " " + now + " --rows " + rows + " --situation 'DISK_LOW: FREE_PCT < 10'" + c.by +
                      " --format json");
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> shown;
    for (const nlohmann::json& line : JsonLines(r.out)) {
      if (line.contains("old")) shown.push_back(line["old"]["thresholds"]);
    }
    EXPECT_EQ(shown, c.old);
  }
}

// Names that meet (one column compared twice): the JSON object keeps a
// name's first place and its last value, as its serializer writes an object
// assigned in order. Two long columns that the table cuts alike stay apart:
// JSON carries names whole.
TEST(VemcthDiff, JsonNamesThatMeetKeepTheirFirstPlaceAndLastValue) {
  const std::string xml = "<thresholds>\n  <situation name=\"DISK_LOW\">\n"
                          "    <default><threshold column=\"FREE_PCT\">10</threshold></default>\n"
                          "  </situation>\n</thresholds>\n";
  std::string changed = xml;
  changed.replace(changed.find(">10<"), 4, ">11<");
  const std::string old = WriteTemp("meet_old.xml", xml), now = WriteTemp("meet_new.xml", changed);
  const std::string prefix(205, 'X');
  const std::string rows = WriteTemp("meet.csv", prefix + "A," + prefix + "B,FREE_PCT\na1,b0,50\n");
  Result r = Vemcth("diff " + old + " " + now + " --rows " + rows +
                    " --situation 'DISK_LOW: FREE_PCT > 5 AND FREE_PCT < 90' --format json");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "{\"situation\":\"DISK_LOW\",\"row\":1,\"key\":{\"" + prefix + "A\":\"a1\",\"" + prefix +
                "B\":\"b0\",\"FREE_PCT\":\"50\"},"
            "\"old\":{\"thresholds\":\"FREE_PCT > 10 (set at line 3) AND FREE_PCT < 10 (set at line 3)\","
            "\"values\":{\"FREE_PCT\":\"10\"},\"fires\":false},"
            "\"new\":{\"thresholds\":\"FREE_PCT > 11 (set at line 3) AND FREE_PCT < 11 (set at line 3)\","
            "\"values\":{\"FREE_PCT\":\"11\"},\"fires\":false}}\n");
}

// A diff whose changed rows pass what it holds in memory writes them all, each
// situation's in row order, and its summaries count them.
TEST(VemcthDiff, ChangedRowsPastMemoryAreWrittenWholeAndInOrder) {
  const std::string rows = FleetRows(120000);
  Result r = Vemcth("diff " + Fixture("diff/old.xml") + " " + Fixture("diff/moved.xml") + " --rows " + rows +
                    " --by HOST --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 30'"
                    " --format json");
  ASSERT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::vector<size_t>> seen;
  std::vector<std::string> order;
  std::map<std::string, nlohmann::json> summaries;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json item = nlohmann::json::parse(line);
    std::string situation = item["situation"];
    if (order.empty() || order.back() != situation) order.push_back(situation);
    if (item.contains("summary")) {
      summaries[situation] = item["summary"];
    } else {
      seen[situation].push_back(item["row"]);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"DISK_LOW", "TMP_ONLY"}));  // each situation's lines together
  for (const auto& s : summaries) {
    const nlohmann::json& sum = s.second;
    size_t changed = sum["newly_firing"].get<size_t>() + sum["no_longer_firing"].get<size_t>() +
                     sum["thresholds_changed"].get<size_t>();
    EXPECT_EQ(seen[s.first].size(), changed) << s.first;
    EXPECT_TRUE(std::is_sorted(seen[s.first].begin(), seen[s.first].end())) << s.first;
  }
  EXPECT_GT(r.out.size(), size_t(8) << 20);  // more than is held in memory
}

}  // namespace
