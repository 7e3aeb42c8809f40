// ConfigThreshKey: inner nodes, their children and the walk over them (its
// loop is walk_run.h's, built here without reports for the agent).
#include <stdlib.h>
#include <string.h>

#include <new>

#include "column_name.h"
#include "trace.h"
#include "vemacthx.h"
#include "vemcth/config_thresh.h"
#include "walk.h"
#include "walk_run.h"

VEM_TRACE_UNIT(vemacthk);

namespace vemcth {
TRC1_Descriptor keyConfigureTrace = VEM_TRACE_DESCRIPTOR_INIT("ConfigurePredicate", 0x8000, walk_run::kConfigureLine);
TRC1_Descriptor keyProcessTrace = VEM_TRACE_DESCRIPTOR_INIT("ProcessThresholds", 0x800, walk_run::kProcessLine);
}  // namespace vemcth


ConfigThreshKey::ConfigThreshKey(AbstractConfigThresh* parent, const char* column, const char* value)
    : AbstractConfigThresh(parent), walkCount_(0), children_(nullptr), walkChildren_(walkInline_),
      walkInline_{{nullptr, WalkChild::kEnd}, {nullptr, WalkChild::kEnd}} {
  vemcth::SetColumnName(column_, column);
  SetCharData(value);
}

// Children go first child first, each with its own subtree before the next.
// They are taken from the walk's run, which holds every child the list does:
// the list's RemoveFirst cannot tell a null child from its end, and would
// leave the children after one unreleased.
ConfigThreshKey::~ConfigThreshKey() {
  for (int32_t i = 0; i < walkCount_; ++i) delete walkChildren_[i].node;
  delete children_;  // its entries were the children just released
  if (walkChildren_ != walkInline_) free(walkChildren_);
}

int32_t ConfigThreshKey::AppendNewConfig(AbstractConfigThresh* child) {
  VEM_TRACE_LEVEL(trace, "AppendNewConfig", 0x200);
  if (children_ == nullptr) {
    children_ = new (std::nothrow) LinkedList(nullptr, nullptr);
    if (children_ == nullptr) {
      VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate LinkedList!");
      return 1;
    }
  }
  // Room for the child and the end, before the child is linked, so that a
  // child is either in both or in neither. The heap run holds a power of two
  // entries, so it is full when the count and the end make one.
  bool onHeap = walkChildren_ != walkInline_;
  if (onHeap ? ((walkCount_ + 1) & walkCount_) == 0 : walkCount_ == 1) {
    size_t entries = 2 * (static_cast<size_t>(walkCount_) + 1);
    auto* grown = static_cast<WalkChild*>(malloc(sizeof(WalkChild) * entries));
    if (grown == nullptr) return VEM_STATUS_NO_STORAGE;
    memcpy(grown, walkChildren_, sizeof(WalkChild) * (static_cast<size_t>(walkCount_) + 1));
    if (onHeap) free(walkChildren_);
    walkChildren_ = grown;
  }
  int32_t status = children_->AppendEntry(child);
  if (status != 0) return status;
  // A null child ends the walk of its siblings, as the end of the list does.
  WalkChild::Kind kind = WalkChild::kEnd;
  if (child != nullptr) {
    kind = vemcth::walk_run::IsExactly<ConfigThreshPredicate>(child) ? WalkChild::kLeaf
           : vemcth::walk_run::IsExactly<ConfigThreshKey>(child)     ? WalkChild::kKey
                                                   : WalkChild::kOther;
  }
  walkChildren_[walkCount_++] = {child, kind};
  walkChildren_[walkCount_] = {nullptr, WalkChild::kEnd};
  return 0;
}

int32_t ConfigThreshKey::ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) {
  static_assert(__LINE__ == vemcth::walk_run::kConfigureLine, "the descriptor names this line");
  return vemcth::Walk::Run<true, false>(this, agent, row, predicate, nullptr);
}

int32_t ConfigThreshKey::ProcessThresholds(muzov* agent, void* row, ZOV_Predicate* predicate) {
  static_assert(__LINE__ == vemcth::walk_run::kProcessLine, "the descriptor names this line");
  return vemcth::Walk::Run<false, false>(this, agent, row, predicate, nullptr);
}
