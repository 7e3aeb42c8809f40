// The vemcth tool, rows of many agents: --by, carry-over and the many-agents warning.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "input/rows.h"
#include "nlohmann/json.hpp"
#include "tool/tool_support.h"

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
// still being written, or a value rewritten in place within the same second,
// the file's size unchanged) is no answer: exit 2 and one line, with one job
// and many.
TEST(VemcthAgents, RowsThatChangeBetweenTheirReadingsAreRefused) {
  std::string rows = testing::TempDir() + "vemcth_growing.csv";
  for (const char* jobs : {"1", "4", "rewritten"}) {
    SCOPED_TRACE(jobs);
    const bool rewrite = std::string(jobs) == "rewritten";
    if (rewrite) jobs = "1";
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
    if (rewrite) {  // the first row's value, in place: the same size, within a second of the reading
      std::fstream file(rows, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(std::string("HOST,MOUNT,FREE_PCT\nh0,/tmp,").size());
      file << "9";
    } else {
      std::ofstream(rows, std::ios::app) << "h1,/tmp,3\n";
    }
    char buffer[1 << 16];
    while (read(output[0], buffer, sizeof buffer) > 0) {
    }
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    if (rewrite) {
      EXPECT_EQ(Slurp(err), "vemcth: " + rows + ": changed while it was read\n");
    } else {
      EXPECT_EQ(Slurp(err), "vemcth: " + rows + ":20002: changed while it was read\n");  // the row that was not there
    }
  }
}

// The bytes a process has read so far, by any call (its rows are read with pread).
long long BytesRead(pid_t pid) {
  std::string io = Slurp("/proc/" + std::to_string(pid) + "/io");
  size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// The commands that read their rows once (run --summary, diff, explain) refuse
// rows that change during that reading as the two readings do. The run is
// stopped once it has read a megabyte and, while it is seen to be short of the
// file's end, a row is appended; the verdict does not hang on timing.
TEST(VemcthAgents, RowsThatChangeDuringTheirOneReadingAreRefused) {
  const std::string rows = testing::TempDir() + "vemcth_changing.csv";
  const std::string err = testing::TempDir() + "vemcth_changing.err";
  const std::vector<std::string> inputs = {"--rows", rows, "--situation", "DISK_LOW: FREE_PCT < 10", "--by", "HOST"};
  const std::vector<std::vector<std::string>> commands = {
      {"run", "--thresholds", Fixture("disks.xml"), "--summary"},
      {"diff", Fixture("disks.xml"), Fixture("diff/old.xml")},
      {"explain", "--thresholds", Fixture("disks.xml"), "--row-number", "2"},
  };
  for (std::vector<std::string> command : commands) {
    SCOPED_TRACE(command[0]);
    command.insert(command.end(), inputs.begin(), inputs.end());
    bool caught = false;
    for (int rowCount = 1000000; !caught && rowCount <= 8000000; rowCount *= 2) {
      {
        std::ofstream file(rows);
        file << "HOST,MOUNT,FREE_PCT\n";
        for (int i = 0; i < rowCount; ++i) file << "h" << i % 211 << ",/tmp," << i % 30 << "\n";
      }
      const long long size = static_cast<long long>(std::filesystem::file_size(rows));
      int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
      pid_t child = Start(command, -1, err, out);
      close(out);
      ASSERT_GE(child, 0);
      while (BytesRead(child) >= 0 && BytesRead(child) < (1 << 20)) usleep(200);
      kill(child, SIGSTOP);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
      caught = WIFSTOPPED(status) && BytesRead(child) < size;
      if (caught) std::ofstream(rows, std::ios::app) << "h1,/tmp,3\n";
      kill(child, SIGCONT);
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (!caught) continue;  // it read the whole file first: again, with one twice as long
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
      EXPECT_EQ(Slurp(err), "vemcth: " + rows + ": changed while it was read\n");
    }
    EXPECT_TRUE(caught);
  }
}

}  // namespace

namespace {

// An empty cell of an agent column makes the rows without one one agent's:
// said, at the first such row, by every command that takes --by, read once
// or twice; a column without one says nothing.
TEST(VemcthAgents, AnEmptyAgentCellIsSaid) {
  const std::string rows = WriteTemp("empty_agent.csv", "HOST,MOUNT,FREE_PCT\nh1,/,5\n,/,3\nh2,/,50\n,/tmp,4\n");
  const std::string said = "vemcth: warning: " + rows + ":3: HOST is empty: every row without a HOST is taken as one "
                           "agent's: such a row keeps thresholds another such row wrote\n";
  const std::string inputs = " --thresholds " + Fixture("disks.xml") + " --rows " + rows +
                             " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST";
  for (const std::string& command : {"run" + inputs + " --summary", "run" + inputs, "explain" + inputs + " --row-number 2"}) {
    SCOPED_TRACE(command);
    Result r = Vemcth(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, said);
  }
  Result diff = Vemcth("diff " + Fixture("disks.xml") + " " + Fixture("disks.xml") + inputs.substr(inputs.find(" --rows")));
  EXPECT_THAT(diff.out, HasSubstr(said.substr(std::string("vemcth: ").size(), said.size() - 9)));
  EXPECT_EQ(Vemcth("run" + inputs.substr(0, inputs.size() - 10) + " --by MOUNT --summary").err, "");
}

}  // namespace
