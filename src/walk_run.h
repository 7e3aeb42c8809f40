// The walk's loop (Walk::Run), for the two units that build it: the key's
// (vemacthk.cpp), whose walk the agent runs, and the observed walk's
// (walk_observer.cpp), which the tool and tests link and the module does not.
// It is written once, here; each unit instantiates the forms it needs.
//
// The walk is one loop. A key that applies always ends its parent's walk and
// hands its result up unchanged (1 or 2), and so does every key above it, so
// the loop descends into such a key instead of calling it: what stays open is
// only which of the enclosing calls wrote an entry event, and all of them exit
// with the same result once the innermost walk ends. Those flags are kept for
// up to kLevels keys in two words; a key below that many runs a walk of its
// own, so trees of any depth are applied, and one from a file never needs it.
// The children are read from the key's contiguous run (WalkChild), whose
// entries say which are exactly the module's classes: those are applied in
// line, any other class through its own ConfigurePredicate.
// Internal: include it in no other unit.
#ifndef VEMCTH_SRC_WALK_RUN_H_
#define VEMCTH_SRC_WALK_RUN_H_

#include <stdint.h>

#include <typeinfo>

#include "trace.h"
#include "vemacthx.h"
#include "vemcth/config_thresh.h"
#include "walk.h"

namespace vemcth {
namespace walk_run {

// The lines of the key's two functions' first statements in vemacthk.cpp,
// which their descriptors carry and their entry and exit events name, though
// the walk they share, written here, writes them: a trace line names the
// function it enters or leaves in its own file.
constexpr int kConfigureLine = 76;
constexpr int kProcessLine = 81;

// Keys one walk holds open (one bit each in a word), and so the deepest tree
// whose walk makes no call of its own: as deep as the reader builds.
const int kLevels = VEM_MAX_TREE_DEPTH;
static_assert(kLevels <= 64, "one flag word per kind of call");

// The calls a walk has open: per applied key, counted from the outermost,
// whether its ConfigurePredicate and its ProcessThresholds wrote their entry
// events. A flag is set only where the entry event is written, so a walk
// without flow costs only the count.
struct OpenCalls {
  // Writes the exit events that are due, innermost call first.
  void Exit(int32_t result) const {
    if (__builtin_expect((configure | process) == 0, 1)) return;
    for (int level = levels - 1; level >= 0; --level) {
      if (process >> level & 1) TRC1_Event(&keyProcessTrace, kProcessLine, TRC1_EVENT_EXIT_VALUE, static_cast<intptr_t>(result));
      if (configure >> level & 1) TRC1_Event(&keyConfigureTrace, kConfigureLine, TRC1_EVENT_EXIT_VALUE, static_cast<intptr_t>(result));
    }
  }

  uint64_t configure = 0;
  uint64_t process = 0;
  int levels = 0;
};

// Whether `node` is exactly of class T. Distinct classes never share a type
// descriptor, and a class seen through two copies of its descriptor is only
// taken for another class: it is then called through its virtual function.
template <typename T>
bool IsExactly(const AbstractConfigThresh* node) {
  return &typeid(*node) == &typeid(T);
}

// A node of another class is applied through its own ConfigurePredicate, out
// of line, so that the loop's registers serve the module's own nodes.
__attribute__((noinline)) inline int32_t ApplyOther(AbstractConfigThresh* node, muzov* agent, void* row,
                                                    ZOV_Predicate* predicate) {
  return node->ConfigurePredicate(agent, row, predicate);
}

inline bool Applies(const ConfigThreshKey* key, muzov* agent, void* row) {
  return key->AppliesToEveryRow() ||
         agent->MatchColumnValue(row, const_cast<char*>(key->column()), ZOV_MATCH_EQUAL, const_cast<char*>(key->text())) != 0;
}

}  // namespace walk_run

template <bool configure, bool observed>
int32_t Walk::Run(ConfigThreshKey* key, muzov* agent, void* row, ZOV_Predicate* predicate,
                  WalkObserver* observer) {
  walk_run::OpenCalls open;
  if (configure) {
    const FunctionTrace trace(&keyConfigureTrace, &vemacthk_trace::TRC1__INIT_, walk_run::kConfigureLine, true);
    if (!walk_run::Applies(key, agent, row)) {
      if (observed) observer->Node(key, Reached::kNoMatch, VEM_WALK_NEXT);
      return trace.Exit(walk_run::kConfigureLine, VEM_WALK_NEXT);
    }
    if (observed) observer->Node(key, Reached::kApplied, VEM_WALK_APPLIED);
    if (__builtin_expect(trace.flow(), 0)) open.configure = 1;
  }
  int32_t result = VEM_WALK_APPLIED;
  for (;;) {  // one round per applied key: its ProcessThresholds
    const FunctionTrace process(&keyProcessTrace, &vemacthk_trace::TRC1__INIT_, walk_run::kProcessLine, true);
    if (__builtin_expect(process.flow(), 0)) open.process |= uint64_t{1} << open.levels;
    ++open.levels;
    ConfigThreshKey* applied = nullptr;
    for (const WalkChild* next = key->walkChildren_;; ++next) {
      int32_t status;
      if (next->kind == WalkChild::kLeaf) {
        status = ApplyLeaf(static_cast<ConfigThreshPredicate*>(next->node), agent, predicate);
        if (observed) observer->Node(next->node, status == 0 ? Reached::kApplied : Reached::kFailed, status);
      } else if (next->kind == WalkChild::kKey) {
        auto* inner = static_cast<ConfigThreshKey*>(next->node);
        const FunctionTrace trace(&keyConfigureTrace, &vemacthk_trace::TRC1__INIT_, walk_run::kConfigureLine, true);
        if (!walk_run::Applies(inner, agent, row)) {
          if (observed) observer->Node(inner, Reached::kNoMatch, VEM_WALK_NEXT);
          trace.Exit(walk_run::kConfigureLine, VEM_WALK_NEXT);
          continue;
        }
        if (observed) observer->Node(inner, Reached::kApplied, VEM_WALK_APPLIED);
        if (__builtin_expect(open.levels < walk_run::kLevels, 1)) {
          if (__builtin_expect(trace.flow(), 0)) open.configure |= uint64_t{1} << open.levels;
          applied = inner;
          break;
        }
        // Too deep to hold open: this key's walk runs as a call of its own.
        status = trace.Exit(walk_run::kConfigureLine, Run<false, observed>(inner, agent, row, predicate, observer));
      } else if (next->kind == WalkChild::kOther) {
        status = walk_run::ApplyOther(next->node, agent, row, predicate);
        if (observed) observer->Node(next->node, Reached::kCalled, status);
      } else {
        break;
      }
      if (status != VEM_WALK_NEXT) {
        result = status == VEM_WALK_APPLIED_ENDED ? VEM_WALK_APPLIED_ENDED : VEM_WALK_APPLIED;
        break;
      }
    }
    if (applied == nullptr) break;
    key = applied;
  }
  open.Exit(result);
  return result;
}

}  // namespace vemcth

#endif  // VEMCTH_SRC_WALK_RUN_H_
