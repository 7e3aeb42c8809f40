// The vemcth tool as a person runs it: a process on fixture files, checked by
// its exit status and its output (the JSON forms parsed).
#include <dirent.h>
#include <expat.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "support/loader_fixture.h"
#include "support/sanitized.h"
#include "findings/checks.h"
#include "sinks/held.h"
#include "input/rows.h"
#include "support/alloc_hooks.h"
#include "time/alerts.h"
#include "time/times.h"
#include "base/shown.h"
#include "yaml-cpp/yaml.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Starts vemcth with `arguments`, its standard input `in` (or /dev/null when
// -1), its standard error the file `err`, its standard output `out` (or `err`
// too when -1). The child's ends of any pipes are its own; the caller closes theirs.
pid_t Start(const std::vector<std::string>& arguments, int in, const std::string& err, int out) {
  pid_t child = fork();
  if (child != 0) return child;
  int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(in >= 0 ? in : open("/dev/null", O_RDONLY), 0);
  dup2(out >= 0 ? out : errors, 1);
  dup2(errors, 2);
  std::vector<char*> argv{const_cast<char*>("vemcth")};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(VEMCTH_TOOL, argv.data());
  _exit(127);
}

// Runs vemcth with `arguments` (already quoted for the shell).
Result Vemcth(const std::string& arguments) {
  std::string base = testing::TempDir() + "vemcth_tool_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string command = std::string(VEMCTH_TOOL) + " " + arguments + " >" + base + ".out 2>" + base + ".err";
  int status = system(command.c_str());
  return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(base + ".out"), Slurp(base + ".err")};
}

std::string Fixture(const std::string& name) { return std::string(VEMCTH_FIXTURES) + "/" + name; }

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The JSON lines of `text` without their alerts: what a report reads twice
// with --time over a column in file order says beside the same report read once.
std::vector<nlohmann::json> JsonLinesButAlerts(const std::string& text) {
  std::vector<nlohmann::json> lines = JsonLines(text);
  for (nlohmann::json& line : lines) line.erase("alerts");
  return lines;
}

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

TEST(VemcthCheck, ReportsFindingsWithLineColumnAndCaret) {
  Result r = Vemcth("check " + Fixture("check_findings.xml") + " --situation 'DISK: FREE_PCT < 10' --format json");
  EXPECT_EQ(r.status, 1) << r.err;
  nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["status"], 0);
  EXPECT_EQ(report["situations"], nlohmann::json::parse(R"(["DISK","DUMMY SIT"])"));
  std::vector<std::string> findings;
  for (const auto& f : report["findings"]) {
    findings.push_back(std::to_string(f["line"].get<int>()) + ":" + std::to_string(f["column"].get<int>()) + " " +
                       f["message"].get<std::string>());
  }
  EXPECT_THAT(findings,
              testing::ElementsAre(
                  "2:3 <threshold> outside every situation has no effect",
                  "3:3 situation has no name attribute; it is registered as \"DUMMY SIT\"",
                  "7:5 <key> without a value is matched with no value: the stand-in agent matches no row (a host's "
                  "agent decides)",
                  "8:5 column \"free_percent_total\" is cut to FREE_PERCEN",
                  "8:5 situation DISK does not compare column FREE_PERCEN; this threshold fails at every row, and "
                  "the walk never reaches what follows it (lines 9, 11 and 12)",
                  // The walk never gets past line 8, so nothing after it is said to be cut off by line 9.
                  "9:5 threshold \"abc\" does not convert to FREE_PCT (int); it fails at every row",
                  "10:5 <note> is not a threshold element and is ignored",
                  "11:5 <key> without a column applies to every row",
                  "12:5 <threshold> is never reached: the element at line 11 before it applies to every row",
                  "14:3 situation \"DISK\" is defined again; the stand-in host's registry finds the definition at "
                  "line 6"));
  Result table = Vemcth("check " + Fixture("check_findings.xml"));
  EXPECT_THAT(table.out, HasSubstr(Fixture("check_findings.xml") +
                                   ":10:5: warning: <note> is not a threshold element and is ignored [element/unknown]\n"
                                   "      <note/>\n"
                                   "      ^\n"));
}

// One fixture per mistake operators make: the finding at the right place, in
// the file's words, with the exit status that stops a deployment.
TEST(VemcthCheck, EveryMistakeIsAFindingAtItsPlace) {
  struct Case {
    const char* fixture;
    int status;
    int line;
    int column;
    const char* check;  // its ID, which also says its severity
    const char* message;
  } cases[] = {
      {"misspelt_element.xml", 1, 2, 3, "element/misspelt", "<kye> is not a threshold element and is ignored; did you mean <key>?"},
      // A threshold in quotes, double or single (a lone quote is a value of its own).
      {"quoted.xml", 1, 2, 33, "threshold/quoted",
       "threshold text \"down\" keeps its quotes: its value is 6 characters, quotes included, not down"},
      {"quoted.xml", 1, 3, 33, "threshold/quoted",
       "threshold text 'up' keeps its quotes: its value is 4 characters, quotes included, not up"},
      {"misspelt_situation.xml", 1, 2, 3, "element/misspelt",
       "<situaton> is not a threshold element and is ignored; did you mean <situation>?"},
      {"misspelt_situation.xml", 1, 2, 22, "element/outside", "<threshold> outside every situation has no effect"},
      {"misspelt_attribute.xml", 1, 2, 8, "attribute/misspelt", "attribute colum= is not read; did you mean column=?"},
      // At the attribute itself: after a correct one it begins like, and on a line after the tag's first.
      {"attribute_places.xml", 1, 3, 34, "attribute/misspelt", "attribute colum= is not read; did you mean column=?"},
      {"attribute_places.xml", 1, 5, 16, "attribute/misspelt", "attribute valeu= is not read; did you mean value=?"},
      {"keys_no_default.xml", 1, 1, 1, "walk/carried",
       "situation \"S\" has keys and no default: a row that no key matches keeps the thresholds written for the "
       "row before it"},
      {"long_name.xml", 1, 1, 1, "situation/long-name", "situation name of 300 bytes never matches: the host's situation record holds 255"},
      {"failing_first.xml", 1, 2, 3, "threshold/not-compared",
       "situation S does not compare column INTERVAL; this threshold fails at every row, and the walk never reaches "
       "what follows it (lines 3 and 4)"},
      {"stray_ampersand.xml", 2, 1, 20, "file/malformed", "not well-formed (invalid token): a literal & is written &amp;"},
      {"mismatched.xml", 2, 3, 3, "file/malformed", "mismatched tag: <key> opened at line 2 is still open here"},
      // Blamed at the end of its last line, where it ends early, not at a line after it.
      {"truncated.xml", 2, 2, 36, "file/malformed", "no element found: the file ends before <key> opened at line 2 is closed"},
      // What the walk will do with a row: keep an earlier row's thresholds, never apply, never match.
      {"inner_hole.xml", 1, 2, 3, "walk/carried",
       "<key> has keys and no default: a row it matches but no key inside it does keeps the thresholds written for "
       "the row before it"},
      {"empty_key.xml", 1, 2, 3, "walk/carried",
       "<key> holds no threshold: a row it matches keeps the thresholds written for the row before it"},
      {"twin_key.xml", 1, 3, 3, "key/twin", "<key> is never reached: the <key> at line 2 before it matches the same rows"},
      {"contradiction.xml", 1, 4, 5, "key/contradiction",
       "<key> MOUNT=\"/var\" never matches: it lies inside the key MOUNT=\"/tmp\" at line 2, and a row's column "
       "holds one value"},
      {"blank_value.xml", 1, 2, 3, "key/blank-value",
       "key value \"/tmp \" has blanks at its ends, and a key's value is compared as written (a threshold's text is "
       "trimmed, a key's value is not)"},
      {"pattern.xml", 1, 2, 3, "key/pattern",
       "key value \"/backup/*\" is compared exactly: the agent reads no wildcard or comparison in a key's value"},
      {"never_equal.xml", 1, 2, 3, "key/never-equal",
       "key value \"1.0\" never matches: the stand-in agent reads FREE_PCT as int, and \"1.0\" is no int (a host's "
       "agent decides)"},
      {"value_and_content.xml", 1, 2, 3, "threshold/value-and-content",
       "<threshold> has both value=\"5\" and content \"7\": the content is used, value= is ignored"},
      {"no_situation.xml", 1, 0, 0, "file/empty", "the file defines no situation: the agent wraps no predicate"},
      {"blank_name.xml", 1, 1, 1, "situation/blank-name",
       "situation name \"S \" has blanks at its ends, which are part of the name: an agent's situation without them "
       "does not find it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Result r = Vemcth("check " + Fixture(std::string("mistakes/") + c.fixture) +
                      " --situation 'S: FREE_PCT < 10' --format json");
    EXPECT_EQ(r.status, c.status);
    bool found = false;
    nlohmann::json report = nlohmann::json::parse(r.out);
    for (const auto& f : report["findings"]) {
      EXPECT_NE(CheckOf(f["check"].get<std::string>()).id, std::string("tool/unknown")) << f;
      if (f["message"].get<std::string>() != c.message) continue;
      found = true;
      EXPECT_EQ(f["line"], c.line);
      EXPECT_EQ(f["column"], c.column);
      EXPECT_EQ(f["check"].get<std::string>(), c.check);
      EXPECT_EQ(f["severity"].get<std::string>(), CheckOf(c.check).severity);
    }
    EXPECT_TRUE(found) << r.out;
  }
  // And nothing else: each fixture's findings as the exact set of (line, column, check). What the
  // message rows above do not name is a consequence of the same mistake (a key without its column
  // applies to every row; a situation under another name is absent).
  const std::map<std::string, std::set<std::string>> exact = {
      {"misspelt_element.xml", {"2:3 element/misspelt"}},
      {"misspelt_situation.xml", {"0:0 file/empty", "0:0 situation/absent", "2:22 element/outside", "2:3 element/misspelt"}},
      {"misspelt_attribute.xml", {"2:3 key/every-row", "2:8 attribute/misspelt"}},
      {"attribute_places.xml", {"3:34 attribute/misspelt", "5:16 attribute/misspelt"}},
      {"keys_no_default.xml", {"1:1 walk/carried"}},
      {"long_name.xml", {"0:0 situation/absent", "1:1 situation/long-name"}},
      {"failing_first.xml", {"2:3 threshold/not-compared"}},
      {"stray_ampersand.xml", {"1:20 file/malformed"}},
      {"mismatched.xml", {"3:3 file/malformed"}},
      {"truncated.xml", {"2:36 file/malformed"}},
      {"inner_hole.xml", {"2:3 walk/carried"}},
      {"empty_key.xml", {"2:3 walk/carried"}},
      {"twin_key.xml", {"3:3 key/twin"}},
      {"contradiction.xml", {"4:5 key/contradiction"}},
      {"blank_value.xml", {"2:3 key/blank-value"}},
      {"pattern.xml", {"2:3 key/pattern"}},
      {"never_equal.xml", {"2:3 key/never-equal"}},
      {"value_and_content.xml", {"2:3 threshold/value-and-content"}},
      {"no_situation.xml", {"0:0 file/empty", "0:0 situation/absent"}},
      {"blank_name.xml", {"0:0 situation/absent", "1:1 situation/blank-name"}},
      // Keys that write nothing at all carry nothing over either.
      {"keys_no_thresholds.xml", {}},
  };
  for (const auto& fixture : exact) {
    SCOPED_TRACE(fixture.first);
    Result r = Vemcth("check " + Fixture("mistakes/" + fixture.first) + " --situation 'S: FREE_PCT < 10' --format json");
    nlohmann::json report = nlohmann::json::parse(r.out);
    std::set<std::string> found;
    for (const auto& f : report["findings"]) {
      found.insert(std::to_string(f["line"].get<int>()) + ":" + std::to_string(f["column"].get<int>()) + " " +
                   f["check"].get<std::string>());
    }
    EXPECT_EQ(found, fixture.second);
  }
  // A situation the file does not define, however near a name it is.
  Result absent = Vemcth("check " + Fixture("disks.xml") + " --situation 'DISK_LOWW: FREE_PCT < 1'");
  EXPECT_EQ(absent.status, 1);
  EXPECT_THAT(absent.out, HasSubstr(": error: situation \"DISK_LOWW\" of --situation is not in the file; did you "
                                    "mean \"DISK_LOW\"? [situation/absent]\n"));
  Result run = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                      " --situation 'disk_low: FREE_PCT < 1'");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("has no situation disk_low; did you mean DISK_LOW?"));
}

