// Benchmarks register pairs (measured, limit) here; after the run, main prints
// each ratio of the pair's times, both measured in the same run.
#ifndef VEMCTH_BENCH_RATIOS_H_
#define VEMCTH_BENCH_RATIOS_H_

#include <string>
#include <vector>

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

#endif  // VEMCTH_BENCH_RATIOS_H_
