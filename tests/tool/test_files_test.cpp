// The vemcth tool, test: threshold-file tests in YAML, JUnit, coverage and --record.
#include <dirent.h>
#include <expat.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "tool/tool_support.h"

namespace {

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

}  // namespace
