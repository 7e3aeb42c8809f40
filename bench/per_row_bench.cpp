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

// Wrapped and limit in alternating batches, so that whatever the machine does
// meanwhile weighs on both alike; reports their ratio as a counter. `trivial`
// measures both over the trivial host, whose calls cost next to nothing.
void Interleaved(benchmark::State& state, Shape* s, bool trivial) {
  ZOV_Predicate* predicate = trivial ? s->trivialWrapper.get() : s->wrapper.get();
  muzov* agent = trivial ? static_cast<muzov*>(&s->trivialAgent) : &s->agent;
  int (*replay)(Shape*, char*) = trivial ? ReplayTrivialCalls : ReplayHostCalls;
  char* row = s->agent.Row(0);
  const int kBatch = 256;
  SideBySide seconds = Alternate(
      state, [] {},
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(predicate->CheckForException(agent, row));
      },
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(replay(s, row));
      });
  state.counters["ratio"] = seconds.Ratio();
}

// Goals over the trivial host, shape by shape (in the order of Shapes()).
const double kTrivialGoals[] = {1.6, 1.4, 1.5, 1.4};

int RegisterPerRow() {
  size_t index = 0;
  for (auto& shape : Shapes()) {
    Shape* s = shape.get();
    std::string base = "PerRow/" + s->name + "/";
    benchmark::RegisterBenchmark((base + "wrapped").c_str(), Wrapped, s)->Repetitions(5);
    benchmark::RegisterBenchmark((base + "bare").c_str(), Bare, s)->Repetitions(5);
    benchmark::RegisterBenchmark((base + "limit").c_str(), Limit, s)->Repetitions(5);
    benchmark::RegisterBenchmark((base + "interleaved").c_str(), Interleaved, s, false)->Repetitions(5);
    benchmark::RegisterBenchmark((base + "trivial_interleaved").c_str(), Interleaved, s, true)->Repetitions(5);
    Ratios().push_back({"per row, wrapped / limit, " + s->name, base + "interleaved", "", 1.3, 1, "ratio"});
    Ratios().push_back({"per row over a trivial host, " + s->name, base + "trivial_interleaved", "",
                        kTrivialGoals[index++], 1, "ratio"});
  }
  return 0;
}

const int registered = RegisterPerRow();

}  // namespace
