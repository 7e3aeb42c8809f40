// What the tests of the vemcth tool share: the tool run as a person runs it
// (a process on fixture files, its exit status and output), the fixtures,
// JSON lines parsed, and files made for one test.
#ifndef VEMCTH_TESTS_TOOL_TOOL_SUPPORT_H_
#define VEMCTH_TESTS_TOOL_TOOL_SUPPORT_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "nlohmann/json.hpp"

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// The whole of the file at `path`.
std::string Slurp(const std::string& path);

// Starts vemcth with `arguments`, its standard input `in` (or /dev/null when
// -1), its standard error the file `err`, its standard output `out` (or `err`
// too when -1). The child's ends of any pipes are its own; the caller closes theirs.
pid_t Start(const std::vector<std::string>& arguments, int in, const std::string& err, int out);

// Runs vemcth with `arguments` (already quoted for the shell).
Result Vemcth(const std::string& arguments);
// The same, in the folder `dir`.
Result VemcthIn(const std::string& dir, const std::string& arguments);

// The path of fixture `name`.
std::string Fixture(const std::string& name);

// Each line of `text`, parsed as JSON.
std::vector<nlohmann::json> JsonLines(const std::string& text);

// The JSON lines of `text` without their alerts: what a report reads twice
// with --time over a column in file order says beside the same report read once.
std::vector<nlohmann::json> JsonLinesButAlerts(const std::string& text);

// Runs a shell command line naming the tool as VEMCTH, with its own redirections.
Result Shell(std::string line);

// A fleet's rows: `rows` rows of 200 hosts, interleaved.
std::string FleetRows(int rows);

// Writes `text` to a file of the test's own named after `name`, and gives its path.
std::string WriteTemp(const std::string& name, const std::string& text);

// A FIFO with no writer: opening it for reading would wait for ever.
std::string Fifo();

#endif  // VEMCTH_TESTS_TOOL_TOOL_SUPPORT_H_
