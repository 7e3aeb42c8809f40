// Load and lookup cost: the agent's start-up (VEM_InitializePredicateParser) on generated files
// beside Expat parsing the same file with empty callbacks, heap per
// situation, and VEM_GetPredicate at 1,000 and 100,000 situations.
#include <expat.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "benchmark/benchmark.h"
#include "ratios.h"
#include "loader.h"
#include "load_files.h"
#include "vemcth/config_thresh.h"
#include "vemcth/vemcth.h"

namespace {

// The registry of the load being measured, as the agent's start-up makes it.
vemcth::Registry* registry = nullptr;

void Forget() {
  delete registry;
  registry = nullptr;
}

const int kSizes[] = {1000, 10000, 100000};

int loadedSize = 0;

void LoadFresh(int n) {
  Forget();
  setenv("MUZOV_THRESHOLDS", LoadFile(n).c_str(), 1);
  vemcth::InitializeOnce(&registry);
  loadedSize = n;
}

void Load(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  LoadFile(n);
  for (auto _ : state) {
    state.PauseTiming();
    Forget();
    malloc_trim(0);  // finish freeing the last load's trees here, not inside the timed load
    setenv("MUZOV_THRESHOLDS", LoadFile(n).c_str(), 1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(vemcth::InitializeOnce(&registry));
  }
  loadedSize = n;
  state.SetItemsProcessed(state.iterations() * n);
}

// The limit: Expat alone, fed the same file in the same chunks.
void ExpatOnly(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& path = LoadFile(n);
  for (auto _ : state) ParseWithEmptyCallbacks(path);
  state.SetItemsProcessed(state.iterations() * n);
}

// The module's load and Expat alone in alternation, so that the machine's
// moods weigh on both alike; their ratio is reported as a counter.
void LoadInterleaved(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& path = LoadFile(n);
  SideBySide seconds = Alternate(
      state,
      [&] {
        Forget();
        malloc_trim(0);
        setenv("MUZOV_THRESHOLDS", path.c_str(), 1);
      },
      [] { benchmark::DoNotOptimize(vemcth::InitializeOnce(&registry)); }, [&] { ParseWithEmptyCallbacks(path); });
  loadedSize = n;
  state.counters["ratio"] = seconds.Ratio();
  state.counters["per_situation"] = seconds.first / static_cast<double>(state.iterations()) / n;
}

size_t TreeBytes(const AbstractConfigThresh* node) {
  size_t bytes = node->text() != nullptr ? strlen(node->text()) + 1 : 0;
  if (const auto* key = dynamic_cast<const ConfigThreshKey*>(node)) {
    bytes += sizeof(ConfigThreshKey);
    for (const AbstractConfigThresh* child : key->children()) bytes += TreeBytes(child);
  } else {
    bytes += sizeof(ConfigThreshPredicate);
  }
  return bytes;
}

void ReportHeap(int n) {
  Forget();
  malloc_trim(0);
  size_t before = mallinfo2().uordblks;
  LoadFresh(n);
  size_t after = mallinfo2().uordblks;
  size_t nodes = 0;
  for (const ConfigThreshKey* root : *registry) nodes += TreeBytes(root);
  char line[200];
  snprintf(line, sizeof line, "heap per situation at %d: %.0f bytes held (node objects and texts: %.0f bytes)", n,
           static_cast<double>(after - before) / n, static_cast<double>(nodes) / n);
  Notes().push_back(line);
}

void Lookup(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  if (loadedSize != n) LoadFresh(n);
  std::vector<ZOV_Situation> records = LookupRecords(n, 1024);
  size_t next = 0;
  for (auto _ : state) {
    ZOV_Predicate* predicate = vemcth::GetPredicate(registry, &records[next++ & 1023], new ZOV_Predicate);
    benchmark::DoNotOptimize(predicate);
    delete predicate;
  }
}

int RegisterLoad() {
  for (int n : kSizes) {
    benchmark::RegisterBenchmark("Load/module", Load)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Load/expat_only", ExpatOnly)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Load/interleaved", LoadInterleaved)->Arg(n)->Unit(benchmark::kMillisecond);
    Ratios().push_back({"load / expat alone, " + std::to_string(n) + " situations",
                        "Load/interleaved/" + std::to_string(n), "", 1.5, 1, "ratio"});
  }
  Ratios().push_back({"load per situation, 100000 / 1000", "Load/interleaved/100000", "Load/interleaved/1000", 1.3, 1,
                      "per_situation"});
  benchmark::RegisterBenchmark("Lookup/VEM_GetPredicate", Lookup)->Arg(1000)->Arg(100000);
  Ratios().push_back({"lookup, 100000 / 1000 situations (log n: 1.67)", "Lookup/VEM_GetPredicate/100000",
                      "Lookup/VEM_GetPredicate/1000", 1.67, 1, ""});
  benchmark::RegisterBenchmark("Heap", [](benchmark::State& state) {
    for (auto _ : state) {
    }
    if (Notes().empty()) ReportHeap(100000);
  })->Iterations(1);
  return 0;
}

const int registered = RegisterLoad();

}  // namespace
