// Control of the stand-in trace facility: which levels are on, where lines go.
// Levels are set globally and per trace name (a per-name level overrides the
// global one), from the DWO_TRACE setting read on first use or by the calls
// below. Level text: names error, flow, state, detail, all, none, or a hex mask
// such as 0xc0, joined by ',' or '+'. A setting is a list of items separated by
// ';': "LEVELS" sets the global level, "NAME=LEVELS" one trace name's level,
// e.g. "error;parserData=error,flow". Every event and message is one line:
//   FILE:LINE NAME entry | exit | exit 0xVALUE | NAME: message text
// on standard error, or the file named by DWO_TRACE_FILE, or a sink.
// Thread safety: every call may run on any thread.
#ifndef STANDIN_DWO_TRACE_CONTROL_H_
#define STANDIN_DWO_TRACE_CONTROL_H_

#include <stdint.h>
#include <stdio.h>

#include "dwo_export.h"
#include "trc1.h"

namespace standin {

// Parses level text into *mask. 0 on success, -1 for text it cannot use.
DWO_API int ParseTraceLevels(const char* text, uint32_t* mask);
// Replaces the whole level setting with `setting` (syntax above). On success
// every unit the facility has seen re-reads its levels; 0, or -1 with nothing
// changed when the setting cannot be used.
DWO_API int SetTraceLevels(const char* setting);
// Sends trace lines to `sink` (one call per line, no line end) instead of the
// output stream; a null sink restores the stream.
DWO_API void SetTraceSink(void (*sink)(void* context, const char* line), void* context);
// One event or message as a record, its fields apart: what a program that
// follows a module's walk reads instead of formatted lines.
struct TraceRecord {
  enum Kind { kEntry, kExit, kExitValue, kMessage };
  const TRC1_Descriptor* descriptor;
  int line;              // of the call in the module's source
  Kind kind;
  intptr_t value;        // kExitValue: the function's result
  const char* message;   // kMessage: the text as formatted; valid during the call
};
// Sends every event and message to `sink` as a record, instead of as a line
// to the line sink or the stream; a null sink restores them. The sink is
// called with the facility's lock held, so it must not call the facility.
DWO_API void SetTraceRecordSink(void (*sink)(void* context, const TraceRecord& record), void* context);
// Sends trace lines to `stream` (not closed by the facility); null restores the default.
DWO_API void SetTraceStream(FILE* stream);
// Number of TRC1_Sync calls since the process started.
DWO_API uint64_t TraceSyncCount(void);

}  // namespace standin

#endif  // STANDIN_DWO_TRACE_CONTROL_H_
