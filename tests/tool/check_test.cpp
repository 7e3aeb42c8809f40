// The vemcth tool, check: what the module reads of a file and every finding, silences, and the CI formats.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/shown.h"
#include "findings/checks.h"
#include "gmock/gmock.h"
#include "input/rows.h"
#include "nlohmann/json.hpp"
#include "support/loader_fixture.h"
#include "tool/tool_support.h"
#include "yaml-cpp/yaml.h"

namespace {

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
      {"no_column.xml", 1, 3, 14, "threshold/no-column",
       "<threshold> has no column: it sets no column any situation compares, so it fails at every row"},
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

// Findings where CI reads them: SARIF for code scanning (one run, every check
// a rule, fingerprints that stay when lines move), GitHub annotations and a
// GitLab code-quality report, with the same exit as the table.
TEST(VemcthCheck, FindingsInTheFormatsCiReads) {
  // A repository (a work tree: a folder holding .git) with a threshold file
  // in a folder whose name has a blank, and a name with what a URI and a
  // workflow command's property must escape.
  std::string dir = testing::TempDir() + "vemcth_ci_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/repo/.git");
  std::filesystem::create_directories(dir + "/repo/Site Configs");
  const std::string root = std::filesystem::canonical(dir + "/repo").string();
  const std::string name = "a,b:c%#.xml";
  const std::string file = dir + "/repo/Site Configs/" + name;
  std::string body = Slurp(Fixture("mistakes/twin_key.xml"));
  std::ofstream(file) << body;
  const std::string empty = dir + "/repo/empty.xml";
  std::ofstream(empty) << Slurp(Fixture("mistakes/no_situation.xml"));
  const std::string moved = dir + "/repo/moved.xml";
  std::ofstream(moved) << "\n\n" << body;
  Result sarif = Vemcth("check '" + file + "' " + empty + " --format sarif");
  EXPECT_EQ(sarif.status, 1);
  nlohmann::json doc = nlohmann::json::parse(sarif.out);
  EXPECT_EQ(doc["version"], "2.1.0");
  ASSERT_EQ(doc["runs"].size(), 1u);
  const nlohmann::json& run = doc["runs"][0];
  std::set<std::string> rules;
  for (const auto& rule : run["tool"]["driver"]["rules"]) rules.insert(rule["id"].get<std::string>());
  EXPECT_EQ(rules.size(), Checks().size());
  EXPECT_EQ(run["automationDetails"]["id"], "vemcth/check/");
  EXPECT_EQ(run["originalUriBaseIds"], nlohmann::json::parse("{\"SRCROOT\":{\"uri\":\"file://" + root + "/\"}}"));
  std::set<std::string> results;
  for (const auto& r : run["results"]) {
    EXPECT_TRUE(rules.count(r["ruleId"].get<std::string>())) << r;
    const nlohmann::json& location = r["locations"][0]["physicalLocation"];
    const nlohmann::json& region = location["region"];
    results.insert(r["ruleId"].get<std::string>() + " " + location["artifactLocation"]["uri"].get<std::string>() + " " +
                   location["artifactLocation"]["uriBaseId"].get<std::string>() + " " +
                   std::to_string(region["startLine"].get<int>()) + ":" +
                   (region.contains("startColumn") ? std::to_string(region["startColumn"].get<int>()) : "-") + " " +
                   r["level"].get<std::string>());
  }
  // Relative to the work tree and percent-encoded; a finding of the file as a whole at its first line.
  EXPECT_EQ(results, (std::set<std::string>{"key/twin Site%20Configs/a%2Cb%3Ac%25%23.xml SRCROOT 3:3 warning",
                                            "file/empty empty.xml SRCROOT 1:- warning"}));
  // The same finding two lines lower, or named by another path, keeps its fingerprints.
  auto fingerprint = [](const std::string& out) {
    return nlohmann::json::parse(out)["runs"][0]["results"][0]["partialFingerprints"];
  };
  Result here = Vemcth("check " + moved + " --format sarif");
  std::ofstream(moved) << body;
  nlohmann::json prints = fingerprint(here.out);
  EXPECT_EQ(prints, fingerprint(Vemcth("check " + moved + " --format sarif").out));
  EXPECT_EQ(prints, fingerprint(Vemcth("check " + dir + "/repo/Site\\ Configs/../moved.xml --format sarif").out));
  EXPECT_EQ(prints["primaryLocationLineHash"], prints["vemcthFinding/v1"].get<std::string>() + ":1");
  // --base and --category name them otherwise.
  nlohmann::json based = nlohmann::json::parse(
      Vemcth("check '" + file + "' --format sarif --category nightly --base '" + dir + "/repo/Site Configs'").out);
  EXPECT_EQ(based["runs"][0]["automationDetails"]["id"], "nightly");
  EXPECT_EQ(based["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            "a%2Cb%3Ac%25%23.xml");

  Result github = Vemcth("check '" + file + "' --format github");
  EXPECT_EQ(github.status, 1);
  EXPECT_EQ(github.out, "::warning file=Site Configs/a%2Cb%3Ac%25#.xml,line=3,col=3,title=key/twin::<key> is never "
                        "reached: the <key> at line 2 before it matches the same rows\n");
  Result gitlab = Vemcth("check '" + file + "' " + moved + " --format gitlab");
  EXPECT_EQ(gitlab.status, 1);
  nlohmann::json issues = nlohmann::json::parse(gitlab.out);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_NE(issues[0]["fingerprint"], issues[1]["fingerprint"]);
  EXPECT_EQ(issues[0]["check_name"], "key/twin");
  EXPECT_EQ(issues[0]["severity"], "minor");
  EXPECT_EQ(issues[0]["location"], nlohmann::json::parse("{\"path\":\"Site Configs/" + name + "\",\"lines\":{\"begin\":3}}"));
  // A file under no work tree is named by its absolute path.
  const std::string outside = dir + "/outside.xml";
  std::ofstream(outside) << body;
  EXPECT_THAT(Vemcth("check " + outside + " --format github").out,
              StartsWith("::warning file=" + std::filesystem::canonical(outside).string() + ",line=3,"));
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
  Result run = Vemcth("run --thresholds " + file + rows + " --format github --base " + Fixture(""));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "::warning file=mistakes/no_such_column.xml,line=2,col=3,title=rows/no-column::<key> column "
                     "MOUNTPOINT is no column of " + Fixture("rows/disks.csv") + ", so it matches no row; did you "
                     "mean MOUNT?\n");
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

namespace {

// check has no rows: where only an integer of --situation types a column,
// a decimal threshold's error says that rows of decimals would convert it,
// and run over such rows shows that they do.
TEST(VemcthCheck, AColumnTypedByAnIntegerLiteralSaysTheTypeIsGuessed) {
  const std::string file = WriteTemp("guessed.xml", "<situation name=\"NET_ERR\"><default><threshold column=\"ERR_RATE\">"
                                                    "0.5</threshold></default></situation>\n");
  const std::string situation = " --situation 'NET_ERR: ERR_RATE > 1'";
  auto message = [&](const std::string& options) {
    nlohmann::json report = nlohmann::json::parse(Vemcth("check " + file + " --format json" + options).out);
    return report["findings"].size() == 1 ? report["findings"][0]["message"].get<std::string>() : report.dump();
  };
  EXPECT_EQ(message(situation), "threshold \"0.5\" does not convert to ERR_RATE (int, as the integer --situation "
                                "compares it with types it; rows of decimals would type it dec, and the threshold "
                                "would convert); it fails at every row of integers");
  // Text is no number whatever the rows: no guess to speak of.
  const std::string text = WriteTemp("guessed_text.xml", "<situation name=\"NET_ERR\"><default><threshold column=\"ERR_RATE\">"
                                                         "high</threshold></default></situation>\n");
  nlohmann::json report = nlohmann::json::parse(Vemcth("check " + text + " --format json" + situation).out);
  EXPECT_EQ(report["findings"][0]["message"], "threshold \"high\" does not convert to ERR_RATE (int); it fails at every row");
  Result run = Vemcth("run --thresholds " + file + " --rows " + WriteTemp("guessed.csv", "ERR_RATE\n0.2\n0.7\n") +
                      situation + " --summary");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "NET_ERR fires for 1 of 2 rows (2)\n");
}

}  // namespace

namespace {

// A baseline accepts the findings it recorded, where lines above them move
// too, and no others: a new finding fails the check, and an entry that
// matches no finding any more is said.
TEST(VemcthCheck, ABaselineAcceptsTheFindingsItRecordedAndNoOthers) {
  std::string dir = testing::TempDir() + "vemcth_baseline_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/.git");
  const std::string twin = Slurp(Fixture("mistakes/twin_key.xml")), file = dir + "/sitthres.xml";
  const std::string baseline = dir + "/baseline.json";
  std::ofstream(file) << twin;
  Result written = Vemcth("check " + file + " --write-baseline " + baseline);
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.err, "vemcth: recorded 1 finding in " + baseline + "\n");
  nlohmann::json recorded = nlohmann::json::parse(Slurp(baseline));
  EXPECT_EQ(recorded["findings"][0]["file"], "sitthres.xml");
  EXPECT_EQ(recorded["findings"][0]["check"], "key/twin");
  // Two lines added above: the finding moves, and the baseline still holds it.
  std::ofstream(file) << "\n\n" << twin;
  Result held = Vemcth("check " + file + " --baseline " + baseline);
  EXPECT_EQ(held.status, 0) << held.out;
  EXPECT_THAT(held.out, HasSubstr("checked 1 file: 0 errors, 0 warnings, 0 silenced, 1 in the baseline\n"));
  EXPECT_EQ(held.err, "");
  EXPECT_EQ(Vemcth("check " + file + " --baseline " + baseline + " --format github").out, "");
  // A second twin is new; the first is still held.
  std::string more = twin;
  more.insert(more.find("  <default>"), more.substr(more.find("  <key"), more.find('\n', more.find("  <key")) - more.find("  <key") + 1));
  std::ofstream(file) << more;
  nlohmann::json report = nlohmann::json::parse(Vemcth("check " + file + " --baseline " + baseline + " --format json").out);
  std::set<std::string> found;
  for (const auto& f : report["findings"]) found.insert(std::to_string(f["line"].get<int>()) + " " + f["check"].get<std::string>());
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(Vemcth("check " + file + " --baseline " + baseline).status, 1);
  // Mended: the entry is stale, and said.
  std::ofstream(file) << "<situation name=\"S\"><default><threshold column=\"FREE_PCT\">5</threshold></default></situation>\n";
  Result mended = Vemcth("check " + file + " --baseline " + baseline);
  EXPECT_EQ(mended.status, 0);
  EXPECT_EQ(mended.err, "vemcth: " + baseline + ": 1 entry matches no finding any more (key/twin in sitthres.xml): "
                        "--write-baseline records the findings as they are now\n");
  // What a baseline says of its entries is input, shown as every input is:
  // a control character escaped, and a backslash too, so that the text \x1b
  // is not taken for an escape.
  const std::string odd = dir + "/odd.json";
  std::ofstream(odd) << "{\"vemcth_baseline\": 1, \"findings\": [{\"check\": \"key/\\\\x1b\", \"file\": "
                        "\"a\\u0007.xml\", \"fingerprint\": \"x\"}]}";
  EXPECT_THAT(Vemcth("check " + file + " --baseline " + odd).err, HasSubstr("(key/\\\\x1b in a\\x07.xml)"));
  // A baseline is never written over a file the check reads.
  const std::string before = Slurp(file);
  Result over = Vemcth("check " + file + " --write-baseline " + file);
  EXPECT_EQ(over.status, 2);
  EXPECT_THAT(over.err, StartsWith("vemcth: --write-baseline: "));
  EXPECT_EQ(Slurp(file), before);
  // What is no baseline is refused.
  Result wrong = Vemcth("check " + file + " --baseline " + file);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "vemcth: --baseline: " + file + ": not a baseline vemcth check --write-baseline writes\n");
  // Nor is what cannot be read: it is said why, and a FIFO is not waited on.
  const std::string fifo = Fifo();
  const std::pair<std::string, std::string> unreadable[] = {
      {dir + "/none.json", dir + "/none.json: cannot open: No such file or directory"},
      {fifo, fifo + ": cannot open: is a FIFO, not a regular file"},
      {dir, dir + ": cannot open: is a directory"},
  };
  for (const auto& [path, why] : unreadable) {
    Result refused = Vemcth("check " + file + " --baseline " + path);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "vemcth: --baseline: " + why + "\n");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A byte-order mark is no column: a finding on the first line of a file
