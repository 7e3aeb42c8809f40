// What a load tells the agent log, the one place its operator looks: every
// load that leaves the file's thresholds out of force, in whole or in part,
// says so there (vemacthl.cpp). Internal to the loader (vemacthx.cpp).
#ifndef VEMCTH_SRC_LOAD_LOG_H_
#define VEMCTH_SRC_LOAD_LOG_H_

#include <stddef.h>
#include <stdint.h>

namespace vemcth {

// Longest agent-log entry, and parse-error text, a load composes.
const size_t kMessageSize = 4096;

// What a load tells the agent log once it has released the parser. The
// parse error's text is composed where the parser reports it, in storage of
// the load's own.
struct Told {
  char parseError[kMessageSize];  // the parse-error text; empty when the parse did not fail
  int32_t openError;              // ENOMEM when the file could not be opened for lack of storage
  int32_t readError;              // the error of a failed read, or VEM_STATUS_FILE_CHANGED
  bool stopped;                   // reading stopped for lack of storage
};

// Writes the agent-log entries of one load of `path`: the parse error, then
// what storage that was refused cost, then a read that ended the load early.
void Tell(const Told& told, const char* path, uint32_t refused);

// Tells the agent log that storage for `what` was refused before `path` could
// be read, so that none of its thresholds is in force.
void TellNotLoaded(const char* what, const char* path);

}  // namespace vemcth

#endif  // VEMCTH_SRC_LOAD_LOG_H_