TEST(VemcthCheck, SourceLinesAreShownInUtf8WhateverTheFilesEncoding) {
  Result r = Vemcth("check " + Fixture("mistakes/utf16.xml"));  // UTF-16, little-endian, with a byte-order mark
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("utf16.xml:2:3: error: <kye> is not a threshold element and is ignored; did you mean "
                               "<key>? [element/misspelt]\n    <kye column=\"M\"/>\n    ^\n"));
}

TEST(VemcthCheck, SeveralFilesEachLoadedAfresh) {
  Result r = Vemcth("check " + Fixture("one_situation.xml") + " " + Fixture("mistakes/misspelt_element.xml"));
  EXPECT_EQ(r.status, 1);  // the worst of the two
  EXPECT_THAT(r.out, HasSubstr("one_situation.xml: loaded (status 0)"));
  EXPECT_THAT(r.out, HasSubstr("misspelt_element.xml:2:3: error: <kye>"));
}

TEST(VemcthCheck, LongThresholdTextIsReportedAsCut) {
  std::string path = testing::TempDir() + "vemcth_long_text.xml";
  std::ofstream(path) << "<situation name=\"S\">\n  <threshold column=\"X\">" << std::string(5000, '7')
                      << "</threshold>\n</situation>\n";
  Result r = Vemcth("check " + path + " --format json");
  EXPECT_EQ(r.status, 1);
  nlohmann::json findings = nlohmann::json::parse(r.out)["findings"];
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["line"], 2);
  EXPECT_EQ(findings[0]["message"], "threshold text of 5000 characters is cut to 4001");
}

TEST(VemcthCheck, OutputStaysBoundedOnOneHugeLine) {
  std::string path = testing::TempDir() + "vemcth_one_line.xml";
  std::ofstream file(path);
  file << "<s>";
  for (int i = 0; i < 10000; ++i) file << "<unknown attribute=\"" << i << "\"/>";
  file << "</s>\n";
  file.close();
  Result r = Vemcth("check --trace " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("  ... and 9,995 more like this\n"));
  EXPECT_THAT(r.out, HasSubstr("trace: ... and 9,996 more from startElement\n"));
  std::stringstream lines(r.out);
  size_t count = 0;
  // A line is bounded but for the file's own name, which finding lines begin with.
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_LE(line.size(), 120u + path.size()) << line.substr(0, 200);
  }
  EXPECT_LE(count, 40u);
}

TEST(VemcthCheck, FileThatDoesNotLoadExitsTwo) {
  Result missing = Vemcth("check " + Fixture("no-such-file.xml") + " --format json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(nlohmann::json::parse(missing.out)["meaning"], "cannot be opened: No such file or directory");
  Result malformed = Vemcth("check " + Fixture("third_malformed.xml") + " --format json");
  EXPECT_EQ(malformed.status, 2);
  nlohmann::json report = nlohmann::json::parse(malformed.out);
  EXPECT_EQ(report["meaning"], "not well-formed: mismatched tag");
  EXPECT_EQ(report["agent_log"].size(), 1u);
  EXPECT_THAT(report["agent_log"][0].get<std::string>(), HasSubstr("EMCTHX01 XML Parser: Parse error mismatched tag"));
  EXPECT_EQ(report["situations"], nlohmann::json::parse(R"(["A","B"])"));
  // A regular file whose read fails is not read, and is not called malformed either.
  Result unreadable = Vemcth("check /proc/self/mem --format json");
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(nlohmann::json::parse(unreadable.out)["meaning"], "cannot be read: Input/output error");
}

// For every fixture, the situations check lists are those the library registers.
class CheckAgreesWithTheLibrary : public LoaderTest {};

TEST_F(CheckAgreesWithTheLibrary, OnEveryFixture) {
  for (const char* fixture : {"one_situation.xml", "wrapper.xml", "key_and_default.xml", "nested_keys.xml",
                              "threshold_texts.xml", "names_any_case.xml", "missing_attributes.xml",
                              "third_malformed.xml", "nested_situation.xml", "outside_situations.xml",
                              "key_inside_threshold.xml", "no_situations.xml", "duplicate_names.xml", "empty.xml",
                              "check_findings.xml", "disks.xml"}) {
    SCOPED_TRACE(fixture);
    LoadFixture(fixture);
    std::set<std::string> registered;
    for (const ConfigThreshKey* root : *registry_) registered.insert(root->text());
    Result r = Vemcth("check " + Fixture(fixture) + " --format json");
    nlohmann::json report = nlohmann::json::parse(r.out);
    std::set<std::string> listed(report["situations"].begin(), report["situations"].end());
    EXPECT_EQ(listed, registered);
  }
}

// A FIFO with no writer: opening it for reading would wait for ever.
std::string Fifo() {
  std::string dir = testing::TempDir() + "vemcth_" + std::to_string(getpid());  // the builds' test runs apart
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/vemcth_fifo";
  unlink(path.c_str());
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}

// A small test file whose rows all name one aliased map of a thousand columns:
// a million cells and more from some forty kilobytes.
std::string AliasBomb() {
  std::string path = testing::TempDir() + "vemcth_alias_bomb.test.yaml";
  std::ofstream file(path);
  file << "thresholds: x.xml\nsituations: {S: C0 < 1}\ncolumns: [";
  for (int c = 0; c < 1000; ++c) file << (c ? ", " : "") << "C" << c;
  file << "]\nrows:\n  - values: &v {";
  for (int c = 0; c < 1000; ++c) file << (c ? ", " : "") << "C" << c << ": 1";
  file << "}\n";
  for (int r = 0; r < 2000; ++r) file << "  - values: *v\n";
  return path;
}

// A test file that is no file, or that would cost minutes, is refused by itself.
// The table ends with what check found over every file given: a file
// refused before loading and one that does not parse count as not loaded,
// findings by severity, and those a silence holds.
TEST(VemcthCheck, EndsWithTheTotalsOfEveryFile) {
  const std::string files = Fixture("mistakes/silences.xml") + " " + Fixture("mistakes/misspelt_element.xml") + " " +
                            Fixture("third_malformed.xml");
  Result r = Vemcth("check " + files + " " + Fifo());
  EXPECT_EQ(r.status, 2);
  ASSERT_FALSE(r.out.empty());
  std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  EXPECT_EQ(last, "checked 4 files (2 did not load): 2 errors, 5 warnings, 2 silenced\n");
  last = Vemcth("check " + Fixture("mistakes/misspelt_element.xml")).out;
  EXPECT_EQ(last.substr(last.rfind('\n', last.size() - 2) + 1), "checked 1 file: 1 error, 0 warnings, 0 silenced\n");
  EXPECT_EQ(Vemcth("check " + files + " --format json").out.find("checked"), std::string::npos);
}

TEST(VemcthTest, FilesThatCannotBeReadOrWouldExplodeAreRefused) {
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {Fifo(), "vemcth_fifo: is a FIFO, not a regular file"},
      {Fixture("tests"), "tests: is a directory"},
      {AliasBomb(), "vemcth_alias_bomb.test.yaml:1004: the rows give more than 1,000,000 cells (aliases expand)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result r = Vemcth("test " + c.file);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(VemcthBadInput, OneClearLineAndNothingOnStandardOutput) {
  const std::string thresholds = " --thresholds " + Fixture("disks.xml");
  const std::string rows = " --rows " + Fixture("rows/disks.csv");
  const std::string situation = " --situation 'DISK_LOW: FREE_PCT < 10'";
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"run --thresholds /nonexistent.xml" + rows + situation, "/nonexistent.xml: cannot open: No such file or directory"},
      {"run" + thresholds + " --rows /nonexistent.csv" + situation, "/nonexistent.csv: cannot open: No such file or directory"},
      {"run" + thresholds + " --rows " + Fixture("rows/ragged.csv") + situation,
       "rows/ragged.csv:3: row has 1 values, the header 2 columns"},
      {"run" + thresholds + " --rows " + Fixture("rows/unterminated.csv") + situation,
       "rows/unterminated.csv:3: malformed CSV (unterminated or stray quote)"},
      {"run" + thresholds + " --rows " + Fixture("rows/badtype.csv") + situation,
       "rows/badtype.csv:3: value 'lots' does not fit column FREE_PCT (int)"},
      {"run" + thresholds + rows + " --situation 'DISK_LOW: BUSY < 10'",
       "rows/disks.csv has no column BUSY, which --situation 'DISK_LOW: BUSY < 10' compares"},
      // The input actually at fault is the one blamed.
      {"run" + thresholds + rows + " --situation 'DISK_LOW: FREE_PTC < 10'",
       "rows/disks.csv has no column FREE_PTC, which --situation 'DISK_LOW: FREE_PTC < 10' compares; did you mean "
       "FREE_PCT?"},
      {"explain" + thresholds + situation + " --row 'MOUNT=/tmp, FREE_PCT=3'",
       "--row: column name ' FREE_PCT' has blanks at its ends; write COL=VALUE,COL=VALUE with no blank after a comma"},
      {"explain" + thresholds + situation + " --row 'MOUNT=/tmp'",
       "--row has no column FREE_PCT, which --situation 'DISK_LOW: FREE_PCT < 10' compares"},
      {"run" + thresholds + " --rows " + Fixture("tests/passing.test.yaml") + situation,
       "passing.test.yaml: a YAML file, not a CSV table of rows (a test file runs with vemcth test)"},
      {"explain" + thresholds + situation + rows + " --row-number -1",
       "--row-number: a row's number, 1 for the first, not '-1'"},
      {"explain" + thresholds + situation + rows, "explain --rows needs --row-number N, the row to explain"},
      // Said in the words of what is wrong, the blank shown, the empty said.
      {"run" + thresholds + rows + situation + " --by 'MOUNT, FREE_PCT'",
       "--by: column name \" FREE_PCT\" has blanks at its ends; write --by COLUMN,COLUMN with no blank after a comma"},
      {"run" + thresholds + rows + situation + " --by ''", "--by: an empty column name; write --by COLUMN[,COLUMN]"},
      {"run" + thresholds + rows + situation + " --jobs 4",
       "--jobs needs --by: without agent columns the rows are one agent's, one stream for one job"},
      {"check - - < " + Fixture("disks.xml"), "- (standard input) can be given once: it is read once"},
      // Rows that are only a header check nothing.
      {"run" + thresholds + " --rows " + Fixture("rows/header_only.csv") + situation,
       "rows/header_only.csv: no rows after the header"},
      {"diff " + Fixture("disks.xml") + " " + Fixture("disks.xml") + " --rows " + Fixture("rows/header_only.csv") + situation,
       "rows/header_only.csv: no rows after the header"},
      {"run" + thresholds + rows + " --situation 'DISK_LOW: FREE_PCT < ten'",
       "value 'ten' does not fit column FREE_PCT (int)"},
      {"run" + thresholds + rows + " --situation 'no colon'", "expected 'NAME: EXPR'"},
      {"run --thresholds " + Fixture("third_malformed.xml") + rows + situation, "third_malformed.xml:4:57: not well-formed"},
      {"run" + thresholds + rows + situation + " --trace loud", "--trace: cannot use 'loud'"},
      {"run" + thresholds + rows + situation + " --colour", "--colour"},
      {"run" + thresholds + " --rows " + Fixture("rows/typo.csv") + situation,
       "rows/typo.csv:3: value '2O' in column FREE_PCT is not a number, though 2 of its 3 values are"},
      {"chek " + Fixture("disks.xml"), "'chek' is not a command; did you mean 'check'?"},
      {"help dif", "'dif' is not a command; did you mean 'diff'?"},
      // A name the one meant begins, when none is a small edit away.
      {"run --thresholds " + Fixture("agents/tmp_only.xml") + " --rows " + Fixture("rows/timestamp.csv") + situation +
           " --time TIME",
       "vemcth: --time: " + Fixture("rows/timestamp.csv") + " has no column TIME; did you mean TIMESTAMP?"},
      {"help diff run", "vemcth: help does not take run (see --help)"},
      // The command line's faults in the tool's own words.
      {"check", "vemcth: check needs FILE (see --help)"},
      {"diff " + Fixture("disks.xml") + rows + situation, "vemcth: diff needs NEW (see --help)"},
      {"test " + Fixture("tests/passing.test.yaml") + " --min-coverage 190",
       "vemcth: --min-coverage: a percentage from 0 to 100, not '190' (see --help)"},
      {"run" + thresholds + rows + situation + " --format xml", "vemcth: --format: use table, json, html, sarif, github or gitlab, not 'xml'"},
      {"check " + Fixture("disks.xml") + " --colour", "vemcth: check does not take --colour (see --help)"},
      // Neither a FIFO nor a device reaches the module: it would block, or never end.
      {"check " + Fifo(), "vemcth_fifo: is a FIFO, not a regular file"},
      {"run --thresholds " + Fifo() + rows + situation, "vemcth_fifo: is a FIFO, not a regular file"},
      {"run --thresholds /dev/zero" + rows + situation, "/dev/zero: is a device, not a regular file"},
      {"run" + thresholds + " --rows /dev/zero" + situation, "/dev/zero: cannot open: is a device, not a regular file"},
      {"explain --thresholds " + Fixture("tests") + situation + " --row FREE_PCT=1", "tests: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Result r = Vemcth(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace

namespace {

// `vemcth help [COMMAND]` prints what --help prints, -V what --version does,
// and every line of help that describes a command or an option is a sentence.
TEST(VemcthHelp, HelpCommandVersionFlagAndSentences) {
  Result top = Vemcth("--help");
  ASSERT_EQ(top.status, 0);
  EXPECT_EQ(Vemcth("help").out, top.out);
  EXPECT_EQ(Vemcth("help").status, 0);
  EXPECT_THAT(top.out, HasSubstr("Usage: vemcth [OPTIONS] [COMMAND]"));
  Result version = Vemcth("--version");
  EXPECT_EQ(Vemcth("-V").out, version.out);
  EXPECT_EQ(Vemcth("-V").status, 0);
  std::vector<std::string> helps = {top.out};
  for (const char* command : {"run", "check", "explain", "test", "diff", "columns", "help", "demo"}) {
    SCOPED_TRACE(command);
    Result own = Vemcth(std::string(command) + " --help");
    Result asked = Vemcth(std::string("help ") + command);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, own.out);
    EXPECT_THAT(own.out, HasSubstr(std::string("Usage: vemcth ") + command));
    helps.push_back(own.out);
  }
  // The help formatter puts a name in the first 30 columns and its
  // description after them, or on a line of its own when the name is longer.
  size_t described = 0;
  for (const std::string& help : helps) {
    std::stringstream in(help);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.back() == ':') {
        listing = line == "Options:" || line == "Positionals:" || line == "Commands:";
        continue;
      }
      if (!listing || line.size() <= 30 || line[29] != ' ' || line[30] == ' ') continue;
      std::string description = line.substr(30);
      SCOPED_TRACE(line);
      EXPECT_TRUE(isupper(static_cast<unsigned char>(description[0])));
      EXPECT_EQ(description.back(), '.');
      ++described;
    }
  }
  EXPECT_GT(described, 50u);
}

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

// The attributes of every element of a JUnit file, read with Expat.
std::vector<std::map<std::string, std::string>> JunitElements(const std::string& path, const std::string& tag) {
  struct State {
    std::string tag;
    std::vector<std::map<std::string, std::string>> found;
  } state{tag, {}};
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const char* name, const char** attributes) {
        auto* s = static_cast<State*>(data);
        if (s->tag != name) return;
        std::map<std::string, std::string> element;
        for (const char** a = attributes; a[0] != nullptr; a += 2) element[a[0]] = a[1];
        s->found.push_back(element);
      },
      [](void*, const char*) {});
  std::string text = Slurp(path);
  EXPECT_NE(XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1), 0) << text;
  XML_ParserFree(parser);
  return state.found;
}

