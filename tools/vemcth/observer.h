// Watches the module apply a tree to one row: the module's own flow events
// for ConfigurePredicate and ProcessThresholds (captured from the trace) say
// which nodes the walk visited and what each returned; the recording
// predicate says what was written. Nothing here decides what the walk does.
#ifndef VEMCTH_TOOL_OBSERVER_H_
#define VEMCTH_TOOL_OBSERVER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "module.h"
#include "recorder.h"
#include "table_agent.h"

struct NodeOutcome {
  enum Kind { kNotReached, kApplied, kNoMatch, kFailed };
  Kind kind = kNotReached;
  int32_t result = 0;
  std::string detail;  // the value written, or why the leaf failed
};

const char* OutcomeName(NodeOutcome::Kind kind);

class WalkObserver {
 public:
  WalkObserver();  // captures the trace from now on
  ~WalkObserver();
  WalkObserver(const WalkObserver&) = delete;
  WalkObserver& operator=(const WalkObserver&) = delete;

  // Checks `row` through `used` (a wrapper of `own`, or `own` itself) and
  // gives one outcome for the root and one for each node of Module::Nodes, in
  // that order. False when the events do not fit the tree.
  bool Observe(ZOV_Predicate* used, RecordingPredicate* own, standin::TableAgent* agent, char* row,
               std::vector<NodeOutcome>* outcomes, bool* fires);

 private:
  static void Capture(void* self, const char* line);
  std::vector<std::string> lines_;
};

#endif  // VEMCTH_TOOL_OBSERVER_H_
