// A situation predicate of the stand-in model that remembers what the module
// writes into it, so vemcth can show each row's thresholds without guessing.
#ifndef VEMCTH_TOOL_RECORDER_H_
#define VEMCTH_TOOL_RECORDER_H_

#include <string>
#include <vector>

#include "predicate_model.h"

struct Write {
  std::string column;
  standin::Value value;
  const void* native;  // the leaf's own stored value: identifies the leaf
};

class RecordingPredicate : public standin::ConditionPredicate {
 public:
  explicit RecordingPredicate(standin::Condition* comparisons) : standin::ConditionPredicate(comparisons) {}

  int ModifyPredicate(muzov* agent, char* column, void* value, short length) override {
    int status = ZOV_Predicate::ModifyPredicate(agent, column, value, length);
    if (status == 0) {
      Write write{column, standin::Value(), value};
      for (const standin::Comparison& c : condition()->all) {
        if (ZOV_CaseCompare(c.column.c_str(), column) == 0) {
          write.value = c.threshold;
          break;
        }
      }
      writes.push_back(write);
    }
    return status;
  }

  std::vector<Write> writes;
};

#endif  // VEMCTH_TOOL_RECORDER_H_