TEST(VemcthTest, PassingFailingJunitAndCoverage) {
  Result passing = Vemcth("test " + Fixture("tests/passing.test.yaml"));
  EXPECT_EQ(passing.status, 0) << passing.err;
  EXPECT_THAT(passing.out, HasSubstr("all 4 expectations passed"));
  // The key after the column-less default is shadowed: no row can reach it.
  EXPECT_THAT(passing.out, HasSubstr("not reached by any row: " + Fixture("tests/shadowed.xml") + ":8 key MOUNT=/var\n"));
  EXPECT_THAT(passing.out, HasSubstr("not reached by any row: " + Fixture("tests/shadowed.xml") + ":9 threshold FREE_PCT 15\n"));
  EXPECT_THAT(passing.out, testing::Not(HasSubstr(":3 threshold")));

  std::string junit = testing::TempDir() + "vemcth_junit.xml";
  Result failing = Vemcth("test " + Fixture("tests/passing.test.yaml") + " " + Fixture("tests/failing.test.yaml") +
                          " --junit " + junit);
  EXPECT_EQ(failing.status, 1);
  EXPECT_THAT(failing.out, HasSubstr(Fixture("tests/failing.test.yaml") +
                                     ":9: row 1 DISK_LOW: FREE_PCT expected 15, got 5 (set at line 6)\n"));
  EXPECT_THAT(failing.out, HasSubstr(Fixture("tests/failing.test.yaml") +
                                     ":10: row 1 DISK_LOW: fires expected true, got false\n"));
  EXPECT_THAT(failing.out, HasSubstr("2 of 6 expectations failed"));
  auto suites = JunitElements(junit, "testsuites");
  ASSERT_EQ(suites.size(), 1u);
  EXPECT_EQ(suites[0]["tests"], "3");
  EXPECT_EQ(suites[0]["failures"], "1");  // failed test cases, as each suite counts them
  auto cases = JunitElements(junit, "testcase");
  ASSERT_EQ(cases.size(), 3u);
  EXPECT_EQ(cases[2]["name"], "row 1 DISK_LOW");
  // One failure element per failed case, as JUnit has it: the first in its message, every one in its text.
  auto failures = JunitElements(junit, "failure");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["message"],
            Fixture("tests/failing.test.yaml") + ":9: FREE_PCT expected 15, got 5 (set at line 6) (and 1 more)");
  EXPECT_THAT(Slurp(junit), HasSubstr(Fixture("tests/failing.test.yaml") + ":10: fires expected true, got false"));
}

TEST(VemcthTest, UnusableTestFilesGiveOneLineAndExitTwo) {
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"tests/syntax_error.test.yaml", "syntax_error.test.yaml:3: syntax error: end of map flow not found"},
      {"tests/unknown_situation.test.yaml", "unknown_situation.test.yaml:8: unknown situation CPU_BUSY"},
      {"tests/misspelt_situation.test.yaml",
       "misspelt_situation.test.yaml:8: unknown situation DISK_LOWW; did you mean DISK_LOW?"},
      {"tests/unknown_column.test.yaml", "unknown_column.test.yaml:7: column HOST is not in columns"},
      {"tests/no-such.test.yaml", "no-such.test.yaml: cannot open"},
      {"tests/misspelt_key.test.yaml",
       "misspelt_key.test.yaml:7: unknown key 'expected' in a row; did you mean 'expect'? (known: values, expect)"},
      {"tests/bad_fires.test.yaml", "bad_fires.test.yaml:8: fires: expected true or false, got 'maybe'"},
      {"tests/wrong_type.test.yaml", "wrong_type.test.yaml:8: threshold FREE_PCT: '8.0' is no int, the type of column FREE_PCT"},
      // A key given twice would lose one of the two, with its rows or expectations.
      {"tests/twice.test.yaml", "twice.test.yaml:9: 'DISK_LOW' is given twice here; the YAML reader keeps one of the two"},
      {"tests/rows_twice.test.yaml", "rows_twice.test.yaml:9: 'rows' is given twice here"},
      // What is of the wrong kind is said where it stands, in the file's terms.
      {"tests/situations_list.test.yaml", "situations_list.test.yaml:3: situations must be a map of names to values"},
      {"tests/columns_string.test.yaml", "columns_string.test.yaml:4: columns must be a list of NAME[:int|dec|text]"},
      {"tests/column_type.test.yaml", "column_type.test.yaml:4: column FREE_PCT:INT: INT is no type; the types are int, "
                                      "dec and text; did you mean FREE_PCT:int?"},
      {"tests/column_float.test.yaml",
       "column_float.test.yaml:4: column FREE_PCT:float: float is no type; the types are int, dec and text; did you "
       "mean FREE_PCT:dec?"},
      // A second document would go unread, its failing expectation with it.
      {"tests/two_documents.test.yaml",
       "two_documents.test.yaml:13: a second YAML document; a test file is one document (give each its own file)"},
  };
  std::string junit = testing::TempDir() + "vemcth_junit_unusable.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result r = Vemcth("test " + Fixture("tests/passing.test.yaml") + " " + Fixture(c.file) + " --junit " + junit);
    EXPECT_EQ(r.status, 2);
    // The other file is still reported, and written.
    EXPECT_THAT(r.out, HasSubstr("passing.test.yaml: 2 checks, 4 expectations, 0 failed\n"));
    EXPECT_THAT(r.out, testing::EndsWith("all 4 expectations passed; 1 file unusable\n"));
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    auto errors = JunitElements(junit, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0]["message"], HasSubstr(c.message));
    EXPECT_EQ(JunitElements(junit, "testcase").size(), 3u);
  }
}

TEST(VemcthTest, WhenNoFileCanBeUsedNothingIsSaidToHavePassed) {
  Result r = Vemcth("test " + Fixture("tests/wrong_type.test.yaml"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "no expectation ran; 1 file unusable\n");
}

TEST(VemcthTest, AFileThatExpectsNothingFails) {
  Result r = Vemcth("test " + Fixture("tests/expects_nothing.test.yaml") + " --format json");
  EXPECT_EQ(r.status, 1);
  std::vector<nlohmann::json> lines = JsonLines(r.out);  // the file's object, then the totals
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["expectations"], 0);
  EXPECT_THAT(lines[0]["cases"][0]["failures"][0]["message"].get<std::string>(), HasSubstr("the file expects nothing"));
  EXPECT_EQ(lines[1]["expectations"], 0);
  EXPECT_EQ(lines[1]["failed"], 1);
  EXPECT_EQ(lines[1]["coverage"]["applied"], 2);
  EXPECT_EQ(lines[1]["coverage"]["elements"], 6);
}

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

TEST(VemcthTest, MinimumCoverageFailsARunThatReachesTooLittle) {
  Result low = Vemcth("test " + Fixture("tests/passing.test.yaml") + " --min-coverage 80");
  EXPECT_EQ(low.status, 1);
  EXPECT_THAT(low.out, HasSubstr("coverage: 66.7% of key, default and threshold elements applied (4 of 6), below "
                                 "--min-coverage\n"));
  EXPECT_EQ(Vemcth("test " + Fixture("tests/passing.test.yaml") + " --min-coverage 60").status, 0);
  // A situation of the file that no test names is untested, every element of it;
  // two test files of one threshold file add up.
  std::string dir = testing::TempDir() + "vemcth_coverage_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/two.xml") << "<thresholds>\n<situation name=\"A\"><default><threshold column=\"X\">1"
                                     "</threshold></default></situation>\n<situation name=\"B\"><default><threshold "
                                     "column=\"X\">2</threshold></default></situation>\n</thresholds>\n";
  for (const char* name : {"A", "B"}) {
    std::ofstream(dir + "/" + name + ".test.yaml")
        << "thresholds: two.xml\nsituations: {" << name << ": X < 5}\ncolumns: [X:int]\nrows:\n"
        << "  - values: {X: 0}\n    expect: {" << name << ": {fires: true}}\n";
  }
  Result one = Vemcth("test " + dir + "/A.test.yaml --min-coverage 90");
  EXPECT_EQ(one.status, 1);
  EXPECT_THAT(one.out, HasSubstr("coverage: 50.0% of key, default and threshold elements applied (2 of 4), below "));
  EXPECT_EQ(Vemcth("test " + dir + "/A.test.yaml --min-coverage 50").status, 0);  // exactly at the bar passes
  Result both = Vemcth("test " + dir + "/A.test.yaml " + dir + "/B.test.yaml --min-coverage 100");
  EXPECT_EQ(both.status, 0) << both.out;
  EXPECT_THAT(both.out, HasSubstr("(4 of 4)"));
}

}  // namespace