// that starts with one, UTF-8 or UTF-16, stands where it does without it.
TEST(VemcthCheck, AByteOrderMarkMovesNoColumn) {
  const std::string body = "<situation name=\"S\"><key column=\"MOUNT\" value=\"/a\"/><key column=\"MOUNT\" "
                           "value=\"/a\"/><default><threshold column=\"X\">1</threshold></default></situation>\n";
  const std::string utf16 = [&] {
    std::string bytes = "\xff\xfe";
    for (char c : body) bytes += std::string(1, c) + '\0';
    return bytes;
  }();
  auto places = [](const std::string& file) {
    std::string out = Vemcth("check " + file + " --format github").out;
    std::vector<std::string> found;
    std::smatch m;
    for (std::string rest = out; std::regex_search(rest, m, std::regex("line=([0-9]+),col=([0-9]+)")); rest = m.suffix()) {
      found.push_back(m[1].str() + ":" + m[2].str());
    }
    return found;
  };
  std::vector<std::string> plain = places(WriteTemp("plain.xml", body));
  EXPECT_EQ(plain, (std::vector<std::string>{"1:21", "1:53", "1:53"}));
  EXPECT_EQ(places(WriteTemp("bom8.xml", "\xef\xbb\xbf" + body)), plain);
  EXPECT_EQ(places(WriteTemp("bom16.xml", utf16)), plain);
}

}  // namespace

