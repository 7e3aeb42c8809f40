// The wrapping predicate that VEM_GetPredicate hands to the agent for a
// situation with local settings. Before each row it applies the situation's
// tree to the wrapped predicate; every other operation is forwarded unchanged.
// Ownership: owns the wrapped predicate, never the tree (the registry keeps it).
// Thread safety: calls on one wrapper, and CheckForException on wrappers of one
// situation (they share a tree), must not overlap.
#ifndef VEMCTH_CONFIGURABLE_PREDICATE_H_
#define VEMCTH_CONFIGURABLE_PREDICATE_H_

#include "vem32.h"
#include "vemcth/config_thresh.h"
#include "vemcth/export.h"

class VEMCTH_EXPORT ZOV_ConfigurablePredicate : public ZOV_Predicate {
 public:
  ZOV_ConfigurablePredicate(ZOV_Predicate* wrapped, AbstractConfigThresh* root)
      : wrapped_(wrapped), root_(root) {}
  ~ZOV_ConfigurablePredicate() override;

  int CheckForException(muzov* agent, char* row) override;
  int GetFilterInfo(muzov* agent, QRY1_FILTERINFO** info) override;
  int GetFilterInfoForColumn(muzov* agent, char* column, QRY1_FILTERINFO** info) override;
  void GetFilterPlan(void** plan, unsigned short* count, unsigned short* size) override;
  void DeleteFilterPlan() override;
  // ModifyPredicate and ConvertTextThres are the base class's own: called on
  // the wrapper, they act on its empty base part, not on the wrapped predicate.
  void ResetFilterIndex() override;
  void PrintSelf() override;
  int BeginSample(unsigned long sampleTime) override;
  int EndSample(muzov* agent) override;
  int Validate() override;

  ZOV_Predicate* wrapped() const { return wrapped_; }
  AbstractConfigThresh* root() const { return root_; }

 private:
  ZOV_Predicate* wrapped_;
  AbstractConfigThresh* root_;
};

#endif  // VEMCTH_CONFIGURABLE_PREDICATE_H_