namespace {

// Runs a shell command line naming the tool as VEMCTH, with its own redirections.
Result Shell(std::string line) {
  for (size_t at; (at = line.find("VEMCTH")) != std::string::npos;) line.replace(at, 6, VEMCTH_TOOL);
  std::string base = testing::TempDir() + "vemcth_shell_" + testing::UnitTest::GetInstance()->current_test_info()->name();
  int status = system(("(" + line + ") 2>" + base + ".err").c_str());
  return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", Slurp(base + ".err")};
}

// A report that did not reach its reader is no success, and running out of
// memory is said, not died of.
TEST(VemcthFaults, WriteFailuresAndOutOfMemoryAreOneLineAndExitTwo) {
  const std::string run = "VEMCTH run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                          " --situation 'DISK_LOW: FREE_PCT < 10'";
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {run + " >/dev/full", "vemcth: cannot write standard output: No space left on device\n"},
      {"VEMCTH check " + Fixture("disks.xml") + " >&-", "vemcth: cannot write standard output: Bad file descriptor\n"},
      {"VEMCTH test " + Fixture("tests/passing.test.yaml") + " --junit /dev/full >/dev/null",
       "vemcth: --junit: /dev/full: is a device, not a regular file\n"},
      {run + " --trace all --log /dev/full >/dev/null", "vemcth: cannot write /dev/full\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result r = Shell(c.line);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message);
  }
  if (kSanitized) return;  // the sanitizers' own reservations need more address space than the limit leaves
  std::string big = testing::TempDir() + "vemcth_200k.xml";
  {
    std::ofstream file(big);
    file << "<sits>";
    for (int i = 0; i < 200000; ++i) file << "<situation name=\"S" << i << "\"><threshold column=\"X\" value=\"1\"/></situation>\n";
    file << "</sits>";
  }
  Result r = Shell("ulimit -v 60000; VEMCTH check " + big + " >/dev/null");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vemcth: out of memory while loading " + big + "\n");
  // Two rows, each with a 30 MB cell in a column of its own, are typed within
  // the limit and checked beyond it: the checking keeps each column's cell
  // storage for the rows after it, the wider cells' too.
  std::string wide = testing::TempDir() + "vemcth_wide_cell.csv";
  {
    std::ofstream file(wide);
    std::string cell(30000000, 'x');
    file << "MOUNT,NOTE,OTHER,FREE_PCT\n/tmp," << cell << ",,5\n/tmp,," << cell << ",5\n";
  }
  r = Shell("ulimit -v 140000; VEMCTH run --thresholds " + Fixture("disks.xml") + " --rows " + wide +
            " --situation 'DISK_LOW: FREE_PCT < 10' --summary >/dev/null");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vemcth: out of memory while checking the rows of " + wide + "\n");
  remove(wide.c_str());
}

// A fleet's rows: `rows` rows of 200 hosts, interleaved.
std::string FleetRows(int rows) {
  std::string path = testing::TempDir() + "vemcth_fleet_" + std::to_string(rows) + ".csv";
  std::ofstream file(path);
  file << "HOST,MOUNT,FREE_PCT\n";
  for (int i = 0; i < rows; ++i) file << "h" << i % 200 << ",/tmp," << i % 30 << "\n";
  return path;
}

// What the system refuses is said with its cause: a file-size limit on the
// spool, a thread that cannot start. And a standard output that cannot be
// written ends the work at its first failed write, not after every row.
TEST(VemcthFaults, WhatTheSystemRefusesEndsTheWorkWithItsCause) {
  const std::string fleet = FleetRows(20000);
  const std::string run = "VEMCTH run --thresholds " + Fixture("disks.xml") + " --situation 'DISK_LOW: FREE_PCT < 10' ";
  Result limited = Shell("ulimit -f 1; " + run + "--rows - --summary < " + fleet + " > /dev/null");
  EXPECT_EQ(limited.status, 2);
  EXPECT_EQ(limited.err, "vemcth: -: cannot keep standard input for its two readings: File too large\n");
  std::string log = testing::TempDir() + "vemcth_flow.log";
  auto entries = [&log] {  // and forgets them, since the log is appended to
    std::ifstream in(log);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find("ConfigurePredicate entry") != std::string::npos;
    remove(log.c_str());
    return count;
  };
  remove(log.c_str());
  Result full = Shell(run + "--rows " + fleet + " --by HOST --format json --trace flow --log " + log + " > /dev/full");
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "vemcth: cannot write standard output: No space left on device\n");
  size_t checked = entries();
  ASSERT_EQ(Shell(run + "--rows " + fleet + " --by HOST --format json --trace flow --log " + log + " > /dev/null").status,
            0);
  size_t all = entries();
  EXPECT_EQ(all, 3 * 20000u);  // every row reaches the root, its key's leaf and the default's
  EXPECT_LT(checked, all / 10);
  if (kSanitized) return;  // the sanitizers' own reservations need more address space than the limit leaves
  // The workers are at most the CPUs the process may run on: on one CPU
  // --jobs 200 starts none; on two, with a thread's stack (the stack limit)
  // as large as the address space leaves room for once, the second cannot
  // start. One malloc arena: the threads reserve no arenas of their own, so
  // the limit is met by a thread's start, not by a started worker's check.
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  }
  const std::string jobs = run + "--rows " + fleet + " --by HOST --jobs 200 --summary > /dev/null";
  const std::string narrow = "ulimit -v 400000; ulimit -s 300000; MALLOC_ARENA_MAX=1 taskset -c ";
  Result one = Shell(narrow + std::to_string(cpus[0]) + " " + jobs);
  EXPECT_EQ(one.status, 0) << one.err;
  if (cpus.size() < 2) return;
  Result two = Shell(narrow + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) + " " + jobs);
  EXPECT_EQ(two.status, 2);
  EXPECT_THAT(two.err, testing::MatchesRegex("vemcth: --jobs 200: cannot start worker [12]: Resource temporarily "
                                             "unavailable\n"));
}

// An error line never grows with its input: past 2,000 characters it is cut, and says so.
TEST(VemcthFaults, ALongErrorIsCutAndSaysSo) {
  Result r = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv") +
                    " --situation 'DISK_LOW: FREE_PCT < 10 AND " + std::string(3000, 'B') + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.size(), std::string("vemcth: ").size() + 2000 + std::string("...\n").size()) << r.err.substr(0, 80);
  EXPECT_THAT(r.err, testing::EndsWith("BBB...\n"));
}

// Rows from standard input are kept in a file that has no name: TMPDIR shows
// nothing while the run reads them, nor once a signal or a closed pipe ended
// it; a closed pipe ends it by SIGPIPE, quietly, as it does any filter.
TEST(VemcthFaults, TheStandardInputSpoolLeavesNothingBehind) {
  std::string dir = testing::TempDir() + "vemcth_spool_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  auto names = [&dir] {
    size_t count = 0;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) count += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
      closedir(d);
    }
    return count;
  };
  std::string rows = Slurp(Fixture("rows/disks.csv"));
  std::string thresholds = Fixture("disks.xml");
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);  // the child keeps only what Start gives it
    setenv("TMPDIR", dir.c_str(), 1);
    pid_t child = Start({"run", "--thresholds", thresholds, "--rows", "-", "--situation", "DISK_LOW: FREE_PCT < 10"},
                        input[0], "/dev/null", -1);
    unsetenv("TMPDIR");
    ASSERT_GE(child, 0);
    close(input[0]);
    ASSERT_EQ(write(input[1], rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    // Standard input stays open, so the run is still spooling: wait until the spool is open.
    std::string fds = "/proc/" + std::to_string(child) + "/fd";
    bool spooling = false;
    for (int wait = 0; wait < 500 && !spooling; ++wait) {
      if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
          char target[4096];
          ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
          spooling = spooling || (n > 0 && std::string(target, static_cast<size_t>(n)).find(dir) == 0);
        }
        closedir(d);
      }
      if (!spooling) usleep(10000);
    }
    EXPECT_TRUE(spooling);
    EXPECT_EQ(names(), 0u);
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(input[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(names(), 0u);
  }
  Result piped = Shell("bash -c 'TMPDIR=" + dir + " VEMCTH run --thresholds " + thresholds + " --rows - --by HOST --situation " +
                       "\"DISK_LOW: FREE_PCT < 10\" < " + FleetRows(200000) + " | head -1 >/dev/null; " +
                       "exit ${PIPESTATUS[0]}'");
  EXPECT_EQ(piped.status, 128 + SIGPIPE);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(names(), 0u);
  rmdir(dir.c_str());
}

}  // namespace

namespace {

// Whether `text` is safe on a terminal: valid UTF-8, no control character
// but line feeds and tabs, none of the C1 range.
std::string Unsafe(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return "control byte at " + std::to_string(i);
    if (c < 0x80) continue;
    int length = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (length == 0 || i + static_cast<size_t>(length) > text.size()) return "not UTF-8 at " + std::to_string(i);
    for (int k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xc0) != 0x80) return "not UTF-8 at " + std::to_string(i);
    }
    if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) return "C1 control at " + std::to_string(i);
    // U+2028 and U+2029, which a log reader or a terminal may take as a line end.
    if (c == 0xe2 && text.compare(i + 1, 1, "\x80") == 0 && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      return "line separator at " + std::to_string(i);
    }
    i += static_cast<size_t>(length) - 1;
  }
  return "";
}

// Line breaks, escape sequences, bells, NUL and bytes that are not UTF-8, in
// a threshold file, in rows and in a test file, through every command and
// every format: none reaches the terminal raw, no line is forged, every JSON
// line parses, and no long token makes a line long but JSON's, which carries
// values whole (the longest here is 5,000 bytes).
TEST(VemcthFaults, NothingFromAnInputReachesTheTerminalRaw) {
  std::string dir = testing::TempDir() + "vemcth_hostile_text/";
  mkdir(dir.c_str(), 0700);
  const std::string forged = "registered: 9 situations: FORGED";
  std::string name = "DISK&#10;" + forged + "&#13;";
  std::ofstream(dir + "names.xml") << "<sits><situation name=\"" << name << "\"/><situation name=\"S\">"
                                   << "<key column=\"MOUNT\" value=\"/t&#10;" << forged
                                   << "\"><threshold column=\"FREE_PCT\" value=\"2\"/></key>"
                                   << "<key column=\"MOUNT\" value=\"" << std::string(3000, 'x') << "\"/></situation>"
                                   << "<situation name=\"" << std::string(5000, 'N') << "\"/></sits>";
  std::ofstream(dir + "raw.xml", std::ios::binary)
      << "<sits><situation name=\"S\">\x1b]0;title\x07\x1b[2J\xff\xfe<bad</situation></sits>";
  std::ofstream(dir + "rows.csv", std::ios::binary) << "MOUNT,FREE_PCT\n\"/t\n" << forged << "\",1\n"
                                                    << std::string("\x1b[2J\x07\xff", 6) << std::string(1, '\0') << ",2\n"
                                                    << std::string(3000, 'x') << ",3\n";
  std::ofstream(dir + "t.test.yaml", std::ios::binary)
      << "thresholds: names.xml\nsituations:\n  S: FREE_PCT < 5\ncolumns: [MOUNT, FREE_PCT:int]\nrows:\n"
      << "  - values: {MOUNT: \"\\e]0;x\\a\\n" << forged << "\", FREE_PCT: 1}\n"
      << "    expect: {S: {fires: false, thresholds: {FREE_PCT: \"\\e[2J\"}}}\n";
  const std::string situation = " --situation 'S: FREE_PCT < 5'";
  std::vector<std::string> commands;
  for (const char* format : {"table", "json"}) {
    std::string f = std::string(" --format ") + format;
    commands.push_back("check " + dir + "names.xml " + dir + "raw.xml" + f);
    commands.push_back("run --thresholds " + dir + "names.xml --rows " + dir + "rows.csv" + situation + f);
    commands.push_back("explain --thresholds " + dir + "names.xml --rows " + dir + "rows.csv --row-number 2" +
                       situation + f);
    commands.push_back("diff " + dir + "names.xml " + dir + "raw.xml --rows " + dir + "rows.csv" + situation + f);
    commands.push_back("test " + dir + "t.test.yaml" + f);
  }
  std::string latin1 = dir + "lat\xe9.xml";  // a file name that is not UTF-8
  std::ofstream(latin1) << "<situation name=\"S\"/>";
  commands.push_back("check '" + latin1 + "' --format json");
  commands.push_back("run --thresholds " + dir + "raw.xml --rows " + dir + "rows.csv" + situation);
  // Line separators and NEL in a file name reach the agent log's entry and the table; in --situation, its echo.
  std::string separated = dir + "ls\u2028ps\u2029nel\u0085.xml";
  std::ofstream(separated) << "<situation name=\"S\"><key";
  commands.push_back("check '" + separated + "'");
  commands.push_back("run --thresholds '" + separated + "' --rows " + dir + "rows.csv" + situation);
  commands.push_back("run --thresholds " + dir + "names.xml --rows " + dir + "rows.csv --situation 'S: FREE_PCT < 5\u2028'");
  commands.push_back("run --thresholds " + dir + "names.xml --rows " + dir + "rows.csv" + situation + " --summary");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    Result r = Vemcth(command);
    EXPECT_NE(r.status, -1);
    EXPECT_EQ(Unsafe(r.out), "");
    EXPECT_EQ(Unsafe(r.err), "");
    std::stringstream lines(r.out + r.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.rfind(forged, 0), 0u) << line;
      bool json = command.find("json") != std::string::npos && !line.empty() && line[0] == '{' && line.back() == '}';
      EXPECT_LE(line.size(), json ? 2500u + 2 * 5000u : 2500u) << line.substr(0, 100);
      if (json) {
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
      }
    }
  }

  // Every sink escapes by its own rules: JUnit from hostile names and values is
  // well-formed XML, and diff's markdown opens no cell, tag or link.
  std::string hostile = dir + "h\x1b<&\xff.test.yaml";
  std::ofstream(hostile, std::ios::binary) << Slurp(dir + "t.test.yaml");
  std::string junit = dir + "junit.xml";
  for (const std::string& file : {hostile, dir + "t.test.yaml", dir + "rows.csv"}) {
    SCOPED_TRACE(file);
    Vemcth("test '" + file + "' --junit " + junit);
    std::string xml = Slurp(junit);
    XML_Parser parser = XML_ParserCreate(nullptr);
    EXPECT_EQ(XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1), XML_STATUS_OK)
        << XML_ErrorString(XML_GetErrorCode(parser)) << " at line " << XML_GetCurrentLineNumber(parser) << ":\n" << xml;
    XML_ParserFree(parser);
  }
  std::ofstream(dir + "old.xml") << "<situation name=\"S\"><default><threshold column=\"FREE_PCT\">8</threshold>"
                                    "</default></situation>";
  std::ofstream(dir + "new.xml") << "<sits><situation name=\"S|&lt;b>\"/><situation name=\"S\"><key "
                                    "column=\"MOUNT\" value=\"/x\"/><default><threshold column=\"FREE_PCT\">3"
                                    "</threshold></default></situation></sits>";
  std::ofstream(dir + "cells.csv") << "MOUNT,FREE_PCT\na|b,5\n<img src=x onerror=alert(1)>,5\n"
                                      "[x](javascript:alert(1)),5\n";
  Result markdown = Vemcth("diff " + dir + "old.xml " + dir + "new.xml --rows " + dir + "cells.csv" + situation +
                           " --format markdown");
  EXPECT_EQ(markdown.status, 1) << markdown.err;
  EXPECT_THAT(markdown.out, testing::Not(HasSubstr("<img")));
  EXPECT_THAT(markdown.out, testing::Not(HasSubstr("<b>")));
  EXPECT_THAT(markdown.out, testing::Not(HasSubstr("x](javascript")));
  size_t rowsSeen = 0;
  std::stringstream lines(markdown.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| ", 0) != 0 || line.find("| row |") == 0) continue;
    ++rowsSeen;
    size_t cells = 0;
    for (size_t i = 0; i < line.size(); ++i) cells += line[i] == '|' && (i == 0 || line[i - 1] != '\\');
    EXPECT_EQ(cells, 6u) << line;  // row, key, old, new, fires: five cells
  }
  EXPECT_EQ(rowsSeen, 3u) << markdown.out;
}

}  // namespace

