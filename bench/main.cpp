// Runs the benchmarks, then prints every registered ratio from the same run.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <map>

#include "benchmark/benchmark.h"
#include "ratios.h"
#include "trace_control.h"

// The static sits inside the function so that registrations made while other files' globals
// initialize find a constructed vector, whatever the order.
std::vector<RatioPair>& Ratios() {
  static std::vector<RatioPair> ratios;
  return ratios;
}

std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

long PeakKiB(int child, int expected) {
  int status = 0;
  struct rusage usage;
  // A failed fork (-1) must stop before wait4, which would take -1 to mean any child. A child
  // killed by a signal fails WIFEXITED and also gives -1.
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    return -1;
  }
  return usage.ru_maxrss;
}

namespace {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each benchmark's median over its repetitions (or its one run).
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The library's iteration and repetition suffixes are left out, so pairs must be registered
      // under the plain name plus arguments, such as Load/interleaved/1000.
      std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // The first single run is kept as a fallback; the median replaces it once the repetitions
      // are aggregated.
      if ((run.run_type == Run::RT_Iteration && times.count(name) == 0) || median) {
        // This time is in the benchmark's own unit, so two benchmarks compared by time must use
        // the same unit.
        times[name] = run.GetAdjustedRealTime();
        for (const auto& counter : run.counters) counters[name + "#" + counter.first] = counter.second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> counters;  // "BENCHMARK#COUNTER" -> value
};

}  // namespace

int main(int argc, char** argv) {
  standin::SetTraceLevels("none");
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-52s %9s %6s\n", "ratio (same run)", "value", "goal");
  bool allMet = true;
  for (const RatioPair& pair : Ratios()) {
    const std::map<std::string, double>& values = pair.counter.empty() ? reporter.times : reporter.counters;
    std::string suffix = pair.counter.empty() ? "" : "#" + pair.counter;
    auto measured = values.find(pair.measured + suffix);
    auto limit = pair.limit.empty() ? values.end() : values.find(pair.limit + suffix);
    // A pair whose benchmark did not run, for instance because a filter left it out, is skipped
    // and does not count as missed.
    if (measured == values.end() || (!pair.limit.empty() && (limit == values.end() || limit->second <= 0))) continue;
    // Without a limit the divisor is 1: a "ratio" counter of 1.2 stays 1.2 and meets a goal of
    // 1.3.
    double ratio = measured->second / (pair.limit.empty() ? 1 : limit->second) * pair.scale;
    if (pair.goal <= 0) {  // a figure to report, with no goal
      printf("%-52s %9.2f %6s\n", pair.label.c_str(), ratio, "-");
      continue;
    }
    bool met = ratio <= pair.goal;
    allMet = allMet && met;
    printf("%-52s %9.2f %6.2f%s\n", pair.label.c_str(), ratio, pair.goal, met ? "" : "  MISSED");
  }
  for (const std::string& note : Notes()) printf("%s\n", note.c_str());
  benchmark::Shutdown();
  // A single missed goal makes the exit status 1, so a script can act on it.
  return allMet ? 0 : 1;
}