namespace {

// A column the condition compares twice takes the one value a threshold
// writes in both comparisons: said at each threshold of it, and only there,
// and run shows the condition so.
TEST(VemcthCheck, AThresholdOfAColumnComparedTwiceIsSaid) {
  const std::string file = WriteTemp("twice.xml", "<situation name=\"CPU\">\n"
                                                  "  <key column=\"HOST\" value=\"db\"><threshold column=\"LOAD\">4</threshold></key>\n"
                                                  "  <default><threshold column=\"CPU_PCT\">70</threshold></default>\n"
                                                  "</situation>\n");
  nlohmann::json report = nlohmann::json::parse(
      Vemcth("check " + file + " --situation 'CPU: CPU_PCT > 50 AND cpu_pct < 90 AND LOAD > 2' --format json").out);
  std::set<std::string> found;
  for (const auto& f : report["findings"]) {
    found.insert(std::to_string(f["line"].get<int>()) + " " + f["check"].get<std::string>() + " " +
                 f["message"].get<std::string>());
  }
  // The key writes no CPU_PCT and the default no LOAD: each said once, however the condition spells the column.
  EXPECT_EQ(found, (std::set<std::string>{"3 threshold/compared-twice situation CPU compares CPU_PCT 2 times, and this "
                                          "threshold is written into each: its condition becomes CPU_PCT > 70 AND "
                                          "cpu_pct < 70",
                                          "2 walk/carried <key> writes no CPU_PCT for the rows it takes: such a row "
                                          "keeps CPU_PCT from the row before it, though other thresholds are written",
                                          "3 walk/carried <default> writes no LOAD for the rows it takes: such a row "
                                          "keeps LOAD from the row before it, though other thresholds are written"}));
  Result run = Vemcth("run --thresholds " + file + " --rows " + WriteTemp("twice.csv", "HOST,CPU_PCT,LOAD\nweb,60,1\n") +
                      " --situation 'CPU: CPU_PCT > 50 AND cpu_pct < 90 AND LOAD > 2'");
  EXPECT_THAT(run.out, HasSubstr("CPU_PCT > 70 AND cpu_pct < 70"));
}

}  // namespace

