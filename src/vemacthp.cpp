// ConfigThreshPredicate: threshold leaves, converted once and written per row.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "column_name.h"
#include "trace.h"
#include "vemcth/config_thresh.h"
#include "walk.h"

VEM_TRACE_UNIT(vemacthp);

namespace {
// The line of ConfigurePredicate's first statement, which its descriptor
// carries and its entry event names, wherever the leaf is applied.
constexpr int kConfigureLine = 36;
}  // namespace

namespace vemcth {
// At namespace scope, for the walk to apply leaves in line (walk.h).
TRC1_Descriptor leafConfigureTrace = VEM_TRACE_DESCRIPTOR_INIT("ConfigurePredicate", 0x200, kConfigureLine);
std::atomic<bool> conversionRefusalTold{false};
}  // namespace vemcth

ConfigThreshPredicate::ConfigThreshPredicate(AbstractConfigThresh* parent, const char* column, const char* value)
    : AbstractConfigThresh(parent), nativeValue_(nullptr), nativeLength_(0), converted_(false) {
  vemcth::SetColumnName(column_, column);
  SetCharData(value);
}

ConfigThreshPredicate::~ConfigThreshPredicate() { free(nativeValue_); }

int32_t ConfigThreshPredicate::ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) {
  static_assert(__LINE__ == kConfigureLine, "the descriptor names this line");
  (void)row;
  return vemcth::Walk::ApplyLeaf(this, agent, predicate);
}

int32_t vemcth::Walk::ApplyLeafTraced(ConfigThreshPredicate* leaf, muzov* agent, ZOV_Predicate* predicate,
                                      uint32_t level) {
  TRC1_Event(&leafConfigureTrace, kConfigureLine, TRC1_EVENT_ENTRY);
  int32_t status = Apply(leaf, agent, predicate, level);
  TRC1_Event(&leafConfigureTrace, __LINE__, TRC1_EVENT_EXIT_VALUE, static_cast<intptr_t>(status));
  return status;
}

int32_t vemcth::Walk::Convert(ConfigThreshPredicate* leaf, muzov* agent, ZOV_Predicate* predicate, uint32_t level) {
  int32_t status = ConvertText(leaf, agent, predicate);
  if (status != 0) {
    const char* threshold = leaf->text();
    const TakenLevel trace(&leafConfigureTrace, level);
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to convert [%s]:%s to native format.", leaf->column_,
                      threshold != nullptr ? threshold : "");
    if (status == VEM32_STATUS_NO_STORAGE) TellConversionRefused(leaf);
  }
  return status;
}

// A conversion the host refused for lack of storage leaves the leaf's
// threshold out of force for that row; the next row that reaches the leaf
// tries again. The agent log is told once per process, at the first: the
// shortage is the process's, not the row's, and an entry per failed row would
// flood the log with one line per sample (each needing storage of its own),
// where one says that the local thresholds stopped being reliably in force
// from then on. The trace still has every failure.
void vemcth::Walk::TellConversionRefused(const ConfigThreshPredicate* leaf) {
  if (conversionRefusalTold.exchange(true, std::memory_order_relaxed)) return;
  const AbstractConfigThresh* root = leaf;
  while (root->parent() != nullptr) root = root->parent();
  char message[512];
  snprintf(message, sizeof message,
           "Storage ran out converting threshold %s of situation %s; rows are checked with the thresholds already in "
           "force until a conversion succeeds (said once)",
           leaf->column_, root->text() != nullptr ? root->text() : "");
  MUZOV_insert_log("EMCTHX04", message, "Predicate");
}
