// The walk that applies a tree to a predicate for one row. The key's
// ConfigurePredicate and ProcessThresholds run it; it applies the module's own
// keys and leaves in line and calls ConfigurePredicate of any other node class.
// The application of a leaf is written once, here, for the walk and for the
// leaf's own ConfigurePredicate.
// Thread safety: as for the tree; the walk keeps nothing between calls.
#ifndef VEMCTH_SRC_WALK_H_
#define VEMCTH_SRC_WALK_H_

#include <stdint.h>
#include <string.h>

#include <atomic>

#include "trace.h"
#include "vemcth/config_thresh.h"
#include "vemcth/vemcth.h"
#include "walk_observer.h"

namespace vemcth {

// The traces the walk writes: a leaf's ConfigurePredicate, in the leaf's unit
// (vemacthp.cpp), and a key's ConfigurePredicate and ProcessThresholds, in the
// key's (vemacthk.cpp). Hidden here as where they are defined, so that they
// are reached directly.
namespace vemacthp_trace {
extern int32_t TRC1__INIT_ __attribute__((visibility("hidden")));
}
namespace vemacthk_trace {
extern int32_t TRC1__INIT_ __attribute__((visibility("hidden")));
}
extern TRC1_Descriptor leafConfigureTrace __attribute__((visibility("hidden")));
extern TRC1_Descriptor keyConfigureTrace __attribute__((visibility("hidden")));
extern TRC1_Descriptor keyProcessTrace __attribute__((visibility("hidden")));
// Whether the agent log was told of a conversion refused for lack of storage;
// it is told once per process (Walk::TellConversionRefused).
extern std::atomic<bool> conversionRefusalTold __attribute__((visibility("hidden")));

struct Walk {
  using WalkChild = ConfigThreshKey::WalkChild;

  // A key's ConfigurePredicate (`configure`) or ProcessThresholds, with every
  // call beneath it that the module's own classes make. Only the `observed`
  // walk tells `observer` anything; the other never reads it.
  template <bool configure, bool observed>
  static int32_t Run(ConfigThreshKey* key, muzov* agent, void* row, ZOV_Predicate* predicate,
                     WalkObserver* observer);

  // A leaf's ConfigurePredicate. Its level decides between the plain
  // application and the same application between its entry and exit events.
  static inline int32_t ApplyLeaf(ConfigThreshPredicate* leaf, muzov* agent, ZOV_Predicate* predicate) {
    uint32_t level = TraceLevel(&leafConfigureTrace, &vemacthp_trace::TRC1__INIT_);
    if (__builtin_expect((level & TRC1_LEVEL_FLOW) == TRC1_LEVEL_FLOW, 0)) {
      return ApplyLeafTraced(leaf, agent, predicate, level);
    }
    return Apply(leaf, agent, predicate, level);
  }

  // Writes the leaf's threshold, converting its text first if it has no native value yet.
  static inline int32_t Apply(ConfigThreshPredicate* leaf, muzov* agent, ZOV_Predicate* predicate, uint32_t level) {
    if (__builtin_expect(!leaf->converted_, 0)) {
      int32_t status = Convert(leaf, agent, predicate, level);
      if (status != 0) return status;
    }
    return predicate->ModifyPredicate(agent, leaf->column_, leaf->nativeValue_, leaf->nativeLength_);
  }

  // Converts the leaf's text into its native value, silently: 0, or the
  // failed conversion's status (VEM_STATUS_NO_STORAGE for a leaf without
  // text, whose copy failed: it fails as a conversion would, rather than
  // writing a threshold the file never gave). Only a success writes to the
  // leaf, so that trees shared across threads once every leaf that can
  // convert has converted are only read.
  static inline int32_t ConvertText(ConfigThreshPredicate* leaf, muzov* agent, ZOV_Predicate* predicate) {
    char* threshold = const_cast<char*>(leaf->text());
    int32_t status = threshold != nullptr
                         ? predicate->ConvertTextThres(agent, leaf->column_, threshold, static_cast<int>(strlen(threshold)),
                                                       &leaf->nativeValue_, &leaf->nativeLength_)
                         : VEM_STATUS_NO_STORAGE;
    if (status == 0) leaf->converted_ = true;
    return status;
  }
  // Apply between the leaf's entry and exit events.
  static int32_t ApplyLeafTraced(ConfigThreshPredicate* leaf, muzov* agent, ZOV_Predicate* predicate, uint32_t level);
  // Converts the leaf's text into its native value: at its first application,
  // and at every one after a failed conversion.
  static int32_t Convert(ConfigThreshPredicate* leaf, muzov* agent, ZOV_Predicate* predicate, uint32_t level);
  // Converts every leaf of `root`'s tree that has not converted, as its first
  // application would, but silently: a failure is left for the walk to meet
  // and tell. VEM32_STATUS_NO_STORAGE when the host refused one for storage,
  // else 0. For the programs that inspect a file (walk_observer.cpp).
  static int32_t ConvertAll(ConfigThreshKey* root, muzov* agent, ZOV_Predicate* predicate);
  // Tells the agent log, once per process, that a conversion was refused for lack of storage.
  static void TellConversionRefused(const ConfigThreshPredicate* leaf);
};

}  // namespace vemcth

#endif  // VEMCTH_SRC_WALK_H_
