// The one way a vemcth command gives up: one line on standard error, naming
// the file and place when there is one, and exit status 2.
#ifndef VEMCTH_TOOL_FAIL_H_
#define VEMCTH_TOOL_FAIL_H_

#include <stdint.h>

#include <string>

// Exit statuses.
enum { kExitOk = 0, kExitFindings = 1, kExitUnusable = 2 };

// Writes "vemcth: MESSAGE" and returns kExitUnusable.
int Fail(const std::string& message);

// "FILE:LINE:COLUMN" (or "FILE:LINE" when column is 0).
std::string At(const std::string& file, uint64_t line, uint64_t column = 0);

// 12345 as "12,345".
std::string Grouped(uint64_t number);

#endif  // VEMCTH_TOOL_FAIL_H_
