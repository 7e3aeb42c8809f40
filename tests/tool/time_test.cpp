// The vemcth tool, time: sample times, rows in time order and alerts.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "input/rows.h"
#include "nlohmann/json.hpp"
#include "time/alerts.h"
#include "time/times.h"
#include "tool/tool_support.h"
#include "yaml-cpp/yaml.h"

namespace {

// Sample times in the forms exports hold them, and what is no time.
TEST(ParseTime, IsoDateTimesWithOrWithoutAZoneAndEpochSeconds) {
  const int64_t base = int64_t(1798107300) * 1000000;  // 2026-12-24T10:15:00Z
  struct Case {
    const char* text;
    bool ok;
    int64_t at;
  } cases[] = {
      {"2026-12-24T10:15:00Z", true, base},
      {"2026-12-24T10:15:00", true, base},  // no zone: UTC
      {"2026-12-24 10:15", true, base},
      {"2026-12-24t10:15:00.25z", true, base + 250000},
      {"2026-12-24T11:15:00+01:00", true, base},
      {"2026-12-24T05:15:00-0500", true, base},
      {"2026-12-24T10:15:00,5", true, base + 500000},
      {"2026-12-24T10:15:00.1234567", true, base + 123456},
      {"1798107300", true, base},
      {"1798107300.5", true, base + 500000},
      {"-1", true, -1000000},
      {"2024-02-29T00:00:00", true, int64_t(1709164800) * 1000000},
      {"1970-01-01T00:00:00Z", true, 0},
      {"2023-02-29T00:00:00", false, 0},
      {"2026-13-01T00:00:00", false, 0},
      {"2026-12-24T24:00:00", false, 0},
      {"2026-12-24", false, 0},
      {"2026-12-24T10", false, 0},
      {"2026-12-24T10:15:00+25:00", false, 0},
      {"2026-12-24T10:15:00 UTC", false, 0},
      {"", false, 0},
      {"12.", false, 0},
      {"soon", false, 0},
      {"99999999999999999999", false, 0},
      // Times are of the years 0000 to 9999, so that no span or sum of spans overflows.
      {"0000-01-01T00:00:00Z", true, int64_t(-62167219200) * 1000000},
      {"9999-12-31T23:59:59Z", true, int64_t(253402300799) * 1000000},
      {"-62167219200", true, int64_t(-62167219200) * 1000000},
      {"253402300799.999999", true, int64_t(253402300799) * 1000000 + 999999},
      {"-62167219201", false, 0},
      {"253402300800", false, 0},
      {"9000000000000", false, 0},
      {"-9000000000000", false, 0},
  };
  for (const Case& c : cases) {
    int64_t at = -42;
    EXPECT_EQ(ParseTime(c.text, &at), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(at, c.at) << c.text;
    }
  }
  EXPECT_EQ(DurationText(int64_t(45) * 1000000), "45s");
  EXPECT_EQ(DurationText(int64_t(25 * 60) * 1000000), "25m");
  EXPECT_EQ(DurationText(int64_t(2 * 3600 + 600) * 1000000), "2h 10m");
  EXPECT_EQ(DurationText(int64_t(3 * 86400 + 4 * 3600) * 1000000), "3d 4h");
  // At each unit's edge: a whole unit is said in it, a moment less in the one below.
  const std::pair<int64_t, const char*> durations[] = {
      {0, "0s"},       {59, "59s"},          {60, "1m"},     {61, "1m 1s"}, {3599, "59m 59s"},
      {3600, "1h"},    {3660, "1h 1m"},      {86399, "23h 59m"}, {86400, "1d"}, {90000, "1d 1h"}};
  for (const auto& d : durations) EXPECT_EQ(DurationText(d.first * 1000000), d.second) << d.first;
  // Days of the calendar, whichever side of 1970 and around February's end; a moment before midnight is
  // the day before. The seconds are those of the dates, computed apart.
  const std::pair<int64_t, const char*> days[] = {
      {0, "1970-01-01"},          {-1, "1969-12-31"},          {-86400, "1969-12-31"},
      {-86401, "1969-12-30"},     {-2208988800, "1900-01-01"}, {951782400, "2000-02-29"},
      {1677542400, "2023-02-28"}, {1677628800, "2023-03-01"},  {1709164800, "2024-02-29"},
      {1709251199, "2024-02-29"}, {1709251200, "2024-03-01"},  {4107542400, "2100-03-01"},
      {4107456000, "2100-02-28"}, {253402300799, "9999-12-31"}, {-62167219200, "0000-01-01"}};
  for (const auto& d : days) {
    EXPECT_EQ(AlertTally::DateOf(AlertTally::DayOf(d.first * 1000000)), d.second) << d.first;
  }
}

// The index merges its runs into time order, rows of one time in the order
// they were added, whether it holds them in memory or in runs written out.
TEST(TimeOrder, RunsMergeIntoTimeOrderKeepingFileOrderWithinATime) {
  for (size_t runRows : {size_t(1), size_t(3), size_t(7), size_t(1000)}) {
    SCOPED_TRACE(runRows);
    TimeOrder order(runRows);
    std::string error;
    std::vector<TimedRow> added;
    unsigned seed = 3;
    for (uint64_t row = 1; row <= 200; ++row) {
      seed = seed * 1103515245 + 12345;
      TimedRow r{static_cast<int64_t>((seed >> 16) % 17), row, static_cast<int64_t>(row * 10), 0};
      added.push_back(r);
      ASSERT_TRUE(order.Add(r, &error)) << error;
    }
    order.Finish();
    std::stable_sort(added.begin(), added.end(), [](const TimedRow& a, const TimedRow& b) { return a.time < b.time; });
    for (int pass = 0; pass < 2; ++pass) {  // and again after a rewind
      order.Rewind();
      std::vector<uint64_t> got, want;
      for (TimedRow r; order.Next(&r, &error);) got.push_back(r.row);
      ASSERT_EQ(error, "");
      for (const TimedRow& r : added) want.push_back(r.row);
      EXPECT_EQ(got, want);
    }
  }
}

// A fleet's samples: two hosts, two mounts each, every five minutes, the file
// holding them out of time order when `shuffled`.
std::string TimedRows(const std::string& name, bool shuffled) {
  std::vector<std::string> lines;
  // h1: /tmp fires below 25 throughout and flaps below 20, / never fires; h2: one long alert, two short.
  const int pattern[2][2][6] = {{{5, 22, 5, 22, 5, 22}, {50, 50, 50, 50, 50, 50}},
                                {{5, 5, 5, 5, 50, 50}, {5, 50, 50, 50, 50, 5}}};
  for (int t = 0; t < 6; ++t) {
    for (int h = 0; h < 2; ++h) {
      for (int m = 0; m < 2; ++m) {
        lines.push_back(std::to_string(1798106400 + 300 * t) + ",h" + std::to_string(h + 1) + "," +
                        (m == 0 ? "/tmp" : "/") + "," + std::to_string(pattern[h][m][t]));
      }
    }
  }
  if (shuffled) std::reverse(lines.begin(), lines.end());  // times run backwards; one time's rows too
  std::string path = testing::TempDir() + "vemcth_timed_" + name + ".csv";
  std::ofstream file(path);
  file << "TIME,HOST,MOUNT,FREE_PCT\n";
  for (const std::string& line : lines) file << line << "\n";
  return path;
}

// Samples of one series at one time (a host's two mounts without --item)
// make its alerts doubtful: every report of the alerts says how many, in how
// many series; nothing is said where a series has one sample a time.
TEST(VemcthTime, SamplesOfOneSeriesAtOneTimeAreSaid) {
  const std::string rows = TimedRows("same_time", true);
  // Computed apart: 24 samples at 6 times, each host's two mounts one series: each time, one of a host's
  // two samples follows the other.
  const std::string note = "12 samples in 2 series fall at the time of another sample of their series: a series "
                           "should be one thing's samples over time, and alerts open and close as its things "
                           "alternate; do --by and --item name all of its columns?";
  const std::string inputs = " --rows " + rows + " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --time TIME";
  const std::string run = "run --thresholds " + Fixture("agents/tmp_only.xml") + inputs;
  const std::string diff = "diff " + Fixture("agents/tmp_only.xml") + " " + Fixture("diff/old.xml") + inputs;
  for (const std::string item : {"", " --item MOUNT"}) {
    SCOPED_TRACE(item);
    const bool said = item.empty();
    const nlohmann::json counts = {{"samples", said ? 12 : 0}, {"series", said ? 2 : 0}};
    Result text = Vemcth(run + item + " --summary");
    EXPECT_EQ(text.out.find("  note: " + note + "\n") != std::string::npos, said) << text.out;
    EXPECT_EQ(nlohmann::json::parse(Vemcth(run + item + " --summary --format json").out)["alerts"]["same_time"], counts);
    EXPECT_EQ(JsonLines(Vemcth(run + item + " --format json").out).back()["alerts"]["same_time"], counts);
    Result changed = Vemcth(diff + item);
    EXPECT_EQ(changed.out.find("\n  note: " + note + "\n") != std::string::npos, said) << changed.out;
    EXPECT_EQ(JsonLines(Vemcth(diff + item + " --format json").out).back()["alerts"]["same_time"], counts);
    for (const std::string& page : {Vemcth(run + item + " --format html").out, Vemcth(diff + item + " --format html").out}) {
      EXPECT_EQ(page.find("<li>12 samples in 2 series fall at the time of another sample") != std::string::npos, said);
    }
  }
}

// With --time the rows are checked in time order whatever the file holds,
// and alerts are counted per series: exact figures for a flapping series, a
// long alert and two short ones, and what --item changes.
TEST(VemcthTime, AlertsPerSeriesInTimeOrder) {
  const std::string args = " --thresholds " + Fixture("agents/tmp_only.xml") +
                           " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --time TIME --summary --format json";
  std::string ordered = TimedRows("ordered", false), reversed = TimedRows("reversed", true);
  Result a = Vemcth("run --rows " + ordered + args + " --item MOUNT");
  Result b = Vemcth("run --rows " + reversed + args + " --item MOUNT");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  nlohmann::json alerts = nlohmann::json::parse(a.out)["alerts"];
  EXPECT_EQ(nlohmann::json::parse(b.out)["alerts"], alerts);
  // Below tmp_only.xml's 25: h1 /tmp one alert open at its last sample (25 minutes); h1 /: none; h2 /tmp one
  // of 20 minutes; h2 /: one of 5 minutes from its first sample, and one open at its last (lasting nothing).
  EXPECT_EQ(alerts["opened"], 4);
  EXPECT_EQ(alerts["series"], 3);
  EXPECT_EQ(alerts["series_seen"], 4);
  EXPECT_EQ(alerts["in_alert_seconds"]["sum"], 1500 + 1200 + 300 + 0);
  EXPECT_EQ(alerts["in_alert_seconds"]["median"], 750);  // the mean of the two middle of 0, 300, 1200, 1500
  EXPECT_EQ(alerts["in_alert_seconds"]["longest"], 1500);
  EXPECT_EQ(alerts["per_day"], 4.0);  // 25 minutes of samples count as a day
  EXPECT_EQ(alerts["flapping"], nlohmann::json::parse(R"([{"series":"HOST=h2 MOUNT=/","alerts":2,"per_day":2.0}])"));
  // Without --item a host is one series: its mounts' rows interleave.
  Result hosts = Vemcth("run --rows " + ordered + args);
  EXPECT_EQ(nlohmann::json::parse(hosts.out)["alerts"]["series_seen"], 2);
  // The rows come in time order, each with its number in the file.
  Result table = Vemcth("run --rows " + reversed + " --thresholds " + Fixture("agents/tmp_only.xml") +
                        " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --item MOUNT --time TIME --format json");
  std::vector<nlohmann::json> lines = JsonLines(table.out);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0]["row"], 21);  // the file's last four rows are the first time's, reversed
  EXPECT_EQ(lines[3]["row"], 24);
  EXPECT_EQ(lines[4]["row"], 17);
  EXPECT_EQ(lines[24]["alerts"], alerts);
}

