/*
 * Fills the table that Find probes: Add keeps at least half the slots empty, so that a probe for
 * an absent node ends, and Resize refills a larger table through Add.
 */
#include "load/node_index.h"

void NodeIndex::Reserve(size_t count) {
  size_t slots = 16;
  while (slots < count * 2) slots *= 2;
  if (slots > nodes_.size()) Resize(slots);
}

void NodeIndex::Resize(size_t slots) {
  std::vector<const AbstractConfigThresh*> nodes(slots, nullptr);
  std::vector<uint32_t> indexes(slots, 0);
  nodes.swap(nodes_);
  indexes.swap(indexes_);
  // Leaves the hash's top bits as the slot: 16 slots give a shift of 60, so 0 to 15.
  shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots));
  count_ = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {  // the old slots
    if (nodes[i] != nullptr) Add(nodes[i], indexes[i]);
  }
}

void NodeIndex::Add(const AbstractConfigThresh* node, size_t index) {
  if ((count_ + 1) * 2 > nodes_.size()) Resize(nodes_.empty() ? 16 : nodes_.size() * 2);
  size_t at = Hash(node);
  while (nodes_[at] != nullptr && nodes_[at] != node) at = (at + 1) & (nodes_.size() - 1);
  if (nodes_[at] == nullptr) ++count_;
  nodes_[at] = node;
  indexes_[at] = static_cast<uint32_t>(index);
}
