// The vemcth commands. Each returns the process's exit status and writes
// nothing to standard output when it fails before its report.
#ifndef VEMCTH_TOOL_COMMANDS_H_
#define VEMCTH_TOOL_COMMANDS_H_

#include <string>
#include <vector>

struct RunOptions {
  std::string thresholds;
  std::vector<std::string> situations;
  std::string rows;
  std::string format = "table";
  std::string trace;
  std::string log;
  bool summary = false;  // a closing line on what fired (the demo)
};

struct CheckOptions {
  std::string file;
  std::vector<std::string> situations;
  std::string format = "table";
};

struct ExplainOptions {
  std::string thresholds;
  std::string situation;
  std::string row;     // COL=VALUE,...
  std::string rows;    // or a CSV file ...
  size_t rowNumber = 0;  // ... and the row in it, 1 for the first
  std::string format = "table";
};

struct TestOptions {
  std::vector<std::string> files;
  std::string junit;
};

int RunCommand(const std::string& program, const RunOptions& options);
int CheckCommand(const std::string& program, const CheckOptions& options);
int ExplainCommand(const std::string& program, const ExplainOptions& options);
int TestCommand(const std::string& program, const TestOptions& options);

// Exit statuses.
enum { kExitOk = 0, kExitFindings = 1, kExitUnusable = 2 };

#endif  // VEMCTH_TOOL_COMMANDS_H_
