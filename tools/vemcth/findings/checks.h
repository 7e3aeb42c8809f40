// The checks vemcth check makes of a threshold file, each with a stable ID
// (AREA/NAME) that every format shows, its severity, and what it finds, why
// that matters and how to mend it: the one list that `check --list-checks`
// prints, vemcth(1) documents and every finding names.
#ifndef VEMCTH_TOOL_CHECKS_H_
#define VEMCTH_TOOL_CHECKS_H_

#include <string>
#include <vector>

// What a command must be given to make a check's findings (some or all of them).
enum class Given {
  kFile,        // the threshold file alone
  kSituations,  // --situation: the columns a condition compares and their types
  kRows,        // rows (run, explain, diff)
};

struct Check {
  const char* id;        // "key/twin"
  const char* severity;  // "error" or "warning"
  const char* finds;
  const char* matters;
  const char* mend;
  Given needs = Given::kFile;
};

// Every check, by area.
const std::vector<Check>& Checks();
// The check with `id`; every finding names one of them, so an unknown ID is a fault of the tool.
const Check& CheckOf(const std::string& id);

#endif  // VEMCTH_TOOL_CHECKS_H_
