// Observing the walk: what it did with every node it reached for one row, as
// the walk itself decides it, for programs built with the module's objects
// (the vemcth tool). The observed walk is the same loop as the agent's
// (walk_run.h), built a second time with the reports in it, in vemcth_inspect,
// which those programs link and the module does not; the agent's walk has none.
// Internal: nothing here is exported.
// Thread safety: as for the tree being walked.
#ifndef VEMCTH_SRC_WALK_OBSERVER_H_
#define VEMCTH_SRC_WALK_OBSERVER_H_

#include <stdint.h>

#include <utility>
#include <vector>

#include "vemcth/config_thresh.h"

namespace vemcth {

enum class Reached {
  kApplied,  // a key that applies (told before its children), or a leaf that wrote its threshold
  kNoMatch,  // a key the row does not match
  kFailed,   // a leaf whose conversion or write failed, with its status
  kCalled,   // a node of another class, called through its ConfigurePredicate, with its result
};

class WalkObserver {
 public:
  virtual ~WalkObserver() = default;
  // Every node the walk reaches, in the order it reaches them. A node not
  // told was not reached. `status`: the leaf's or the called node's result.
  virtual void Node(const AbstractConfigThresh* node, Reached reached, int32_t status) = 0;
};

// Applies `root` for `row` exactly as its ConfigurePredicate does (results,
// trace, host calls), telling `observer` what became of each node it reaches.
int32_t ObservedWalk(ConfigThreshKey* root, muzov* agent, void* row, ZOV_Predicate* predicate,
                     WalkObserver* observer);

// Calls visit(node, depth) for every node below `root` in document order
// (the root's children at depth 1), going into every key's children after
// the key. Iterative: a tree's depth is the input's to decide.
template <typename Visit>
void ForEachNode(const ConfigThreshKey* root, const Visit& visit) {
  using Iterator = ConfigThreshKey::Children::Iterator;
  std::vector<std::pair<Iterator, Iterator>> open{{root->children().begin(), root->children().end()}};
  while (!open.empty()) {
    if (!(open.back().first != open.back().second)) {
      open.pop_back();
      continue;
    }
    const AbstractConfigThresh* node = *open.back().first;
    ++open.back().first;
    if (node == nullptr) continue;
    visit(node, static_cast<int>(open.size()));
    if (auto* key = dynamic_cast<const ConfigThreshKey*>(node)) open.emplace_back(key->children().begin(), key->children().end());
  }
}

// Converts every threshold of `root`'s tree now, silently, as its first use
// would; from then on a walk over the tree only reads it, so that walks on
// several threads may share it. VEM32_STATUS_NO_STORAGE when a conversion
// was refused for storage, else 0 (a threshold that does not convert fails
// at each walk that reaches it, as before, and writes nothing).
int32_t ConvertLeaves(ConfigThreshKey* root, muzov* agent, ZOV_Predicate* predicate);

}  // namespace vemcth

#endif  // VEMCTH_SRC_WALK_OBSERVER_H_
