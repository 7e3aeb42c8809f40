// The vemcth commands: report formatters over one Session (session.h). Each
// returns the process's exit status (fail.h) and writes nothing to standard
// output when it fails before its report.
#ifndef VEMCTH_TOOL_COMMANDS_H_
#define VEMCTH_TOOL_COMMANDS_H_

#include <string>
#include <vector>

#include "sinks/formats.h"

// What the commands that check rows take alike, each option declared once
// (main.cpp) with its help.
struct RowsOptions {
  std::vector<std::string> by;  // the rows' columns that name an agent: one stream each
  std::string time;             // the column of each row's sample time: rows in time order, and alerts
  std::vector<std::string> situations;  // 'NAME: EXPR'
  std::string rows;                     // a CSV file, or - for standard input
  Format format = Format::kTable;
};

struct RunOptions : RowsOptions {
  std::vector<std::string> items;  // with time: the columns that tell an agent's series apart
  size_t jobs = 1;                 // agents' streams checked at once (with --by)
  std::string thresholds;
  std::string trace;
  std::string log;
  bool summary = false;  // a line per situation on the rows it fires for
  bool table = true;     // the table of rows; --summary alone prints only the summary
};

struct CheckOptions {
  std::vector<std::string> files;
  std::vector<std::string> situations;
  Format format = Format::kTable;
  bool trace = false;  // also the module's own error-level trace
  std::string failOn = "warning";  // the least severe finding that makes the exit 1
  bool listChecks = false;         // print the checks and their IDs instead
  std::string baseline;            // the findings accepted as they stand: only others count
  std::string writeBaseline;       // record this check's findings as a baseline instead
};

// With `time`, the rows before the one explained are those before it in time order.
struct ExplainOptions : RowsOptions {
  std::string thresholds;
  std::string row;       // COL=VALUE,..., or the row of `rows` ...
  size_t rowNumber = 0;  // ... numbered, 1 for the first
};

// `time`: the test files' time column where they have it, and --record's;
// `rows` and `situations`, --record's.
struct TestOptions : RowsOptions {
  std::vector<std::string> files;
  std::string junit;
  double minCoverage = -1;  // percent of key, default and threshold elements the rows must reach; < 0: none
  std::string run;          // a regular expression: only the checks whose names it finds
  // --record FILE: write a test file of what the rows get today, from these.
  std::string record;
  std::string thresholds;
};

struct DiffOptions : RowsOptions {
  std::vector<std::string> items;
  std::string oldFile;
  std::string newFile;
  bool summary = false;  // the summaries and alerts, not the changed rows
};

// `rows`, or `merge`: tallies of tables, typed as one; `time`, with rows:
// the column whose every cell must be a time.
struct ColumnsOptions : RowsOptions {
  std::vector<std::string> merge;
  size_t split = 0;   // with --rows and --by: the parts the rows are split into by agent
  std::string into;   // the folder the parts go to
  std::string bytes;  // FROM-TO: the block of the file read, or all of it
};

int RunCommand(const RunOptions& options);
int DiffCommand(const DiffOptions& options);
int CheckCommand(const CheckOptions& options);
int ExplainCommand(const ExplainOptions& options);
int TestCommand(const TestOptions& options);
// test --record (record.cpp), which TestCommand hands its options to.
int RecordTests(const TestOptions& options);
int ColumnsCommand(const ColumnsOptions& options);

#endif  // VEMCTH_TOOL_COMMANDS_H_
