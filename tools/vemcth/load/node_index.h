// Nodes of the module's trees, found by their addresses: what a Reading keeps
// of each node's element, and what a Session keeps of each node's view.
// Open addressing in a table at most half full, for the lookup the walk
// makes at every node it reaches; 12 bytes a slot, and no entry of its own on
// the heap, since a file of a million nodes has a million of them.
// Not safe on several threads while Add is called; Find is, once filled.
#ifndef VEMCTH_TOOL_LOAD_NODE_INDEX_H_
#define VEMCTH_TOOL_LOAD_NODE_INDEX_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "vemcth/config_thresh.h"

class NodeIndex {
 public:
  static const size_t kNone = static_cast<size_t>(-1);

  // Room for `count` nodes at once, where a growing table would hold its old
  // slots and its new ones together.
  void Reserve(size_t count);
  // `node` is `index` from now on, in place of what it was.
  void Add(const AbstractConfigThresh* node, size_t index);
  // The index of `node`, or kNone.
  size_t Find(const AbstractConfigThresh* node) const {
    if (nodes_.empty() || node == nullptr) return kNone;
    for (size_t at = Hash(node);; at = (at + 1) & (nodes_.size() - 1)) {
      if (nodes_[at] == node) return indexes_[at];
      if (nodes_[at] == nullptr) return kNone;
    }
  }

 private:
  size_t Hash(const AbstractConfigThresh* node) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) * 0x9e3779b97f4a7c15ull) >> shift_);
  }
  void Resize(size_t slots);
  // Slot by slot, apart: 12 bytes a slot where a struct of both takes 16.
  std::vector<const AbstractConfigThresh*> nodes_;
  std::vector<uint32_t> indexes_;  // fewer than 2^32 nodes: each costs far more than a byte
  size_t count_ = 0;
  unsigned shift_ = 64;
};

#endif  // VEMCTH_TOOL_LOAD_NODE_INDEX_H_