namespace {

// The day as silences give theirs, `days` from today.
std::string Day(int days) {
  time_t at = time(nullptr) + days * 86400;
  struct tm parts;
  localtime_r(&at, &parts);
  char day[16];
  strftime(day, sizeof day, "%Y-%m-%d", &parts);
  return day;
}

// A silence holds through its last day and for its own check and element
// only; past its day its finding is shown again; a day that is none, a
// missing reason, a silence after a child or at a parent's end hold nothing;
// an ordinary comment that mentions vemcth is no silence. The exact set.
TEST(VemcthCheck, SilencesHoldForTheirDayCheckAndElementOnly) {
  const std::string file = WriteTemp("silence_cases.xml",
      "<situation name=\"S\">\n"                                                                         // 1
      "  <key column=\"MOUNT\" value=\"/a\"><threshold column=\"FREE_PCT\">1</threshold></key>\n"       // 2
      "  <!-- vemcth: ignore key/twin until " + Day(0) + ": held through its last day -->\n"            // 3
      "  <key column=\"MOUNT\" value=\"/a\"><threshold column=\"FREE_PCT\">2</threshold></key>\n"       // 4
      "  <!-- vemcth: ignore key/twin until " + Day(-1) + ": due -->\n"                                 // 5
      "  <key column=\"MOUNT\" value=\"/a\"><threshold column=\"FREE_PCT\">3</threshold></key>\n"       // 6
      "  <!-- vemcth: ignore key/pattern until 2999-01-01: the wrong check -->\n"                       // 7
      "  <key column=\"MOUNT\" value=\"/a\"><threshold column=\"FREE_PCT\">4</threshold></key>\n"       // 8
      "  <!-- vemcth: ignore key/twin until 2026-01-32: no such day -->\n"                              // 9
      "  <!-- vemcth: ignore key/twin until 2999-01-01 -->\n"                                           // 10
      "  <key column=\"MOUNT\" value=\"/a\"><threshold column=\"FREE_PCT\">5</threshold></key>\n"       // 11
      "  <key column=\"MOUNT\" value=\"/b\"><threshold column=\"FREE_PCT\">6</threshold></key>\n"       // 12
      "  <key column=\"MOUNT\" value=\"/b\">\n"                                                         // 13
      "    <threshold column=\"FREE_PCT\">7</threshold>\n"                                              // 14
      "    <!-- vemcth: ignore key/twin until 2999-01-01: after a child, for its parent -->\n"          // 15
      "  </key>\n"                                                                                      // 16
      "  <!-- see vemcth: the docs, an ordinary comment -->\n"                                          // 17
      "  <default><threshold column=\"FREE_PCT\">8</threshold></default>\n"                             // 18
      "</situation>\n");
  nlohmann::json report = nlohmann::json::parse(Vemcth("check " + file + " --format json").out);
  std::set<std::string> found;
  std::string expired;
  for (const auto& f : report["findings"]) {
    found.insert(std::to_string(f["line"].get<int>()) + " " + f["check"].get<std::string>());
    if (f["check"] == "silence/expired") expired = f["message"];
  }
  EXPECT_EQ(found, (std::set<std::string>{"5 silence/expired", "6 key/twin", "7 silence/unused", "8 key/twin",
                                          "9 silence/malformed", "10 silence/malformed", "11 key/twin",
                                          "13 key/twin", "15 silence/unused"}));
  EXPECT_EQ(expired, "the silence of key/twin ended on " + Day(-1) + ", and its finding is shown again");
  EXPECT_EQ(report["findings"].size(), found.size());
}

}  // namespace