TEST(VemcthTime, WhatIsNoTimeIsRefusedBeforeAnyReport) {
  std::string bad = testing::TempDir() + "vemcth_timed_bad.csv";
  std::ofstream(bad) << "TIME,HOST,FREE_PCT\n2026-12-24T10:00:00Z,h1,5\nyesterday,h1,6\n";
  const std::string run = "run --thresholds " + Fixture("agents/tmp_only.xml") + " --situation 'DISK_LOW: FREE_PCT < 10' --rows " + bad;
  struct Case {
    std::string arguments, error;
  } cases[] = {
      {" --time TIME", "vemcth: " + bad + ":3: value 'yesterday' in column TIME is not a time (--time takes ISO 8601 "
                       "date-times, such as 2026-12-24T10:15:00Z, or seconds since the epoch)\n"},
      {" --time TIEM", "vemcth: --time: " + bad + " has no column TIEM; did you mean TIME?\n"},
      {" --item HOST", "vemcth: --item needs --time: a series' alerts open and close over time\n"},
  };
  for (const Case& c : cases) {
    Result r = Vemcth(run + c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
}

// With --time the rows are checked in time order, and a summary still lists
// the first rows a situation fires for by number.
TEST(VemcthTime, ASummaryListsItsRowsByNumber) {
  std::string reversed = TimedRows("by_number", true);
  Result r = Vemcth("run --rows " + reversed + " --thresholds " + Fixture("agents/tmp_only.xml") +
                    " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --item MOUNT --time TIME --summary --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json line = nlohmann::json::parse(r.out);
  std::vector<size_t> first = line["first_rows"];
  // Computed apart, by checking the reversed file's rows in time order, each host's / keeping the 25 its
  // /tmp wrote (no default), and listing the numbers of those that fire.
  EXPECT_EQ(first, (std::vector<size_t>{1, 4, 8, 10, 12, 14, 16, 18, 20, 21, 22, 24}));
  EXPECT_EQ(line["fires"], first.size());
}

// A series is named by its agent and item columns, each once; only a series
// with more than one alert flaps, and a run without one says so.
TEST(VemcthTime, SeriesAreNamedOnceAndFlapOnlyWithMoreThanOneAlert) {
  const std::string examples = std::string(VEMCTH_FIXTURES) + "/../../examples/";
  const std::string run = "run --rows " + examples + "history/samples.csv --by HOST --time TIME "
                          "--situation 'DISK_LOW: FREE_PCT < 10' --summary --thresholds ";
  Result once = Vemcth(run + examples + "history/sitthres.xml --item HOST --format json");
  ASSERT_EQ(once.status, 0) << once.err;
  nlohmann::json alerts = nlohmann::json::parse(once.out)["alerts"];
  EXPECT_EQ(alerts["opened"], 2);
  EXPECT_EQ(alerts["flapping"], nlohmann::json::array());
  Result text = Vemcth(run + examples + "history/sitthres.xml --item HOST");
  // Each host's two mounts are one series here, as the note under the alerts says.
  EXPECT_THAT(text.out, testing::EndsWith("\n  flapping most: none (no series alerted more than once)\n  note: 12 "
                                          "samples in 1 series fall at the time of another sample of their series: a "
                                          "series should be one thing's samples over time, and alerts open and close "
                                          "as its things alternate; do --by and --item name all of its columns?\n"));
  Result flaps = Vemcth(run + examples + "disks/sitthres.xml --item HOST,MOUNT");
  EXPECT_THAT(flaps.out, testing::EndsWith("\n  flapping most: HOST=web1 MOUNT=/tmp 3 (3.0 a day)\n"));
}

// Sample times at the ends of what is a time, in many series each in alert
// from the first to the last: the spans and their sum stay in range.
TEST(VemcthTime, TimesAtTheEndsOfTheRangeAddUpWithoutOverflow) {
  std::string rows = testing::TempDir() + "vemcth_extreme_times.csv";
  {
    std::ofstream out(rows);
    out << "TIME:text,HOST,MOUNT,FREE_PCT\n";
    for (int h = 0; h < 40; ++h) {
      out << "0000-01-01T00:00:00Z,h" << h << ",/tmp,5\n-62167219200,h" << h << ",/tmp,5\n253402300799,h" << h
          << ",/tmp,6\n";
    }
  }
  Result r = Vemcth("run --thresholds " + Fixture("agents/tmp_only.xml") + " --situation 'DISK_LOW: FREE_PCT < 10' --rows " +
                    rows + " --by HOST --time TIME --summary --format json");
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json alerts = nlohmann::json::parse(r.out)["alerts"];
  EXPECT_EQ(alerts["opened"], 40);
  EXPECT_GT(alerts["in_alert_seconds"]["longest"].get<double>(), 3e11);  // from the year 0 to the year 9999
  remove(rows.c_str());
}

// diff --time: the alerts before and after, the series that start and stop
// alerting, and those that change most with the first row that differs.
TEST(VemcthTime, DiffSaysWhatTheChangeDoesToTheAlerts) {
  std::string rows = TimedRows("diffed", true);
  Result r = Vemcth("diff " + Fixture("agents/tmp_only.xml") + " " + Fixture("diff/old.xml") + " --rows " + rows +
                    " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --item MOUNT --time TIME --format json");
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  // Below 20 rather than 25, h1's /tmp flaps: three alerts where there was one, first differing at its second
  // sample, which is row 20 of the reversed file.
  EXPECT_EQ(lines.back()["alerts"], nlohmann::json::parse(R"({"old":4,"new":6,"old_per_day":4.0,"new_per_day":6.0,
      "first":1798106400.0,"last":1798107900.0,"starting":0,"stopping":0,"starting_series":[],"stopping_series":[],
      "days":[{"day":"2026-12-24","old":4,"new":6}],
      "changing":[{"series":"HOST=h1 MOUNT=/tmp","old":1,"new":3,"row":20}],"same_time":{"samples":0,"series":0}})"));
  Result table = Vemcth("diff " + Fixture("agents/tmp_only.xml") + " " + Fixture("diff/old.xml") + " --rows " + rows +
                        " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --item MOUNT --time TIME");
  EXPECT_THAT(table.out, HasSubstr("\n  alerts: 4 before, 6 after (4.0 and 6.0 a day); 0 series start alerting, 0 stop\n"
                                   "  alerts change most: HOST=h1 MOUNT=/tmp 1 -> 3 (first at row 20)\n"));
  // explain --time replays the rows before in time order, as diff checked them: h2's / at its second sample
  // (row 17) keeps what h2's /tmp wrote at the first (row 22); in file order, what row 14 wrote.
  const std::string explain = "explain --thresholds " + Fixture("agents/tmp_only.xml") + " --rows " + rows +
                              " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --row-number 17 --format json";
  Result inTime = Vemcth(explain + " --time TIME");
  Result inFile = Vemcth(explain);
  ASSERT_EQ(inTime.status, 0) << inTime.err;
  EXPECT_EQ(nlohmann::json::parse(inTime.out)["thresholds"]["FREE_PCT"]["carried_from_row"], 22);
  EXPECT_EQ(nlohmann::json::parse(inFile.out)["thresholds"]["FREE_PCT"]["carried_from_row"], 14);
  // A change that silences a series: h2's / stops alerting below 1.
  std::string never = testing::TempDir() + "vemcth_timed_never.xml";
  std::ofstream(never) << "<thresholds><situation name=\"DISK_LOW\"><default><threshold column=\"FREE_PCT\">1"
                          "</threshold></default></situation></thresholds>";
  Result stops = Vemcth("diff " + Fixture("agents/tmp_only.xml") + " " + never + " --rows " + rows +
                        " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --item MOUNT --time TIME --format json");
  nlohmann::json silenced = JsonLines(stops.out).back()["alerts"];
  EXPECT_EQ(silenced["new"], 0);
  EXPECT_EQ(silenced["stopping"], 3);
  EXPECT_EQ(silenced["stopping_series"],
            nlohmann::json::parse(R"(["HOST=h1 MOUNT=/tmp","HOST=h2 MOUNT=/","HOST=h2 MOUNT=/tmp"])"));
  EXPECT_EQ(silenced["changing"][0], nlohmann::json::parse(R"({"series":"HOST=h2 MOUNT=/","old":2,"new":0,"row":21})"));
}

// test --record --time writes the rows in time order with the file's time
// key, and a test file with a time key is checked in time order whatever
// order it lists its rows in; without the key, its own order counts.
TEST(VemcthTime, TestFilesAreCheckedInTimeOrder) {
  std::string rows = TimedRows("tested", true);
  std::string recorded = testing::TempDir() + "vemcth_timed.test.yaml";
  Result record = Vemcth("test --record " + recorded + " --thresholds " + Fixture("agents/tmp_only.xml") + " --rows " +
                         rows + " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --time TIME");
  ASSERT_EQ(record.status, 0) << record.err;
  YAML::Node doc = YAML::LoadFile(recorded);
  EXPECT_EQ(doc["time"].as<std::string>(), "TIME");
  EXPECT_EQ(doc["rows"][0]["values"]["TIME"].as<std::string>(), "1798106400");  // the earliest first
  EXPECT_EQ(Vemcth("test " + recorded).status, 0);
  // The same rows listed latest time first (rows of one time as they were): the time key puts them back in order.
  YAML::Node reversed = YAML::Clone(doc);
  YAML::Node listed(YAML::NodeType::Sequence);
  std::vector<std::vector<YAML::Node>> times;
  for (size_t r = 0; r < doc["rows"].size(); ++r) {
    if (r == 0 || doc["rows"][r]["values"]["TIME"].as<std::string>() !=
                      doc["rows"][r - 1]["values"]["TIME"].as<std::string>()) {
      times.emplace_back();
    }
    times.back().push_back(doc["rows"][r]);
  }
  for (size_t t = times.size(); t-- > 0;) {
    for (const YAML::Node& row : times[t]) listed.push_back(row);
  }
  reversed["rows"] = listed;
  std::string shuffled = testing::TempDir() + "vemcth_timed_reversed.test.yaml";
  std::ofstream(shuffled) << reversed;
  Result inTime = Vemcth("test " + shuffled);
  EXPECT_EQ(inTime.status, 0) << inTime.out << inTime.err;
  reversed.remove("time");
  std::ofstream(shuffled) << reversed;
  EXPECT_EQ(Vemcth("test " + shuffled).status, 1);  // carried thresholds follow the listed order now
  EXPECT_EQ(Vemcth("test " + shuffled + " --time TIME").status, 0);
  reversed["time"] = "HOST";
  std::ofstream(shuffled) << reversed;
  Result notTimes = Vemcth("test " + shuffled);
  EXPECT_EQ(notTimes.status, 2);
  EXPECT_THAT(notTimes.err, HasSubstr(": value 'h2' in column HOST is not a time"));
}

}  // namespace

namespace {

// A --time column of numbers that all fall in 1970 is more likely a measure
// than a time: said, once, in every reading, and the exit is what the rows give.
TEST(VemcthTime, TimesThatAllFallIn1970AreSaid) {
  const std::string rows = WriteTemp("measure_as_time.csv", "HOST,MOUNT,FREE_PCT,TIME\nh1,/,5,1798106400\nh2,/,50,1798106460\n");
  const std::string run = "run --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                          " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --summary";
  Result measure = Vemcth(run + " --time FREE_PCT");
  EXPECT_EQ(measure.status, 0) << measure.err;
  EXPECT_EQ(measure.err, "vemcth: note: --time FREE_PCT: its values, read as seconds since the epoch, all fall in "
                         "1970 (the latest 50s after its start); is FREE_PCT the rows' sample time?\n");
  Result time = Vemcth(run + " --time TIME");
  EXPECT_EQ(time.status, 0);
  EXPECT_EQ(time.err, "");
  // Read once, the first rows' times are all the rows say before the report: the note is of the whole file.
  for (bool laterIn2026 : {false, true}) {
    std::string many = "HOST,MOUNT,FREE_PCT,TIME\n";
    for (int i = 0; i < 6000; ++i) {
      many += "h" + std::to_string(i % 3) + ",/," + std::to_string(i % 50) + "," +
              std::to_string(laterIn2026 && i >= 5000 ? 1798106400 + i : i) + "\n";
    }
    Result read = Vemcth(run.substr(0, run.find(" --rows ")) + " --rows " + WriteTemp("many_times.csv", many) +
                         run.substr(run.find(" --situation ")) + " --time TIME");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.err, laterIn2026 ? "" : "vemcth: note: --time TIME: its values, read as seconds since the epoch, "
                                           "all fall in 1970 (the latest 1h 39m after its start); is TIME the rows' "
                                           "sample time?\n");
  }
}

}  // namespace

namespace {

// Series that flap alike a day are listed with the one of more alerts
// first, then by name: b's 2 alerts in 3 hours and z's 4 in 2 days are both
// 2.0 a day.
TEST(VemcthTime, FlappingTiesPutMoreAlertsFirst) {
  std::string rows = "HOST,FREE_PCT,T\n";
  const int64_t start = 1798106400;
  for (int i = 0; i < 4; ++i) rows += "b," + std::string(i % 2 == 0 ? "5" : "50") + "," + std::to_string(start + 3600 * i) + "\n";
  for (int i = 0; i < 9; ++i) {
    rows += "z," + std::string(i % 2 == 0 && i < 8 ? "5" : "50") + "," + std::to_string(start + 6 * 3600 * i) + "\n";
  }
  const std::string file = WriteTemp("ties.xml", "<situation name=\"S\"><default><threshold column=\"FREE_PCT\">10"
                                                 "</threshold></default></situation>\n");
  Result r = Vemcth("run --thresholds " + file + " --rows " + WriteTemp("ties.csv", rows) +
                    " --situation 'S: FREE_PCT < 1' --by HOST --time T --summary --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["alerts"]["flapping"],
            nlohmann::json::parse(R"([{"series":"HOST=z","alerts":4,"per_day":2.0},
                                      {"series":"HOST=b","alerts":2,"per_day":2.0}])"));
}

}  // namespace

namespace {

// Every alert figure follows its textbook definition, against a computation
// of its own over random series (ties in a day's rate, even counts): an alert
// opens at a firing sample after one that did not fire (or at a series'
// first), closes at the next that does not, or at the series' last sample;
// the median of an even count is the mean of the two middle durations.
TEST(VemcthTime, AlertFiguresAreTheTextbooksOverRandomSeries) {
  std::mt19937 random(7);
  const int64_t start = 1798070400;  // 2026-12-24T00:00:00Z
  struct Sample {
    int64_t time;
    bool fires;
  };
  std::map<std::string, std::vector<Sample>> series;
  std::vector<std::string> lines;
  for (int h = 0; h < 13; ++h) {
    std::string host = "h" + std::to_string(h);
    int count = 2 + static_cast<int>(random() % 30);
    int64_t at = start + static_cast<int64_t>(random() % 86400);
    for (int i = 0; i < count; ++i) {
      at += 600 * (1 + static_cast<int64_t>(random() % 12));
      bool fires = random() % 3 == 0;
      series[host].push_back({at, fires});
      lines.push_back(host + "," + (fires ? "5" : "50") + "," + std::to_string(at));
    }
  }
  std::shuffle(lines.begin(), lines.end(), random);  // time order is the tool's to find
  std::string text = "HOST,FREE_PCT,T\n";
  for (const std::string& line : lines) text += line + "\n";
  // The figures, computed here.
  std::vector<int64_t> durations;
  std::map<std::string, size_t> perDay;  // alerts opened each UTC day
  struct Flap {
    std::string name;
    size_t alerts;
    double rate;
  };
  std::vector<Flap> flaps;
  int64_t first = INT64_MAX, last = INT64_MIN;
  size_t alerting = 0;
  for (const auto& s : series) {
    size_t alerts = 0;
    bool open = false;
    int64_t opened = 0;
    for (const Sample& sample : s.second) {
      first = std::min(first, sample.time);
      last = std::max(last, sample.time);
      if (sample.fires && !open) {
        open = true;
        opened = sample.time;
        ++alerts;
        time_t day = static_cast<time_t>(sample.time);
        char date[16];
        strftime(date, sizeof date, "%Y-%m-%d", gmtime(&day));
        ++perDay[date];
      } else if (!sample.fires && open) {
        open = false;
        durations.push_back(sample.time - opened);
      }
    }
    if (open) durations.push_back(s.second.back().time - opened);
    if (alerts > 0) ++alerting;
    double days = std::max(static_cast<double>(s.second.back().time - s.second.front().time) / 86400.0, 1.0);
    if (alerts > 1) flaps.push_back({"HOST=" + s.first, alerts, static_cast<double>(alerts) / days});
  }
  std::sort(durations.begin(), durations.end());
  ASSERT_GT(durations.size(), 2u);
  size_t n = durations.size();
  double median = n % 2 == 1 ? static_cast<double>(durations[n / 2])
                             : static_cast<double>(durations[n / 2 - 1] + durations[n / 2]) / 2.0;
  std::sort(flaps.begin(), flaps.end(), [](const Flap& a, const Flap& b) {
    if (a.rate != b.rate) return a.rate > b.rate;
    if (a.alerts != b.alerts) return a.alerts > b.alerts;
    return a.name < b.name;
  });
  if (flaps.size() > 5) flaps.resize(5);
  const std::string file = WriteTemp("textbook.xml", "<situation name=\"S\"><default><threshold column=\"FREE_PCT\">10"
                                                     "</threshold></default></situation>\n");
  Result r = Vemcth("run --thresholds " + file + " --rows " + WriteTemp("textbook.csv", text) +
                    " --situation 'S: FREE_PCT < 1' --by HOST --time T --summary --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json alerts = nlohmann::json::parse(r.out)["alerts"];
  EXPECT_EQ(alerts["opened"], n);
  EXPECT_EQ(alerts["series"], alerting);
  EXPECT_EQ(alerts["series_seen"], series.size());
  int64_t sum = 0;
  for (int64_t d : durations) sum += d;
  EXPECT_EQ(alerts["in_alert_seconds"]["sum"], sum);
  EXPECT_DOUBLE_EQ(alerts["in_alert_seconds"]["median"].get<double>(), median);
  EXPECT_EQ(alerts["in_alert_seconds"]["longest"], durations.back());
  EXPECT_DOUBLE_EQ(alerts["per_day"].get<double>(),
                   static_cast<double>(n) / std::max(static_cast<double>(last - first) / 86400.0, 1.0));
  std::map<std::string, size_t> days;
  for (const auto& d : alerts["days"]) days[d["day"].get<std::string>()] = d["alerts"].get<size_t>();
  EXPECT_EQ(days, perDay);
  ASSERT_EQ(alerts["flapping"].size(), flaps.size());
  for (size_t i = 0; i < flaps.size(); ++i) {
    EXPECT_EQ(alerts["flapping"][i]["series"], flaps[i].name) << i;
    EXPECT_EQ(alerts["flapping"][i]["alerts"], flaps[i].alerts) << i;
    EXPECT_DOUBLE_EQ(alerts["flapping"][i]["per_day"].get<double>(), flaps[i].rate) << i;
  }
}

}  // namespace