namespace {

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

}  // namespace

namespace {

// Findings where CI reads them: SARIF for code scanning (one run, every check
// a rule, fingerprints that stay when lines move), GitHub annotations and a
// GitLab code-quality report, with the same exit as the table.
TEST(VemcthCheck, FindingsInTheFormatsCiReads) {
  std::string dir = testing::TempDir() + "vemcth_ci_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string file = dir + "/a,b:c%.xml";  // what a workflow command must escape in a property
  std::string body = Slurp(Fixture("mistakes/twin_key.xml"));
  std::ofstream(file) << body;
  std::string moved = dir + "/moved.xml";
  std::ofstream(moved) << "\n\n" << body;
  Result sarif = Vemcth("check '" + file + "' " + Fixture("mistakes/no_situation.xml") + " --format sarif");
  EXPECT_EQ(sarif.status, 1);
  nlohmann::json doc = nlohmann::json::parse(sarif.out);
  EXPECT_EQ(doc["version"], "2.1.0");
  ASSERT_EQ(doc["runs"].size(), 1u);
  const nlohmann::json& run = doc["runs"][0];
  std::set<std::string> rules;
  for (const auto& rule : run["tool"]["driver"]["rules"]) rules.insert(rule["id"].get<std::string>());
  EXPECT_EQ(rules.size(), Checks().size());
  std::set<std::string> results;
  for (const auto& r : run["results"]) {
    EXPECT_TRUE(rules.count(r["ruleId"].get<std::string>())) << r;
    const nlohmann::json& location = r["locations"][0]["physicalLocation"];
    results.insert(r["ruleId"].get<std::string>() + " " + location["artifactLocation"]["uri"].get<std::string>() + " " +
                   (location.contains("region") ? std::to_string(location["region"]["startLine"].get<int>()) + ":" +
                                                      std::to_string(location["region"]["startColumn"].get<int>())
                                                : "-") +
                   " " + r["level"].get<std::string>());
  }
  EXPECT_EQ(results, (std::set<std::string>{"key/twin " + file + " 3:3 warning",
                                            "file/empty " + Fixture("mistakes/no_situation.xml") + " - warning"}));
  // The same finding two lines lower keeps its fingerprint.
  auto fingerprint = [](const std::string& out) {
    return nlohmann::json::parse(out)["runs"][0]["results"][0]["partialFingerprints"]["vemcthFinding/v1"];
  };
  Result here = Vemcth("check " + dir + "/moved.xml --format sarif");
  std::ofstream(moved) << body;
  EXPECT_EQ(fingerprint(here.out), fingerprint(Vemcth("check " + moved + " --format sarif").out));

  Result github = Vemcth("check '" + file + "' --format github");
  EXPECT_EQ(github.status, 1);
  EXPECT_EQ(github.out, "::warning file=" + dir + "/a%2Cb%3Ac%25.xml,line=3,col=3,title=key/twin::<key> is never "
                        "reached: the <key> at line 2 before it matches the same rows\n");
  Result gitlab = Vemcth("check '" + file + "' " + Fixture("mistakes/twin_key.xml") + " --format gitlab");
  EXPECT_EQ(gitlab.status, 1);
  nlohmann::json issues = nlohmann::json::parse(gitlab.out);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_NE(issues[0]["fingerprint"], issues[1]["fingerprint"]);
  EXPECT_EQ(issues[0]["check_name"], "key/twin");
  EXPECT_EQ(issues[0]["severity"], "minor");
  EXPECT_EQ(issues[0]["location"], nlohmann::json::parse("{\"path\":\"" + file + "\",\"lines\":{\"begin\":3}}"));
}

// A comment right before an element, or as its first child, silences one
// check's finding of it until a day, with a reason; past the day, without a
// reason, naming no check, or silencing nothing, the silence is a finding of
// its own. Compared as the exact set of (line, column, check).
TEST(VemcthCheck, SilencesHoldUntilTheirDayAndSayWhenTheyHoldNothing) {
  Result r = Vemcth("check " + Fixture("mistakes/silences.xml") + " --format json");
  EXPECT_EQ(r.status, 1);
  std::set<std::string> found;
  nlohmann::json report = nlohmann::json::parse(r.out);
  for (const auto& f : report["findings"]) {
    found.insert(std::to_string(f["line"].get<int>()) + ":" + std::to_string(f["column"].get<int>()) + " " +
                 f["check"].get<std::string>());
  }
  EXPECT_EQ(found, (std::set<std::string>{"5:3 silence/expired", "6:3 key/twin", "7:3 silence/unused",
                                          "11:3 silence/malformed", "12:3 silence/malformed"}));
  // Without its silence, line 4's twin is a finding.
  std::string bare = testing::TempDir() + "vemcth_unsilenced.xml";
  std::string xml = Slurp(Fixture("mistakes/silences.xml"));
  xml.replace(xml.find("<!-- vemcth: ignore key/twin until 2999"), std::string("<!--").size(), "<!--x");
  std::ofstream(bare) << xml;
  EXPECT_THAT(Vemcth("check " + bare).out, HasSubstr(":4:3: warning: <key> is never reached"));
}

// Hosts' files each define some of a fleet's situations: a --situation is
// absent, an error, only where no file given defines it.
TEST(VemcthCheck, ASituationIsAbsentOnlyWhereNoFileDefinesIt) {
  std::string dir = testing::TempDir() + "vemcth_fleet_files_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  for (const char* name : {"A", "B"}) {
    std::ofstream(dir + "/" + name + ".xml") << "<situation name=\"" << name
                                             << "\"><default><threshold column=\"X\">1</threshold></default></situation>\n";
  }
  const std::string files = "check " + dir + "/A.xml " + dir + "/B.xml --situation 'A: X < 5' --situation 'B: X < 5'";
  Result both = Vemcth(files + " --format json");
  EXPECT_EQ(both.status, 0) << both.out;
  for (const nlohmann::json& file : JsonLines(both.out)) EXPECT_EQ(file["findings"], nlohmann::json::array());
  Result none = Vemcth(files + " --situation 'NOWHERE: X < 5' --format json");
  EXPECT_EQ(none.status, 1);
  std::vector<std::string> absent;
  for (const nlohmann::json& file : JsonLines(none.out)) {
    for (const nlohmann::json& f : file["findings"]) absent.push_back(f["check"].get<std::string>() + " " + f["message"].get<std::string>().substr(0, 20));
  }
  EXPECT_EQ(absent, (std::vector<std::string>(2, "situation/absent situation \"NOWHERE\" ")));
  // One file alone still lacks what it does not define.
  EXPECT_EQ(Vemcth("check " + dir + "/A.xml --situation 'B: X < 5'").status, 1);
  std::filesystem::remove_all(dir);
}

// A silence's day is a day of the calendar; a silence is called unused only
// where the command could have made its finding.
TEST(VemcthCheck, SilencesNameRealDaysAndAreUnusedOnlyWhereTheirFindingCouldBe) {
  std::string dir = testing::TempDir() + "vemcth_silence_days_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  // The findings but walk/carried of a situation whose lines (from line 2) are `body`, then a default.
  auto findings = [&](const std::string& body, const std::string& options) {
    std::string file = dir + "/f.xml";
    std::ofstream(file) << "<situation name=\"S\">\n" << body
                        << "  <default><threshold column=\"FREE_PCT\">8</threshold></default>\n</situation>\n";
    std::set<std::string> found;
    nlohmann::json report = nlohmann::json::parse(Vemcth("check " + file + " --format json" + options).out);
    for (const auto& f : report["findings"]) {
      if (f["check"] != "walk/carried") found.insert(std::to_string(f["line"].get<int>()) + " " + f["check"].get<std::string>());
    }
    return found;
  };
  struct Day {
    const char* until;
    bool real;
  } days[] = {{"2999-02-28", true}, {"2996-02-29", true}, {"2400-02-29", true}, {"2999-02-29", false},
              {"2100-02-29", false}, {"2999-02-30", false}, {"2999-02-31", false}, {"2999-04-31", false},
              {"2999-06-31", false}, {"2999-12-31", true},  {"2999-13-01", false}, {"2999-01-32", false},
              {"2999-00-10", false}, {"2999-01-00", false}};
  const std::set<std::string> malformed = {"3 silence/malformed", "4 key/twin"};
  for (const Day& d : days) {
    SCOPED_TRACE(d.until);
    std::set<std::string> found = findings(std::string("  <key column=\"MOUNT\" value=\"/a\"/>\n") +
                                               "  <!-- vemcth: ignore key/twin until " + d.until + ": the migration -->\n" +
                                               "  <key column=\"MOUNT\" value=\"/a\"/>\n",
                                           "");
    EXPECT_EQ(found, d.real ? std::set<std::string>() : malformed);
  }
  // A check that needs --situation, or rows: its silence is used or unused only where it could find.
  const std::string leaf = "  <key column=\"MOUNT\" value=\"/a\"><threshold column=\"FREE_PCT\">5</threshold></key>\n";
  const std::set<std::string> unused = {"2 silence/unused"};
  for (const char* id : {"threshold/no-convert", "threshold/not-compared", "key/never-equal", "rows/no-column"}) {
    SCOPED_TRACE(id);
    std::string comment = std::string("  <!-- vemcth: ignore ") + id + " until 2999-12-31: kept -->\n";
    EXPECT_EQ(findings(comment + leaf, ""), std::set<std::string>());
    bool situational = std::string(id) != "rows/no-column";
    EXPECT_EQ(findings(comment + leaf, " --situation 'S: FREE_PCT < 10'"), situational ? unused : std::set<std::string>());
  }
  EXPECT_EQ(findings("  <!-- vemcth: ignore key/pattern until 2999-12-31: kept -->\n" + leaf, ""), unused);
  std::filesystem::remove_all(dir);
}

