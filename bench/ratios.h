// Benchmarks register pairs (measured, limit) here; after the run, main prints
// each ratio of the pair's times, both measured in the same run.
#ifndef VEMCTH_BENCH_RATIOS_H_
#define VEMCTH_BENCH_RATIOS_H_

#include <chrono>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

struct RatioPair {
  std::string label;
  std::string measured;  // benchmark names, as Google Benchmark reports them
  std::string limit;     // empty: the measured benchmark's counter is the ratio itself
  double goal;           // the ratio must not exceed this; 0: reported without a goal
  double scale = 1;      // ratio = measured / limit * scale
  std::string counter;   // compare this counter of the benchmarks, not their times
};

std::vector<RatioPair>& Ratios();
// Extra lines to print after the ratios (figures that are not times).
std::vector<std::string>& Notes();

// Waits for the child process `child`: its peak resident memory in KiB, or
// -1 when it could not be started or did not exit with `expected`.
long PeakKiB(int child, int expected);

// Seconds that two pieces of work took in all, run side by side.
struct SideBySide {
  double first = 0;
  double second = 0;
  double Ratio() const { return second > 0 ? first / second : 0; }
};

// Runs `prepare` (untimed), then `first` and `second` (each timed), once per
// iteration of `state`: in alternation, so that whatever the machine does
// meanwhile weighs on both alike.
template <typename Prepare, typename First, typename Second>
SideBySide Alternate(benchmark::State& state, Prepare prepare, First first, Second second) {
  SideBySide seconds;
  for (auto _ : state) {
    prepare();
    auto start = std::chrono::steady_clock::now();
    first();
    auto middle = std::chrono::steady_clock::now();
    second();
    auto end = std::chrono::steady_clock::now();
    seconds.first += std::chrono::duration<double>(middle - start).count();
    seconds.second += std::chrono::duration<double>(end - middle).count();
  }
  return seconds;
}

#endif  // VEMCTH_BENCH_RATIOS_H_
