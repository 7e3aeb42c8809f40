// The checks vemcth check makes of a threshold file, each with a stable ID
// (AREA/NAME) that every format shows, its severity, and what it finds, why
// that matters and how to mend it: the one list that `check --list-checks`
// prints, vemcth(1) documents and every finding names.
#ifndef VEMCTH_TOOL_CHECKS_H_
#define VEMCTH_TOOL_CHECKS_H_

#include <string>
#include <vector>

struct Check {
  const char* id;        // "key/twin"
  const char* severity;  // "error" or "warning"
  const char* finds;
  const char* matters;
  const char* mend;
};

// Every check, by area.
const std::vector<Check>& Checks();
// The check with `id`; every finding names one of them, so an unknown ID is a fault of the tool.
const Check& CheckOf(const std::string& id);

#endif  // VEMCTH_TOOL_CHECKS_H_