// run's row findings and diff's alerts that name a place in a file come in
// CI's formats too, with the command's own exit.
TEST(VemcthCheck, RunAndDiffFindingsInTheFormatsCiReads) {
  const std::string file = Fixture("mistakes/no_such_column.xml");
  const std::string rows = " --rows " + Fixture("rows/disks.csv") + " --situation 'DISK_LOW: FREE_PCT < 10'";
  Result run = Vemcth("run --thresholds " + file + rows + " --format github");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "::warning file=" + file + ",line=2,col=3,title=rows/no-column::<key> column MOUNTPOINT is no "
                     "column of " + Fixture("rows/disks.csv") + ", so it matches no row; did you mean MOUNT?\n");
  Result clean = Vemcth("run --thresholds " + Fixture("disks.xml") + rows + " --format gitlab");
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "[]\n");
  Result diff = Vemcth("diff " + Fixture("diff/old.xml") + " " + Fixture("diff/broken.xml") + rows + " --format sarif");
  EXPECT_EQ(diff.status, 2);  // a file that does not parse, as diff's table says
  std::set<std::string> rules;
  nlohmann::json sarif = nlohmann::json::parse(diff.out);
  for (const auto& r : sarif["runs"][0]["results"]) rules.insert(r["ruleId"].get<std::string>());
  EXPECT_EQ(rules, (std::set<std::string>{"file/malformed"}));
}

// The rule that blames a key a row can go through without writing holds per
// compared column: a key that writes FREE_PCT and not FREE_MB lets a row keep
// FREE_MB from the row before. The exact set of findings.
TEST(VemcthCheck, AKeyThatWritesSomeComparedColumnsIsAFinding) {
  Result r = Vemcth("check " + Fixture("mistakes/some_columns.xml") +
                    " --situation 'DISK_LOW: FREE_PCT < 10 AND FREE_MB < 1000' --format json");
  EXPECT_EQ(r.status, 1);
  std::set<std::string> found;
  nlohmann::json report = nlohmann::json::parse(r.out);
  for (const auto& f : report["findings"]) {
    found.insert(std::to_string(f["line"].get<int>()) + ":" + std::to_string(f["column"].get<int>()) + " " +
                 f["check"].get<std::string>() + " " + f["message"].get<std::string>().substr(0, 20));
  }
  EXPECT_EQ(found, (std::set<std::string>{"2:3 walk/carried <key> writes no FREE"}));
}

// A key value is warned about as a pattern only where it reads as one: exact
// process names such as [kworker/0:1], <defunct> and java? are no false
// alarm, a negation such as !root is one. The exact set of lines warned.
TEST(VemcthCheck, KeyValuesAreWarnedAsPatternsOnlyWhereTheyReadAsOne) {
  Result r = Vemcth("check " + Fixture("mistakes/pattern_or_name.xml") + " --format json");
  std::set<int> lines;
  nlohmann::json report = nlohmann::json::parse(r.out);
  for (const auto& f : report["findings"]) {
    if (f["check"] == "key/pattern") lines.insert(f["line"].get<int>());
  }
  EXPECT_EQ(lines, (std::set<int>{2, 6, 7, 8, 9, 10}));  // *, !root, <5, ^/var, [0-9], >= 10
}

// The pre-commit hook the repository offers runs check on the files given,
// with check's exit: a file with findings fails the commit.
TEST(VemcthCheck, ThePreCommitHookChecksTheFilesGiven) {
  YAML::Node hooks = YAML::LoadFile(std::string(VEMCTH_FIXTURES) + "/../../.pre-commit-hooks.yaml");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0]["id"].as<std::string>(), "vemcth-check");
  EXPECT_EQ(hooks[0]["language"].as<std::string>(), "system");
  std::string entry = hooks[0]["entry"].as<std::string>();
  ASSERT_EQ(entry.rfind("vemcth ", 0), 0u);
  entry.replace(0, 6, "VEMCTH");
  EXPECT_EQ(Shell(entry + " " + Fixture("key_and_default.xml") + " >/dev/null").status, 0);
  EXPECT_EQ(Shell(entry + " " + Fixture("key_and_default.xml") + " " + Fixture("mistakes/twin_key.xml") + " >/dev/null")
                .status,
            1);
}

TEST(VemcthCheck, JsonIsOneLinePerFile) {
  Result r = Vemcth("check " + Fixture("one_situation.xml") + " " + Fixture("wrapper.xml") + " --format json");
  std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1]["file"], Fixture("wrapper.xml"));
}

}  // namespace

namespace {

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

}  // namespace

namespace {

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

TEST(VemcthInputs, StandardInputFailOnAndRun) {
  Result check = Shell("VEMCTH check - < " + Fixture("mistakes/twin_key.xml") + " > /dev/null");
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(Shell("VEMCTH check - --fail-on error < " + Fixture("mistakes/twin_key.xml") + " > /dev/null").status, 0);
  EXPECT_EQ(Shell("VEMCTH check - --fail-on error < " + Fixture("mistakes/misspelt_element.xml") + " > /dev/null").status,
            1);
  std::string out = testing::TempDir() + "vemcth_stdin.out";
  Result rows = Shell("VEMCTH run --thresholds " + Fixture("disks.xml") + " --rows - --situation 'DISK_LOW: FREE_PCT < 10' "
                      "--summary < " + Fixture("rows/disks.csv") + " > " + out);
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(Slurp(out), "DISK_LOW fires for 2 of 3 rows (1, 2)\n");
  Result both = Shell("VEMCTH run --thresholds - --rows - --situation 'DISK_LOW: FREE_PCT < 10' < /dev/null");
  EXPECT_EQ(both.status, 2);
  // A --run that selects no check tests nothing, and is no green: the failing checks are row 1's.
  Result picked = Vemcth("test " + Fixture("tests/failing.test.yaml") + " --run 'row 2'");
  EXPECT_EQ(picked.status, 1) << picked.out;
  EXPECT_THAT(picked.out, HasSubstr("no expectation ran"));
  EXPECT_EQ(picked.err, "vemcth: test --run 'row 2' selects no check (checks are named \"row N SITUATION\")\n");
}

}  // namespace

namespace {

// Rows from many agents in one file: with --by each agent's rows are a stream
// of their own, so host b's row never keeps what host a's row wrote; without
// it, a column that names hosts is a warning and the exit is 1.
TEST(VemcthAgents, EachAgentsRowsAreAStreamOfTheirOwn) {
  const std::string args = " --thresholds " + Fixture("agents/tmp_only.xml") + " --rows " +
                           Fixture("agents/interleaved.csv") + " --situation 'DISK_LOW: FREE_PCT < 10'";
  Result mixed = Vemcth("run" + args + " --format json");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_THAT(mixed.err, HasSubstr("has a column HOST but no --by"));
  std::vector<nlohmann::json> lines = JsonLines(mixed.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["fires"], true);  // host b's 15 against host a's 25
  Result apart = Vemcth("run" + args + " --format json --by HOST");
  EXPECT_EQ(apart.status, 0) << apart.err;
  lines = JsonLines(apart.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["fires"], false);  // host b holds its own 10
  EXPECT_EQ(lines[1]["thresholds"]["FREE_PCT"], "10");
  EXPECT_EQ(lines[2]["carried"][0]["from_row"], 1);  // host a's row 3 keeps what host a's row 1 wrote
  Result explained = Vemcth("explain" + args + " --by HOST --row-number 2");
  EXPECT_THAT(explained.out, HasSubstr("FREE_PCT < 10  (the situation's own value)"));  // host a's row 1 is not b's
  Result third = Vemcth("explain" + args + " --by HOST --row-number 3 --format json");
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(nlohmann::json::parse(third.out)["thresholds"]["FREE_PCT"]["carried_from_row"], 1);  // host a's row 1
  Result unknown = Vemcth("run" + args + " --by HOSTS");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, HasSubstr("--by: " + Fixture("agents/interleaved.csv") + " has no column HOSTS; did you mean HOST?"));
}

}  // namespace

namespace {

// Every command that reads rows applies the same agent rule: a column that
// names hosts is a warning only when it names more than one and no agent
// columns are given (in test, per test file), and every row a report shows
// names its agent when there are agent columns.
TEST(VemcthAgents, EveryCommandNamesTheAgentAndWarnsOnlyOfManyHosts) {
  const std::string thresholds = Fixture("agents/tmp_only.xml");
  const std::string situation = " --situation 'DISK_LOW: FREE_PCT < 10'";
  Result one = Vemcth("run --thresholds " + thresholds + " --rows " + Fixture("agents/one_host.csv") + situation);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "");
  Result same = Vemcth("diff " + thresholds + " " + thresholds + " --rows " + Fixture("agents/one_host.csv") + situation);
  EXPECT_EQ(same.status, 0) << same.out << same.err;

  const std::string rows = " --rows " + Fixture("agents/interleaved.csv") + situation + " --by HOST";
  Result run = Vemcth("run --thresholds " + thresholds + rows + " --format json");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> agents;
  for (const nlohmann::json& line : JsonLines(run.out)) agents.push_back(line["agent"]["HOST"]);
  EXPECT_EQ(agents, (std::vector<std::string>{"a", "b", "a"}));
  Result explain = Vemcth("explain --thresholds " + thresholds + rows + " --row-number 2 --format json");
  ASSERT_EQ(explain.status, 0) << explain.err;
  EXPECT_EQ(nlohmann::json::parse(explain.out)["agent"], nlohmann::json::parse(R"({"HOST":"b"})"));
  const std::string changed = Fixture("diff/old.xml");
  for (const char* format : {"json", "table", "markdown"}) {
    SCOPED_TRACE(format);
    Result diff = Vemcth("diff " + thresholds + " " + changed + rows + " --format " + format);
    ASSERT_EQ(diff.status, 1) << diff.err;
    if (std::string(format) == "json") {
      std::vector<std::string> changedAgents;
      for (const nlohmann::json& line : JsonLines(diff.out)) {
        if (line.contains("row")) changedAgents.push_back(line["agent"]["HOST"]);
      }
      EXPECT_THAT(changedAgents, testing::Contains("b"));
    } else {
      EXPECT_THAT(diff.out, HasSubstr("HOST=b"));
    }
  }

  const std::string test = Fixture("agents/interleaved.test.yaml");
  Result mixed = Vemcth("test " + test);
  EXPECT_EQ(mixed.status, 1);
  EXPECT_THAT(mixed.err, HasSubstr("interleaved.test.yaml:5: warning: the test file's columns has a column HOST but "
                                   "no --by"));
  Result apart = Vemcth("test " + test + " " + Fixture("tests/passing.test.yaml") + " --by HOST");
  EXPECT_EQ(apart.status, 0) << apart.out << apart.err;  // the file without HOST is one agent's rows
  EXPECT_EQ(apart.err, "");
  std::string own = testing::TempDir() + "vemcth_own_by.test.yaml";
  std::ofstream(own) << Slurp(test) << "by: [HOST]\n";
  std::ofstream(testing::TempDir() + "tmp_only.xml") << Slurp(thresholds);
  Result declared = Vemcth("test " + own);
  EXPECT_EQ(declared.status, 0) << declared.out << declared.err;

  // The names a fleet's export gives its agents' column, and some that only look like one.
  struct Named {
    const char* column;
    bool agent;
  } names[] = {{"HOST", true},      {"hostname", true}, {"HOST_NAME", true}, {"NodeName", true}, {"AGENT_ID", true},
               {"agentid", true},   {"DB_HOST", true},  {"SERVER", true},    {"INSTANCE_ID", true},
               {"MACHINE_NAME", true}, {"GHOST", false}, {"HOSTILE", false}, {"HOSTS_SEEN", false}, {"_HOST", false}};
  for (const Named& n : names) {
    SCOPED_TRACE(n.column);
    std::string path = testing::TempDir() + "vemcth_agent_named.csv";
    std::ofstream(path) << n.column << ",MOUNT,FREE_PCT\na,/tmp,5\nb,/tmp,6\n";
    Result r = Vemcth("run --thresholds " + thresholds + " --rows " + path + situation + " --summary");
    EXPECT_EQ(r.status, n.agent ? 1 : 0);
    EXPECT_EQ(r.err, n.agent ? "vemcth: warning: " + path + " has a column " + n.column +
                                   " but no --by: the rows are taken as one agent's, and a row keeps thresholds "
                                   "another agent's row wrote (--by " + n.column + " gives each its own)\n"
                             : "");
  }
}

// A recorded test file expects what the rows get today: it passes as
// recorded, whatever its cells hold, per agent with --by, and fails once a
// threshold it covers changes.
TEST(VemcthTest, ARecordedFilePassesNowAndFailsWhenAThresholdChanges) {
  std::string dir = testing::TempDir() + "vemcth_record_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string thresholds = dir + "/sitthres.xml";
  std::ofstream(thresholds) << Slurp(Fixture("agents/tmp_only.xml"));
  std::string rows = dir + "/rows.csv";
  std::ofstream(rows) << "HOST,MOUNT,FREE_PCT\na,/tmp,20\nb,\"x: \"\"y\"\" #z\",15\na,/,15\n";
  std::string recorded = dir + "/recorded.test.yaml";
  Result record = Vemcth("test --record " + recorded + " --thresholds " + thresholds + " --rows " + rows +
                         " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST");
  ASSERT_EQ(record.status, 0) << record.err;
  EXPECT_EQ(record.out, "recorded 3 rows of 1 situation in " + recorded + "\n");
  Result passing = Vemcth("test " + recorded);
  EXPECT_EQ(passing.status, 0) << passing.out << passing.err;
  EXPECT_THAT(passing.out, HasSubstr("all 6 expectations passed"));
  std::string xml = Slurp(thresholds);
  xml.replace(xml.find(">25<"), 4, ">26<");
  std::ofstream(thresholds) << xml;
  Result failing = Vemcth("test " + recorded);
  EXPECT_EQ(failing.status, 1);
  EXPECT_THAT(failing.out, HasSubstr("row 1 DISK_LOW: FREE_PCT expected 25, got 26"));
  EXPECT_THAT(failing.out, HasSubstr("row 3 DISK_LOW: FREE_PCT expected 25, got 26"));  // host a's carried value
}