namespace {

// Findings alike stay apart in CI's formats: two of one check on identical
// lines get fingerprints of their own; a finding of the file as a whole is
// placed at no line in an annotation and at line 1 in GitLab.
TEST(VemcthCheck, CiFindingsAlikeStayApartAndTheFileAsAWholeHasNoColumn) {
  const std::string key = "  <key column=\"MOUNT\" value=\"/a\"><threshold column=\"FREE_PCT\">1</threshold></key>\n";
  const std::string file = WriteTemp("alike.xml", "<situation name=\"S\">\n" + key + key + key +
                                                  "  <default><threshold column=\"FREE_PCT\">8</threshold></default>\n</situation>\n");
  nlohmann::json issues = nlohmann::json::parse(Vemcth("check " + file + " --format gitlab").out);
  std::set<std::string> prints;
  size_t twins = 0;
  for (const auto& issue : issues) {
    if (issue["check_name"] != "key/twin") continue;
    ++twins;
    prints.insert(issue["fingerprint"].get<std::string>());
  }
  EXPECT_EQ(twins, 2u);
  EXPECT_EQ(prints.size(), 2u);
  const std::string empty = WriteTemp("nothing.xml", "<thresholds/>\n");
  EXPECT_EQ(Vemcth("check " + empty + " --format github --base " + testing::TempDir()).out,
            "::warning file=" + empty.substr(testing::TempDir().size()) +
                ",title=file/empty::the file defines no situation: the agent wraps no predicate\n");
  nlohmann::json whole = nlohmann::json::parse(Vemcth("check " + empty + " --format gitlab").out);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0]["location"]["lines"]["begin"], 1);
}

}  // namespace
