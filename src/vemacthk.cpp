// ConfigThreshKey: inner nodes, their children and the walk over them.
#include <new>

#include "column_name.h"
#include "trace.h"
#include "vemcth/config_thresh.h"

VEM_TRACE_UNIT();

ConfigThreshKey::ConfigThreshKey(AbstractConfigThresh* parent, const char* column, const char* value)
    : AbstractConfigThresh(parent), children_(nullptr) {
  vemcth::SetColumnName(column_, column);
  SetCharData(value);
}

// Children go first child first, each with its own subtree before the next.
ConfigThreshKey::~ConfigThreshKey() {
  if (children_ == nullptr) return;
  while (void* child = children_->RemoveFirst()) delete static_cast<AbstractConfigThresh*>(child);
  delete children_;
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
  return children_->AppendEntry(child);
}

int32_t ConfigThreshKey::ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) {
  VEM_TRACE_FUNCTION(trace, "ConfigurePredicate", 0x8000);
  if (!AppliesToEveryRow() && agent->MatchColumnValue(row, column_, ZOV_MATCH_EQUAL, const_cast<char*>(text())) == 0) {
    return trace.Exit(__LINE__, VEM_WALK_NEXT);
  }
  return trace.Exit(__LINE__, ProcessThresholds(agent, row, predicate));
}

int32_t ConfigThreshKey::ProcessThresholds(muzov* agent, void* row, ZOV_Predicate* predicate) {
  VEM_TRACE_FUNCTION(trace, "ProcessThresholds", 0x800);
  int32_t last = VEM_WALK_NEXT;
  if (children_ != nullptr) {
    LinkedListIter children(children_);
    while (last == VEM_WALK_NEXT) {
      void* child = children.Next();
      if (child == nullptr) break;
      last = static_cast<AbstractConfigThresh*>(child)->ConfigurePredicate(agent, row, predicate);
    }
  }
  return trace.Exit(__LINE__, last == VEM_WALK_APPLIED_ENDED ? VEM_WALK_APPLIED_ENDED : VEM_WALK_APPLIED);
}