// What test writes (a recorded test file, JUnit) is written whole or not at
// all: a write past a file-size limit leaves the old file as it was and
// nothing beside it; an output that is one of the run's inputs, or a FIFO,
// is refused before any work.
TEST(VemcthTest, WrittenFilesAreWholeAndNeverAnInput) {
  const char* tmpdir = getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/vemcth_written_XXXXXX";
  std::vector<char> made(pattern.begin(), pattern.end());
  made.push_back('\0');
  ASSERT_NE(mkdtemp(made.data()), nullptr) << pattern;
  const std::string dir = made.data();
  const std::string thresholds = dir + "/sitthres.xml", rows = dir + "/rows.csv", out = dir + "/out.test.yaml";
  std::ofstream(thresholds) << Slurp(Fixture("agents/tmp_only.xml"));
  {
    std::ofstream table(rows);
    table << "HOST,MOUNT,FREE_PCT\n";
    for (int i = 0; i < 3000; ++i) table << "h" << i % 7 << ",/tmp," << i % 40 << "\n";
  }
  std::ofstream(out) << "old\n";
  chmod(out.c_str(), 0640);
  const std::string record = "test --record " + out + " --thresholds " + thresholds + " --rows " + rows +
                             " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST";
  auto entries = [&] {
    std::vector<std::string> names;
    DIR* listing = opendir(dir.c_str());
    for (struct dirent* e; (e = readdir(listing)) != nullptr;) {
      if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)) names.push_back(e->d_name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();
  // 64 KB at most: the recorded file of 3,000 rows is larger.
  Result limited = Shell("ulimit -f 64; VEMCTH " + record + " >/dev/null");
  EXPECT_EQ(limited.status, 2);
  EXPECT_THAT(limited.err, HasSubstr(out + ": cannot write: File too large"));
  EXPECT_EQ(Slurp(out), "old\n");
  EXPECT_EQ(entries(), before);
  Result whole = Vemcth(record);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(Vemcth("test " + out).status, 0);
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // the old file's permissions
  EXPECT_EQ(entries(), before);
  // Outputs that would destroy an input, or never end.
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string xml = Slurp(thresholds), csv = Slurp(rows), yaml = Slurp(out);
  struct Case {
    std::string arguments, message;
  } cases[] = {
      {"test --record " + rows + " --thresholds " + thresholds + " --rows " + rows + " --situation 'DISK_LOW: FREE_PCT < 10'",
       "vemcth: test --record: " + rows + ": is " + rows + ", which this run reads; write to another file\n"},
      {"test --record " + fifo + " --thresholds " + thresholds + " --rows " + rows + " --situation 'DISK_LOW: FREE_PCT < 10'",
       "vemcth: test --record: " + fifo + ": is a FIFO, not a regular file\n"},
      {"test " + out + " --junit " + out, "vemcth: --junit: " + out + ": is " + out + ", which this run reads; write to another file\n"},
      {"test " + out + " --junit " + thresholds,
       "vemcth: --junit: " + thresholds + ": is " + thresholds + ", which this run reads; write to another file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Result r = Vemcth(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, testing::EndsWith(c.message));
  }
  EXPECT_EQ(Slurp(thresholds), xml);
  EXPECT_EQ(Slurp(rows), csv);
  EXPECT_EQ(Slurp(out), yaml);
  std::filesystem::remove_all(dir);
}

// Agents' streams checked by several workers give what one job gives, byte
// for byte, in every format, the threshold file named or on standard input. The hosts are prime to the jobs, so that rows
// dealt in turn would not be agents dealt in turn, and values carry over.
TEST(VemcthAgents, JobsChangeNothingButTheTime) {
  std::string rows = testing::TempDir() + "vemcth_fleet.csv";
  {
    std::ofstream file(rows);
    file << "HOST,MOUNT,FREE_PCT,SAMPLE\n";
    const char* mounts[] = {"/tmp", "/var", "/", "/home"};
    for (int sample = 0; sample < 30; ++sample) {
      for (int host = 0; host < 211; ++host) {
        file << "h" << host << "," << mounts[(sample * 7 + host) % 4] << "," << (sample * 13 + host) % 40 << ","
             << 1798106400 + 300 * ((sample * 11) % 30) << "\n";  // out of time order
      }
    }
  }
  const std::string args = "run --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                           " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 10' --by HOST";
  const std::string piping = "run --thresholds - --rows " + rows +
                             " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 10' --by HOST";
  // With --time every worker reads its rows' times, and the alerts are counted in time order on the main thread.
  for (const char* format : {" --format json", "", " --summary", " --summary --format json --time SAMPLE --item MOUNT",
                             " --time SAMPLE"}) {
    SCOPED_TRACE(format);
    Result one = Vemcth(args + format + " --jobs 1");
    Result four = Vemcth(args + format + " --jobs 4");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(four.status, one.status);
    EXPECT_GT(one.out.size(), 100u);
    EXPECT_EQ(four.out, one.out);
    if (std::string(format) == " --format json") {
      EXPECT_THAT(one.out, HasSubstr("\"carried\":[{"));
    }
    if (std::string(format) == " --time SAMPLE") {  // each situation's pass names its series, the second too
      EXPECT_THAT(one.out, testing::ContainsRegex("DISK_LOW alerts: .*\n  flapping most: HOST=h[0-9]+ [0-9]+ \\("));
      EXPECT_THAT(one.out, testing::ContainsRegex("TMP_ONLY alerts: .*\n  flapping most: HOST=h[0-9]+ [0-9]+ \\("));
    }
    // Standard input is read once, by the main session, and every worker loads those bytes.
    Result piped = Vemcth(piping + format + " --jobs 1 < " + Fixture("disks.xml"));
    Result pipedFour = Vemcth(piping + format + " --jobs 4 < " + Fixture("disks.xml"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(pipedFour.status, 0) << pipedFour.err;
    EXPECT_GT(piped.out.size(), 100u);
    EXPECT_EQ(pipedFour.out, piped.out);
  }
  EXPECT_THAT(Vemcth(args + " --jobs 0").err, HasSubstr("--jobs: a number of jobs, 1 or more, not '0'"));
}

// The typing reading shared out in byte ranges and the rows read in chunks
// by the workers give what one reading gives, whatever the file: records
// that span lines (a range may begin inside quotes), line ends of a
// carriage return alone (records cannot be read apart), times in order but
// across the ranges' ends, and a value the typing refuses far into the file
// (its line counted across the ranges). Each file is past the size from
// which the reading is shared out.
TEST(VemcthAgents, RangesAndChunksReadAsOneReading) {
  struct Shape {
    const char* name;
    const char* end;  // of each line
    bool spanning;    // each NOTE cell holds a line break
    int odd;          // the row whose FREE_PCT is no number; -1 for none
    bool timed;
  };
  const Shape shapes[] = {
      {"plain", "\n", false, -1, true},       {"spanning", "\n", true, -1, false},
      {"carriage", "\r", false, -1, false},   {"crlf_spanning", "\r\n", true, -1, true},
      {"odd_value", "\n", false, 9000, false}, {"odd_spanning", "\n", true, 9000, false},
  };
  const std::string filler(150, 'x');
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string rows = testing::TempDir() + "vemcth_ranges_" + shape.name + ".csv";
    {
      std::ofstream file(rows, std::ios::binary);
      file << "HOST,MOUNT,NOTE,FREE_PCT,SAMPLE" << shape.end;
      for (int i = 0; i < 12000; ++i) {
        file << "h" << i % 97 << "," << (i % 3 == 0 ? "/tmp" : "/var") << ",\"" << filler << (shape.spanning ? "\n" : " ") << i << "\","
             << (i == shape.odd ? std::string("2O") : std::to_string((i * 7) % 40)) << "," << 1798106400 + 60 * (i / 97)
             << shape.end;
      }
    }
    std::string args = "run --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                       " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --format json" +
                       (shape.timed ? " --time SAMPLE" : "");
    Result one = Vemcth(args + " --jobs 1");
    if (shape.odd >= 0) {
      int line = 2 + shape.odd * (shape.spanning ? 2 : 1);  // the header, then a line (or two) a row
      EXPECT_EQ(one.status, 2);
      EXPECT_THAT(one.err, HasSubstr(rows + ":" + std::to_string(line) + ": value '2O' in column FREE_PCT is not a number"));
    } else {
      EXPECT_EQ(one.status, 0) << one.err;
      EXPECT_GT(one.out.size(), 1000000u);
    }
    for (const char* jobs : {" --jobs 3", " --jobs 4"}) {
      Result many = Vemcth(args + jobs);
      EXPECT_EQ(many.status, one.status) << jobs;
      EXPECT_EQ(many.err, one.err) << jobs;
      EXPECT_TRUE(many.out == one.out) << jobs;
    }
  }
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
// --time over a column in file order, one job (its alerts left aside).
TEST(VemcthRun, JobsReadTheRowsOnceInRangesAndSayWhatTwoReadingsSay) {
  struct Shape {
    const char* name;
    const char* header;
    const char* late;  // row 50000's FREE_PCT cell, as written; null: an integer like the others
    std::string (*note)(int);  // row i's NOTE cell, as written
    const char* end;           // of each line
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
             << "," << shape.note(i) << "," << 1700000000 + i << shape.end;
      }
    }
    const std::string args = "run --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                             " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 10' --by HOST"
                             " --summary --format json";
    Result once = Vemcth(args + " --jobs 3");
    Result twice = Vemcth(args + " --time TS");
    EXPECT_EQ(once.status, twice.status);
    EXPECT_EQ(once.err, twice.err);
    if (twice.status == 2) continue;
    EXPECT_EQ(JsonLinesButAlerts(once.out), JsonLinesButAlerts(twice.out));
    EXPECT_GT(JsonLines(once.out).at(0)["fires"].get<size_t>(), 0u);
  }
}

// diff reads its rows once too and says what its two readings say. A diff
// with --time over a column in file order reads them twice and checks them
// in the same order, so its records and refusals are the same and its totals
// the same but for their alerts: compared whole, where the whole file types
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
    Result twice = Vemcth(args + " --time TS");
    EXPECT_EQ(once.status, twice.status);
    EXPECT_EQ(once.err, twice.err);
    if (twice.status == 2) continue;
    EXPECT_EQ(JsonLinesButAlerts(once.out), JsonLinesButAlerts(twice.out));
    EXPECT_GT(JsonLines(once.out).size(), 100u);
  }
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

// An agent is its cells, whatever bytes they hold: (a<US>b, c) and (a, b<US>c)
// are two agents, and neither keeps what the other's row wrote.
TEST(VemcthAgents, AgentsWhoseCellsJoinAlikeAreTwo) {
  std::string rows = testing::TempDir() + "vemcth_joined_agents.csv";
  std::ofstream(rows) << "SITE,HOST,MOUNT,FREE_PCT\na\x1f" "b,c,/tmp,5\na,b\x1f" "c,/home,7\n";
  Result r = Vemcth("run --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                    " --situation 'TMP_ONLY: FREE_PCT < 10' --by SITE,HOST --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["written"].size(), 1u);
  EXPECT_EQ(lines[1]["carried"], nlohmann::json::array());  // the second agent holds the situation's own value
}

// A rows file that changes while it is checked (a row appended to an export
// still being written) is no answer: exit 2 and one line, with one job and many.
TEST(VemcthAgents, RowsThatChangeBetweenTheirReadingsAreRefused) {
  std::string rows = testing::TempDir() + "vemcth_growing.csv";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    {
      std::ofstream file(rows);
      file << "HOST,MOUNT,FREE_PCT\n";
      for (int i = 0; i < 20000; ++i) file << "h" << i % 211 << ",/tmp," << i % 30 << "\n";
    }
    std::string err = testing::TempDir() + "vemcth_growing.err";
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    pid_t child = Start({"run", "--thresholds", Fixture("disks.xml"), "--rows", rows, "--situation",
                         "DISK_LOW: FREE_PCT < 10", "--by", "HOST", "--format", "json", "--jobs", jobs},
                        -1, err, output[1]);
    ASSERT_GE(child, 0);
    close(output[1]);
    // Nobody reads its output yet: the run waits in a write to it, its rows half checked.
    std::string syscall = "/proc/" + std::to_string(child) + "/syscall";
    bool writing = false;
    for (int wait = 0; wait < 1000 && !writing; ++wait) {
      writing = Slurp(syscall).rfind("1 0x1 ", 0) == 0;
      if (!writing) usleep(10000);
    }
    EXPECT_TRUE(writing);
    std::ofstream(rows, std::ios::app) << "h1,/tmp,3\n";
    char buffer[1 << 16];
    while (read(output[0], buffer, sizeof buffer) > 0) {
    }
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(Slurp(err), "vemcth: " + rows + ":20002: changed while it was read\n");  // the row that was not there
  }
}

}  // namespace

