// Progress of long work, for a person watching a terminal: once a command
// has run about a second, one line on standard error says which reading of
// which rows it is at, how much of them it has read (bytes, of the file's
// size when known), the rate and the time left; redrawn in place a few
// times a second and cleared when the command ends or says anything else on
// standard error. Nothing is drawn unless standard error is a terminal, nor
// with --quiet. The readers count their bytes from any thread (an atomic
// add); one thread of its own draws.
#ifndef VEMCTH_TOOL_PROGRESS_H_
#define VEMCTH_TOOL_PROGRESS_H_

#include <stdint.h>

#include <string>

// Starts the drawing thread when `wanted` and standard error is a terminal.
void StartProgress(bool wanted);
// A reading begins: `what` ("typing", "checking") of the rows `name` shows,
// `total` bytes long (0 when not known).
void ProgressReading(const char* what, const std::string& name, uint64_t total);
// `bytes` more of the reading were read.
void ProgressRead(uint64_t bytes);
// Ends the drawing and clears its line; again, nothing.
void StopProgress();
// Clears the line without waiting for anything, for a process about to end at once.
void ClearProgressNow();

#endif  // VEMCTH_TOOL_PROGRESS_H_
