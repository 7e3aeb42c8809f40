/*
 * Runs the tool as a child process and makes the files its tests feed it. The shell runners wait
 * for the exit and read the redirected output back with Slurp, while Start returns at once and
 * leaves the waiting to its caller. Runner files are named after the current test, so runners work
 * only inside one, and a later run there overwrites them.
 */
#include "tool/tool_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

pid_t Start(const std::vector<std::string>& arguments, int in, const std::string& err, int out) {
  pid_t child = fork();
  // The parent leaves here, with -1 if fork failed; the rest runs in the child.
  if (child != 0) return child;
  int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(in >= 0 ? in : open("/dev/null", O_RDONLY), 0);
  // Sharing one open file gives both streams one offset, so neither overwrites the other.
  dup2(out >= 0 ? out : errors, 1);
  dup2(errors, 2);
  std::vector<char*> argv{const_cast<char*>("vemcth")};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(VEMCTH_TOOL, argv.data());
  // Reached only if execv fails; _exit skips the exit handlers copied from the parent.
  _exit(127);
}

Result Vemcth(const std::string& arguments) { return VemcthIn("", arguments); }

Result VemcthIn(const std::string& dir, const std::string& arguments) {
  std::string base = testing::TempDir() + "vemcth_tool_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string command = (dir.empty() ? "" : "cd '" + dir + "' && ") + std::string(VEMCTH_TOOL) + " " + arguments +
                        " >" + base + ".out 2>" + base + ".err";
  int status = system(command.c_str());
  return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(base + ".out"), Slurp(base + ".err")};
}

std::string Fixture(const std::string& name) { return std::string(VEMCTH_FIXTURES) + "/" + name; }

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::stringstream in(text);
  // Parsing throws on a line that is not JSON, a blank one included.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<nlohmann::json> JsonLinesButAlerts(const std::string& text) {
  std::vector<nlohmann::json> lines = JsonLines(text);
  for (nlohmann::json& line : lines) line.erase("alerts");
  return lines;
}

Result Shell(std::string line) {
  // Ends only if the tool's path does not itself contain VEMCTH.
  for (size_t at; (at = line.find("VEMCTH")) != std::string::npos;) line.replace(at, 6, VEMCTH_TOOL);
  std::string base = testing::TempDir() + "vemcth_shell_" + testing::UnitTest::GetInstance()->current_test_info()->name();
  // The parentheses make the redirection cover every command in the line, such as a leading
  // ulimit.
  int status = system(("(" + line + ") 2>" + base + ".err").c_str());
  return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", Slurp(base + ".err")};
}

std::string FleetRows(int rows) {
  std::string path = testing::TempDir() + "vemcth_fleet_" + std::to_string(rows) + ".csv";
  std::ofstream file(path);
  file << "HOST,MOUNT,FREE_PCT\n";
  // Row 205, counted from 0, is h5 with 25.
  for (int i = 0; i < rows; ++i) file << "h" << i % 200 << ",/tmp," << i % 30 << "\n";
  return path;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + "vemcth_columns_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string Fifo() {
  std::string dir = testing::TempDir() + "vemcth_" + std::to_string(getpid());  // the builds' test runs apart
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/vemcth_fifo";
  // mkfifo fails on an existing path, so a leftover goes first.
  unlink(path.c_str());
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}
