// Host agent framework (libvem32.so): the agent object, the predicate interface
// a situation is checked through, the situation record, text helpers and the
// agent log. The agent owns its rows; whoever creates a predicate owns it.
// Thread safety: none of these types lock; callers serialise use of one object.
#ifndef HOST_VEM32_H_
#define HOST_VEM32_H_

#include <stdint.h>

#include "vem32_export.h"

// Filter record passed through predicates; modules never look inside it.
struct QRY1_FILTERINFO;

// Length of the name field of a situation record, terminator included.
#define ZOV_SITUATION_NAME_SIZE 256

// The host's record of one situation. Modules read only `name`.
struct ZOV_Situation {
  char name[ZOV_SITUATION_NAME_SIZE];  // NUL-terminated
  const char* description;
};

// Status of a predicate operation whose storage was refused.
#define VEM32_STATUS_NO_STORAGE 0x21030004

// Operator code of MatchColumnValue: the row's column equals the value.
#define ZOV_MATCH_EQUAL 1

// The agent: it samples rows and answers questions about them.
class VEM32_API muzov {
 public:
  muzov() = default;
  virtual ~muzov();
  // Non-zero when column `column` of `row` stands in relation `op` to `value`.
  virtual int MatchColumnValue(void* row, char* column, int op, char* value) = 0;

  muzov(const muzov&) = delete;
  muzov& operator=(const muzov&) = delete;
};

// A situation's condition over one row. The base class implements threshold
// conversion and writing on the host's own state; a default-constructed
// predicate compares nothing.
class VEM32_API ZOV_Predicate {
 public:
  ZOV_Predicate();
  virtual ~ZOV_Predicate();

  // 1 when the row meets the condition, 0 when it does not.
  virtual int CheckForException(muzov* agent, char* row);
  virtual int GetFilterInfo(muzov* agent, QRY1_FILTERINFO** info);
  virtual int GetFilterInfoForColumn(muzov* agent, char* column, QRY1_FILTERINFO** info);
  virtual void GetFilterPlan(void** plan, unsigned short* count, unsigned short* size);
  virtual void DeleteFilterPlan();
  // Makes `value` (native form, `length` bytes) the threshold of every
  // comparison on `column`. 0 on success.
  virtual int ModifyPredicate(muzov* agent, char* column, void* value, short length);
  // Converts `text` into the native form of `column`: a malloc'ed buffer that
  // the caller frees, stored in *value with its length in *valueLength. 0 on
  // success, VEM32_STATUS_NO_STORAGE when the storage for it was refused.
  virtual int ConvertTextThres(muzov* agent, char* column, char* text, int length, void** value,
                               short* valueLength);
  virtual void ResetFilterIndex();
  virtual void PrintSelf();
  virtual int BeginSample(unsigned long sampleTime);
  virtual int EndSample(muzov* agent);
  virtual int Validate();

  ZOV_Predicate(const ZOV_Predicate&) = delete;
  ZOV_Predicate& operator=(const ZOV_Predicate&) = delete;

 protected:
  // The host's own state behind ConvertTextThres, ModifyPredicate and
  // CheckForException; opaque to modules, which never build predicates.
  struct State;
  explicit ZOV_Predicate(State* state);  // takes ownership
  State* state() const { return state_; }

 private:
  State* state_;
};


extern "C" {
// 0 when `a` and `b` are equal ignoring ASCII case; non-zero otherwise or when
// exactly one of them is null.
VEM32_API int ZOV_CaseCompare(const char* a, const char* b);
// Upper-cases ASCII letters of `text` in place; a null text is left alone.
VEM32_API void ZOV_ConvertToUpper(char* text);
// Appends one line to the agent log: time, id, source and text, with control
// characters escaped. The log is the file named by VEM32_AGENT_LOG, else
// standard error. 0 on success, an errno value otherwise.
VEM32_API int MUZOV_insert_log(const char* id, const char* text, const char* source);
}

#endif  // HOST_VEM32_H_
