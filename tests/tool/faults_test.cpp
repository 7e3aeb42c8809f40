// The vemcth tool, faults: hostile text, failed writes, signals, memory and limits, bad input.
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
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "input/rows.h"
#include "nlohmann/json.hpp"
#include "support/sanitized.h"
#include "tool/tool_support.h"

namespace {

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
      // What the operator typed is shown as every input is, never raw: a control character escaped, and a
      // backslash too, so that the text \x1b is not taken for an escape.
      {"run" + thresholds + rows + " --format \"$(printf 'x\\033[31m')\"", "vemcth: --format: use table, json, html, sarif, github or gitlab, not 'x\\x1b[31m'"},
      {"run" + thresholds + rows + " --situation 'DISK\\x1b'", "vemcth: --situation 'DISK\\\\x1b': expected 'NAME: EXPR'"},
      {"run" + thresholds + rows + situation + " --jobs \"$(printf 'x\\033[31m')\"",
       "vemcth: --jobs: a number of jobs, 1 or more, not 'x\\x1b[31m'"},
      {"check " + Fixture("disks.xml") + " --colour", "vemcth: check does not take --colour (see --help)"},
      // Neither a FIFO nor a device reaches the module: it would block, or never end.
      {"check " + Fifo(), "vemcth_fifo: is a FIFO, not a regular file"},
      {"run --thresholds " + Fifo() + rows + situation, "vemcth_fifo: is a FIFO, not a regular file"},
      {"run --thresholds /dev/zero" + rows + situation, "/dev/zero: is a device, not a regular file"},
      {"run" + thresholds + " --rows /dev/zero" + situation, "/dev/zero: cannot open: is a device, not a regular file"},
      {"explain --thresholds " + Fixture("tests") + situation + " --row FREE_PCT=1", "tests: is a directory"},
      // The log is opened before any work, and why it cannot be is said.
      {"run" + thresholds + rows + situation + " --log /nonexistent/run.log",
       "vemcth: /nonexistent/run.log: cannot open for writing: No such file or directory"},
      // Both on standard input: refused before either is read (stdin holds a threshold file here).
      {"run --thresholds - --rows -" + situation + " < " + Fixture("disks.xml"),
       "vemcth: the threshold file and the rows cannot both be -"},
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

// The page escapes every text from an input once, as XML: a condition's
// quoted text in its heading and a host in an attribute and a cell included.
TEST(VemcthFaults, ThePageEscapesWhatTheInputsHold) {
  std::string text = "HOST,STATE,T\n";
  for (int i = 0; i < 4; ++i) {  // it flaps: the page names the series
    text += "\"a\"\"><i>b\"," + std::string(i % 2 == 0 ? "<b>down" : "up") + "," + std::to_string(1798106400 + 3600 * i) + "\n";
  }
  const std::string rows = WriteTemp("page_hostile.csv", text);
  const std::string file = WriteTemp("page_hostile.xml", "<situation name=\"S&lt;u&gt;\"/>\n");
  Result r = Vemcth("run --thresholds " + file + " --rows " + rows +
                    " --situation \"S<u>: STATE == '<b>down'\" --by HOST --time T --format html");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* raw : {"<b>", "<i>", "<u>"}) EXPECT_EQ(r.out.find(raw), std::string::npos) << raw;
  EXPECT_THAT(r.out, HasSubstr("S&lt;u&gt;: STATE == &apos;&lt;b&gt;down&apos;"));
  EXPECT_THAT(r.out, HasSubstr("HOST=a&quot;&gt;&lt;i&gt;b"));
}

}  // namespace
