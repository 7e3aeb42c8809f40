// The column name a key or leaf keeps: at most VEM_COLUMN_NAME_LENGTH
// characters of the given column, upper-cased; empty when none is given.
#ifndef VEMCTH_SRC_COLUMN_NAME_H_
#define VEMCTH_SRC_COLUMN_NAME_H_

#include <string.h>

#include "vem32.h"
#include "vemcth/config_thresh.h"

namespace vemcth {

inline void SetColumnName(char (&name)[VEM_COLUMN_NAME_LENGTH + 1], const char* column) {
  name[0] = '\0';
  if (column != nullptr) {
    strncpy(name, column, VEM_COLUMN_NAME_LENGTH);
    name[VEM_COLUMN_NAME_LENGTH] = '\0';
  }
  ZOV_ConvertToUpper(name);
}

}  // namespace vemcth

#endif  // VEMCTH_SRC_COLUMN_NAME_H_
