// The one way a vemcth command gives up: one line on standard error, naming
// the file and place when there is one, and exit status 2.
#ifndef VEMCTH_TOOL_FAIL_H_
#define VEMCTH_TOOL_FAIL_H_

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// Exit statuses.
enum { kExitOk = 0, kExitFindings = 1, kExitUnusable = 2 };

// Writes "vemcth: MESSAGE" and returns kExitUnusable. The message is kept
// (Failures) for the reports that say a run failed: no report of a run that
// gave up may look clean. Safe on any thread.
int Fail(const std::string& message);
// Keeps `message` as Fail does, without writing it: for a report, such as
// check's table, that says the failure itself.
void KeepFailure(const std::string& message);
// Writes "vemcth: LINE" to standard error, made safe and cut as Fail's line
// is: a warning or a note of a run that goes on.
void Note(const std::string& line);
// "vemcth: LINE" and a line feed, as Fail and Note write it: made safe (no
// byte of it drives the terminal, no line break forges another line) and cut.
// For a message written another way, such as the command line's refusals.
std::string MessageLine(const std::string& line);
// A command writing several formats runs once for each: with `again`, Fail
// and Note say nothing (what they would say, the first run said), and Fail
// still keeps its failure for the report of this run.
void SayAgain(bool again);
// Forgets the failures kept so far: each run's report says its own.
void ForgetFailures();
// Every failure said or kept so far, in order, each cut as Fail cuts it.
std::vector<std::string> Failures();
// Whether anything was written to standard output so far.
bool WroteStandardOutput();

// What the tool is doing, for the line that says it ran out of memory there
// ("loading FILE"); kept in storage of its own, cut when long.
void SetActivity(const std::string& activity);
// Writes "vemcth: out of memory while ACTIVITY" without allocating and
// returns kExitUnusable.
int FailOutOfMemory();

// Makes std::cout write standard output itself. The first write that fails
// ends the work at once: the line "vemcth: cannot write standard output:
// WHY" and exit kExitUnusable, with no further row read, since nothing more
// can reach the reader. (A closed pipe ends it by SIGPIPE first, quietly, as
// it does any filter.) Call before anything is written.
void CaptureStandardOutput();
// Flushes and closes standard output; `status`, or kExitUnusable with one
// line on standard error when any of it could not be written: a report that
// did not reach its reader is no success.
int FinishOutput(int status);
// 0, or kExitUnusable with one line naming `what` when the stream `file`
// could not be written or closed. Closes `file`.
int CloseWritten(FILE* file, const std::string& what);

// Writes the `size` bytes at `bytes` to `descriptor`, going on after a short
// write. Empty, or why it could not: the failing write's error ("No space left
// on device", "File too large"), or "a write stored nothing" when one returned 0.
std::string WriteAll(int descriptor, const char* bytes, size_t size);

// "FILE:LINE:COLUMN" (or "FILE:LINE" when column is 0).
std::string At(const std::string& file, uint64_t line, uint64_t column = 0);

// 12345 as "12,345".
std::string Grouped(uint64_t number);

#endif  // VEMCTH_TOOL_FAIL_H_