namespace {

std::string WriteTemp(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + "vemcth_columns_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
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

// Writes the tallies of the table at `path` beside it, as PATH.t, and returns that name.
std::string Tally(const std::string& path) {
  Result tallied = Vemcth("columns --format tallies --rows " + path);
  EXPECT_EQ(tallied.status, 0) << tallied.err;
  std::ofstream(path + ".t", std::ios::binary) << tallied.out;
  return path + ".t";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Tables tallied apart and merged type as the one table of all their rows:
// the same types (a decimal literal making integers dec), the same refusal
// naming the odd cell in the file and line that hold it, and a header whose
// bytes are not UTF-8 goes through the tallies unchanged.
TEST(VemcthColumns, MergedTalliesTypeAsOneTableOfAllTheRows) {
  const std::string header = "HOST,MOUNT,FREE_PCT,LOAD,T\xb0\n";
  struct Case {
    const char* what;
    std::vector<std::string> parts;  // each a table's rows after the header
    int oddPart;                     // the part whose line the refusal names, or -1
  } cases[] = {
      {"integers in one part, decimals in another", {"h1,/,5,1,0\n", "h2,/var,7.5,2,1\n"}, -1},
      {"an odd value the other part's numbers outweigh", {"h1,/,3,1,0\n", "h2,/,2O,1,0\nh3,/,4,1,0\n"}, 1},
      {"an odd value the first part alone would refuse, text in all",
       {"h1,/,2O,1,0\nh1,/,3,1,0\nh1,/,4,1,0\n", "h2,/,x,1,0\nh2,/,y,1,0\nh2,/,z,1,0\n"}, -1},
      {"a part with no rows", {"", "h\xe9,/tmp,9,0,0\n"}, -1},
  };
  std::string tallies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string all = header;
    tallies.clear();
    std::vector<std::string> paths;
    for (size_t p = 0; p < c.parts.size(); ++p) {
      paths.push_back(WriteTemp("part" + std::to_string(p) + ".csv", header + c.parts[p]));
      all += c.parts[p];
      tallies += " " + Tally(paths.back());
    }
    std::string whole = WriteTemp("all.csv", all);
    for (const char* format : {"table", "json"}) {
      std::string rest = " --by HOST --situation 'D: LOAD > 1.0' --format " + std::string(format);
      Result one = Vemcth("columns --rows " + whole + rest);
      Result merged = Vemcth("columns --merge" + tallies + rest);
      EXPECT_EQ(merged.status, one.status);
      EXPECT_EQ(merged.out, one.out);
      // The odd cell's line in the whole table is its line in its own part: the second part's holds one row.
      std::string expected = c.oddPart < 0 ? one.err : Replaced(one.err, whole + ":3", paths[1] + ":2");
      EXPECT_EQ(merged.err, expected);
    }
  }
  // The last case's tallies: a part with no rows, then one whose header has the byte 0xb0.
  Result json = Vemcth("columns --format json --merge" + tallies);
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<nlohmann::json> lines = JsonLines(json.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["field"], "HOST:text");
  EXPECT_EQ(lines[4]["field"], "T\u00b0:int");  // the byte 0xb0 as the character U+00B0
  EXPECT_EQ(lines[4]["column"], "T\\xb0");      // shown escaped to the operator
  EXPECT_EQ(lines[5]["rows"], 1);
}

// What the reading of one table tells another reader: the first cell whose
// blanks only quotes kept and the first record that spans lines; and tables
// that cannot be typed as one are refused.
TEST(VemcthColumns, TalliesSayWhereAnotherReaderMightReadOtherwise) {
  std::string plain = WriteTemp("plain.csv", "A,B\n 1 , x \n\n2,y\n");
  std::string quoted = WriteTemp("quoted.csv", "A,B\n1,x\n2,\" y\"\n3,\"two\nlines\"\n4,z\n");
  Result a = Vemcth("columns --format tallies --rows " + plain);
  Result b = Vemcth("columns --format tallies --rows " + quoted);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  nlohmann::json ta = nlohmann::json::parse(a.out), tb = nlohmann::json::parse(b.out);
  EXPECT_TRUE(ta["edge_blanks"].is_null());
  EXPECT_TRUE(ta["spanning"].is_null());
  EXPECT_EQ(ta["rows"], 2);
  EXPECT_EQ(tb["edge_blanks"], quoted + ":3");
  EXPECT_EQ(tb["spanning"], quoted + ":4");
  std::string other = WriteTemp("other.csv", "A,C\n1,2\n");
  Tally(plain);
  Tally(other);
  std::string garbled = WriteTemp("garbled.t", "{\"source\":\"x\"}\n");
  struct Refusal {
    std::string arguments, error;
  } refusals[] = {
      {"--merge " + plain + ".t " + other + ".t",
       "vemcth: " + other + ": its header is not that of " + plain + "; the tables typed as one must have one\n"},
      {"--merge " + garbled, "vemcth: " + garbled + ":1: not the tallies vemcth columns --format tallies writes\n"},
      {"--merge " + plain + ".t --by NOPE", "vemcth: --by: " + plain + " has no column NOPE\n"},
      {"", "vemcth: columns: give --rows FILE or --merge TALLIES...\n"},
  };
  for (const Refusal& r : refusals) {
    Result refused = Vemcth("columns " + r.arguments);
    EXPECT_EQ(refused.status, 2) << r.arguments;
    EXPECT_EQ(refused.err, r.error);
    EXPECT_EQ(refused.out, "");
  }
}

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

namespace {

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

}  // namespace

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
  EXPECT_EQ(alerts["in_alert_seconds"]["median"], 300);  // the lower middle of 0, 300, 1200, 1500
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
  EXPECT_THAT(text.out, testing::EndsWith("\n  flapping most: none (no series alerted more than once)\n"));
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
      "changing":[{"series":"HOST=h1 MOUNT=/tmp","old":1,"new":3,"row":20}]})"));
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

namespace {

// JSON carries a cell's bytes as JSON escapes them, never as a table shows
// them: run's and explain's agent, diff's agent and key, a situation's name.
// Annotations escape only what a workflow command needs.
TEST(VemcthFaults, JsonAndAnnotationsCarryValuesAsTheyAre) {
  const std::string escape = "/tmp\x1b[31m", backslash = "C:\\tmp", blank = " /srv";
  const std::string rows = WriteTemp("raw_cells.csv", "HOST,MOUNT,FREE_PCT\n\"" + escape + "\",\"" + backslash +
                                                          "\",5\nh2,\"" + blank + "\",50\n");
  const std::string old = Fixture("disks.xml");
  const std::string now = WriteTemp("raw_new.xml", "<situation name=\"DISK_LOW\"><default><threshold "
                                                   "column=\"FREE_PCT\">60</threshold></default></situation>\n");
  const std::string common = " --rows " + rows + " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --format json";
  std::vector<std::string> agents, keys;
  for (const nlohmann::json& line : JsonLines(Vemcth("run --thresholds " + old + common).out)) {
    agents.push_back(line["agent"]["HOST"]);
  }
  for (const nlohmann::json& line : JsonLines(Vemcth("diff " + old + " " + now + common).out)) {
    if (!line.contains("key")) continue;
    agents.push_back(line["agent"]["HOST"]);
    keys.push_back(line["key"]["MOUNT"]);
  }
  nlohmann::json explained =
      nlohmann::json::parse(Vemcth("explain --thresholds " + old + common + " --row-number 1").out);
  agents.push_back(explained["agent"]["HOST"]);
  EXPECT_EQ(agents, (std::vector<std::string>{escape, "h2", escape, "h2", escape}));
  EXPECT_EQ(keys, (std::vector<std::string>{backslash, blank}));
  // Line separators and C1 controls are escaped by JSON itself, so the
  // output's terminal safety finds nothing left to change in it.
  const std::string separated = "a\u2028b\u2029c\u0085d";
  const std::string more = WriteTemp("raw_separated.csv", "HOST,MOUNT,FREE_PCT\n" + separated + ",/,5\n");
  Result run = Vemcth("run --thresholds " + old + " --rows " + more + " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --format json");
  EXPECT_THAT(run.out, HasSubstr("\"HOST\":\"a\\u2028b\\u2029c\\u0085d\""));
  EXPECT_EQ(JsonLines(run.out).at(0)["agent"]["HOST"], separated);
  // A threshold file's path with a backslash, as a row finding names it.
  std::string dir = testing::TempDir() + "raw\\dir";
  mkdir(dir.c_str(), 0700);
  std::string file = dir + "/t.xml";
  std::ofstream(file) << "<situation name=\"DISK_LOW\"><key column=\"MOUNTX\" value=\"/\"/>"
                         "<default><threshold column=\"FREE_PCT\">5</threshold></default></situation>\n";
  Result github = Vemcth("run --thresholds '" + file + "' --rows " + rows + " --situation 'DISK_LOW: FREE_PCT < 10' --format github");
  EXPECT_EQ(github.status, 1);
  EXPECT_THAT(github.out, StartsWith("::warning file=" + dir + "/t.xml,line=1,"));
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The silences of a file hold the row findings of every command that makes
// them, as they hold check's; a silence of them that expired or holds
// nothing is said by those commands, and the file's other silences are
// check's to judge. The exact set of (line, check) each command says.
TEST(VemcthCheck, SilencesHoldRowFindingsInEveryCommand) {
  const std::string rows = WriteTemp("silenced_rows.csv", "MOUNT,FREE_PCT\n/,5\n/tmp,50\n");
  auto file = [](const std::string& name, const std::string& until) {
    return WriteTemp(name, "<situation name=\"DISK_LOW\">\n"
                           "  <!-- vemcth: ignore rows/no-column until " + until + ": no ROLE here -->\n"
                           "  <key column=\"ROLE\" value=\"backup\"><threshold column=\"FREE_PCT\">2</threshold></key>\n"
                           "  <!-- vemcth: ignore key/twin until 2020-01-01: check's to judge -->\n"
                           "  <default><threshold column=\"FREE_PCT\">8</threshold></default>\n</situation>\n");
  };
  const std::string held = file("silenced_held.xml", "2999-12-31"), expired = file("silenced_expired.xml", "2020-01-01");
  const std::string situation = " --situation 'DISK_LOW: FREE_PCT < 10'";
  auto said = [](const std::string& err) {
    std::set<std::string> found;
    std::smatch m;
    std::stringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_search(line, m, std::regex(":([0-9]+):[0-9]+: warning: .*\\[([a-z/-]+)\\]$"))) {
        found.insert(m[1].str() + " " + m[2].str());
      }
    }
    return found;
  };
  const std::set<std::string> none, shownAgain = {"2 silence/expired", "3 rows/no-column"};
  for (const std::string& command : {std::string("run --summary --thresholds "), std::string("explain --row-number 1 --thresholds ")}) {
    SCOPED_TRACE(command);
    Result quiet = Vemcth(command + held + " --rows " + rows + situation);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(said(quiet.err), none);
    Result due = Vemcth(command + expired + " --rows " + rows + situation);
    EXPECT_EQ(due.status, 1);
    EXPECT_EQ(said(due.err), shownAgain);
  }
  Result diff = Vemcth("diff " + held + " " + expired + " --rows " + rows + situation);
  EXPECT_EQ(diff.status, 1);
  EXPECT_THAT(diff.out, HasSubstr("silenced_expired.xml:3:3: warning: <key> column ROLE is no column"));
  EXPECT_THAT(diff.out, Not(HasSubstr("silenced_held.xml:3:3")));
  // Rows that have the column: the finding cannot be, and its silence holds nothing.
  const std::string roles = WriteTemp("silenced_roles.csv", "MOUNT,ROLE,FREE_PCT\n/,db,5\n");
  EXPECT_EQ(said(Vemcth("run --summary --thresholds " + held + " --rows " + roles + situation).err),
            (std::set<std::string>{"2 silence/unused"}));
}

}  // namespace
