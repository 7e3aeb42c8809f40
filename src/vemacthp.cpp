// ConfigThreshPredicate: threshold leaves, converted once and written per row.
#include <stdlib.h>
#include <string.h>

#include "column_name.h"
#include "trace.h"
#include "vemcth/config_thresh.h"

VEM_TRACE_UNIT();

ConfigThreshPredicate::ConfigThreshPredicate(AbstractConfigThresh* parent, const char* column, const char* value)
    : AbstractConfigThresh(parent), nativeValue_(nullptr), nativeLength_(0) {
  vemcth::SetColumnName(column_, column);
  SetCharData(value);
}

ConfigThreshPredicate::~ConfigThreshPredicate() { free(nativeValue_); }

int32_t ConfigThreshPredicate::ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) {
  VEM_TRACE_FUNCTION(trace, "ConfigurePredicate", 0x200);
  (void)row;
  int32_t status = 0;
  if (nativeValue_ == nullptr) {
    // A leaf whose text copy failed has nothing to convert; it fails as a
    // conversion would, rather than writing a threshold the file never gave.
    char* threshold = const_cast<char*>(text());
    status = threshold != nullptr ? predicate->ConvertTextThres(agent, column_, threshold,
                                                                static_cast<int>(strlen(threshold)),
                                                                &nativeValue_, &nativeLength_)
                                  : VEM_STATUS_NO_STORAGE;
    if (status != 0) {
      VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to convert [%s]:%s to native format.", column_,
                        threshold != nullptr ? threshold : "");
    }
  }
  if (status == 0) status = predicate->ModifyPredicate(agent, column_, nativeValue_, nativeLength_);
  return trace.Exit(__LINE__, status);
}
