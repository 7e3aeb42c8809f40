// ZOV_ConfigurablePredicate: applies local thresholds, then forwards.
#include "trace.h"
#include "vemcth/configurable_predicate.h"

// Each call ends in the one predicate held in wrapped_. CheckForException alone first runs the
// tree at root_, which can rewrite thresholds inside wrapped_, so that step must come before the
// row is judged. The filter, sampling and validation calls run no tree and see wrapped_ as it
// stands at that moment.
VEM_TRACE_UNIT(vemaprdc);

// This object owns wrapped_, so the predicate must come from new and be deleted nowhere else.
ZOV_ConfigurablePredicate::~ZOV_ConfigurablePredicate() { delete wrapped_; }

// The tree's result is not examined: whatever it wrote, failed or matched, the
// row is checked by the wrapped predicate as it now stands.
int ZOV_ConfigurablePredicate::CheckForException(muzov* agent, char* row) {
  VEM_TRACE_LEVEL(trace, "CheckForException", 0x200);
  root_->ConfigurePredicate(agent, row, wrapped_);
  return wrapped_->CheckForException(agent, row);
}

int ZOV_ConfigurablePredicate::GetFilterInfo(muzov* agent, QRY1_FILTERINFO** info) {
  return wrapped_->GetFilterInfo(agent, info);
}

int ZOV_ConfigurablePredicate::GetFilterInfoForColumn(muzov* agent, char* column, QRY1_FILTERINFO** info) {
  return wrapped_->GetFilterInfoForColumn(agent, column, info);
}

void ZOV_ConfigurablePredicate::GetFilterPlan(void** plan, unsigned short* count, unsigned short* size) {
  wrapped_->GetFilterPlan(plan, count, size);
}

void ZOV_ConfigurablePredicate::DeleteFilterPlan() { wrapped_->DeleteFilterPlan(); }

void ZOV_ConfigurablePredicate::ResetFilterIndex() { wrapped_->ResetFilterIndex(); }

void ZOV_ConfigurablePredicate::PrintSelf() {
  VEM_TRACE_LEVEL(trace, "PrintSelf", 0x200);
  // Written before wrapped_ prints, so that the heading stands above its output.
  TRC1_Printf(trace.descriptor(), __LINE__, "User Defined Local Predicates:");
  wrapped_->PrintSelf();
}

int ZOV_ConfigurablePredicate::BeginSample(unsigned long sampleTime) { return wrapped_->BeginSample(sampleTime); }

int ZOV_ConfigurablePredicate::EndSample(muzov* agent) { return wrapped_->EndSample(agent); }

int ZOV_ConfigurablePredicate::Validate() { return wrapped_->Validate(); }
