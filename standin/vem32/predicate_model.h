// The stand-in predicate model: a conjunction of comparisons COLUMN OP VALUE
// over a TableAgent's typed columns, compiled from text and held (owned) by a
// ZOV_Predicate. ConvertTextThres and ModifyPredicate work on the comparisons
// of the named column; CheckForException returns 1 when every comparison holds.
// A predicate without comparisons never fires.
#ifndef STANDIN_VEM32_PREDICATE_MODEL_H_
#define STANDIN_VEM32_PREDICATE_MODEL_H_

#include <string>
#include <vector>

#include "table_agent.h"
#include "vem32.h"

namespace standin {

enum class Operator { kLess, kLessEqual, kGreater, kGreaterEqual, kEqual, kNotEqual };

struct Comparison {
  std::string column;  // as written in the condition
  size_t columnIndex;  // in the agent the condition was compiled against
  Operator op;
  Value threshold;
};

struct Condition {
  std::vector<Comparison> all;
};

// "<", "<=", ">", ">=", "==" or "!=".
VEM32_API const char* OperatorText(Operator op);

// Compiles `condition`: comparisons `COLUMN OP VALUE` joined by AND (any case),
// OP one of < <= > >= == !=, VALUE a number or a text in single or double
// quotes, each column one of the agent's. Returns null with a one-line reason
// in *error when the text cannot be used. The caller owns the result.
VEM32_API Condition* CompileCondition(const TableAgent& agent, const char* condition,
                                                std::string* error);

// The condition with its current thresholds, e.g. "FREE_PCT < 20 AND MOUNT == '/tmp'".
VEM32_API std::string FormatCondition(const Condition& comparisons);

// Decodes a native threshold of `type` as ConvertTextThres produced it.
VEM32_API bool DecodeNative(ColumnType type, const void* value, short length, Value* out);

// A situation predicate over a compiled condition (owned; may be null, and
// then the predicate compares nothing). The base class's ConvertTextThres,
// ModifyPredicate and CheckForException work on it.
class VEM32_API ConditionPredicate : public ZOV_Predicate {
 public:
  explicit ConditionPredicate(Condition* condition);
  const Condition* condition() const;
};

}  // namespace standin

#endif  // STANDIN_VEM32_PREDICATE_MODEL_H_
