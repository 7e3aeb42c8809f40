// The tree shapes of the per-row measurements: each with its agent, row,
// situation predicate, wrapper, and the host calls the walk makes for the row
// (observed once, with the very arguments the walk passes). Shared by the
// benchmarks and by the tests that count allocations and trace syncs.
#ifndef VEMCTH_BENCH_SHAPES_H_
#define VEMCTH_BENCH_SHAPES_H_

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "table_agent.h"
#include "vemcth/config_thresh.h"
#include "vemcth/configurable_predicate.h"

struct HostCall {
  bool match;  // MatchColumnValue, else ModifyPredicate
  char* column;
  char* value;   // MatchColumnValue: the key's text
  void* native;  // ModifyPredicate: the leaf's stored value
  short length;
};

// The cheapest host there can be, for the limit the walk itself is measured
// against: an agent that answers with one strcmp against the row's one key
// value, a predicate whose write is one store and whose check one add.
class TrivialAgent : public muzov {
 public:
  const char* matches = "";  // the value every key is compared with
  int MatchColumnValue(void*, char*, int, char* value) override {
    return value != nullptr && strcmp(value, matches) == 0;
  }
};

class TrivialPredicate : public ZOV_Predicate {
 public:
  int ModifyPredicate(muzov*, char*, void* value, short) override {
    stored = value;
    return 0;
  }
  int CheckForException(muzov*, char*) override { return ++checks & 1; }
  void* stored = nullptr;
  int checks = 0;
};

struct Shape {
  std::string name;
  standin::TableAgent agent;
  ZOV_Predicate* bare = nullptr;  // owned by `wrapper`
  std::unique_ptr<ConfigThreshKey> root;
  std::unique_ptr<ZOV_ConfigurablePredicate> wrapper;
  std::vector<HostCall> calls;
  // The same tree over the trivial host; the walk makes the same calls on it.
  TrivialAgent trivialAgent;
  TrivialPredicate* trivial = nullptr;  // owned by `trivialWrapper`
  std::unique_ptr<ZOV_ConfigurablePredicate> trivialWrapper;
};

// One key holding one leaf (the key matches); ten keys, the tenth matching;
// ten keys, none matching, and a default; a root with twenty leaves. Each has
// checked its row once, so its leaves hold their converted values.
std::vector<std::unique_ptr<Shape>>& Shapes();

// The limit of a shape's row: exactly the host calls the walk makes (same
// calls, same arguments, same order), then the bare check. Returns its result.
int ReplayHostCalls(Shape* shape, char* row);
// The same calls against the trivial host: the cheapest limit.
int ReplayTrivialCalls(Shape* shape, char* row);

#endif  // VEMCTH_BENCH_SHAPES_H_
