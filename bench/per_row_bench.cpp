// Per-row cost: CheckForException through a wrapper, beside the bare
// predicate and beside the limit, a loop that makes exactly the host calls
// the walk makes for the row (same calls, same arguments, same order), then
// the bare check.
#include "benchmark/benchmark.h"
#include "ratios.h"
#include "shapes.h"

namespace {

void Wrapped(benchmark::State& state, Shape* s) {
  ZOV_Predicate* predicate = s->wrapper.get();
  char* row = s->agent.Row(0);
  for (auto _ : state) benchmark::DoNotOptimize(predicate->CheckForException(&s->agent, row));
}

void Bare(benchmark::State& state, Shape* s) {
  ZOV_Predicate* predicate = s->bare;
  char* row = s->agent.Row(0);
  for (auto _ : state) benchmark::DoNotOptimize(predicate->CheckForException(&s->agent, row));
}

void Limit(benchmark::State& state, Shape* s) {
  char* row = s->agent.Row(0);
  for (auto _ : state) benchmark::DoNotOptimize(ReplayHostCalls(s, row));
}

int RegisterPerRow() {
  for (auto& shape : Shapes()) {
    Shape* s = shape.get();
    std::string base = "PerRow/" + s->name + "/";
    benchmark::RegisterBenchmark((base + "wrapped").c_str(), Wrapped, s)->Repetitions(5);
    benchmark::RegisterBenchmark((base + "bare").c_str(), Bare, s)->Repetitions(5);
    benchmark::RegisterBenchmark((base + "limit").c_str(), Limit, s)->Repetitions(5);
    Ratios().push_back({"per row, wrapped / limit, " + s->name, base + "wrapped", base + "limit", 1.3});
  }
  return 0;
}

const int registered = RegisterPerRow();

}  // namespace
