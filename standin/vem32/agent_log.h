// Control of the stand-in agent log: where MUZOV_insert_log's entries go.
// By default each entry is a line appended to the file VEM32_AGENT_LOG names,
// else to standard error.
// Thread safety: set the sink while no entry is being written.
#ifndef STANDIN_VEM32_AGENT_LOG_H_
#define STANDIN_VEM32_AGENT_LOG_H_

#include "vem32_export.h"

namespace standin {

// Sends every entry to `sink` as its line (no line end) instead; null restores the file.
VEM32_API void SetAgentLogSink(void (*sink)(void* context, const char* line), void* context);

}  // namespace standin

#endif  // STANDIN_VEM32_AGENT_LOG_H_
