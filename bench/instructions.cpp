// Instruction counts of the same pairs the timed benchmarks compare, for a
// noisy machine: run under callgrind by instructions.sh, each case is counted
// between a zeroing and a dump of callgrind's statistics, named after the case.
#include <stdio.h>
#include <stdlib.h>
#include <valgrind/callgrind.h>

#include <string>

#include "load_files.h"
#include "shapes.h"
#include "trace_control.h"
#include "loader.h"
#include "vemcth/vemcth.h"

namespace {

// The registry of the load being measured, as the agent's start-up makes it.
vemcth::Registry* registry = nullptr;

void Forget() {
  delete registry;
  registry = nullptr;
}

const int kRows = 1000;
const int kLookups = 1000;

template <typename Body>
void Count(const std::string& name, Body body) {
  CALLGRIND_ZERO_STATS;
  body();
  CALLGRIND_DUMP_STATS_AT(name.c_str());
}

}  // namespace

int main() {
  standin::SetTraceLevels("none");
  for (auto& shape : Shapes()) {
    Shape* s = shape.get();
    char* row = s->agent.Row(0);
    Count("PerRow/" + s->name + "/wrapped", [&] {
      for (int i = 0; i < kRows; ++i) s->wrapper->CheckForException(&s->agent, row);
    });
    Count("PerRow/" + s->name + "/limit", [&] {
      for (int i = 0; i < kRows; ++i) ReplayHostCalls(s, row);
    });
    Count("PerRow/" + s->name + "/trivial_wrapped", [&] {
      for (int i = 0; i < kRows; ++i) s->trivialWrapper->CheckForException(&s->trivialAgent, row);
    });
    Count("PerRow/" + s->name + "/trivial_limit", [&] {
      for (int i = 0; i < kRows; ++i) ReplayTrivialCalls(s, row);
    });
  }
  for (int n : {1000, 10000, 100000}) {
    const std::string& path = LoadFile(n);
    Forget();
    setenv("MUZOV_THRESHOLDS", path.c_str(), 1);
    Count("Load/module/" + std::to_string(n), [] { vemcth::InitializeOnce(&registry); });
    Count("Load/expat_only/" + std::to_string(n), [&] { ParseWithEmptyCallbacks(path); });
    std::vector<ZOV_Situation> records = LookupRecords(n, kLookups);
    // The first lookup after loading sorts the registry, once.
    Count("Sort/" + std::to_string(n), [&] { delete vemcth::GetPredicate(registry, &records[0], new ZOV_Predicate); });
    Count("Lookup/" + std::to_string(n), [&] {
      for (const ZOV_Situation& record : records) {
        ZOV_Predicate* predicate = vemcth::GetPredicate(registry, &record, new ZOV_Predicate);
        delete predicate;
      }
    });
  }
  Forget();
  return 0;
}
