// vemcth run --summary streaming rows: on 1,000,000 rows beside the bare
// reading of the same CSV with the CSV library alone, in alternation; and the
// tool's peak memory at 1,000,000 and 10,000,000 rows, which must not grow
// with the rows.
#include <csv.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>

#include "benchmark/benchmark.h"
#include "ratios.h"

namespace {

const char kThresholds[] = VEMCTH_SOURCE_DIR "/examples/disks/sitthres.xml";

// A rows file of `rows` rows, written once per run of the suite.
std::string RowsFile(long rows) {
  std::string path = "/tmp/vemcth_bench_rows_" + std::to_string(rows) + "_" + std::to_string(getpid()) + ".csv";
  std::ifstream existing(path);
  if (existing.good()) return path;
  std::ofstream out(path);
  out << "MOUNT,ROLE,FREE_PCT\n";
  for (long i = 0; i < rows; ++i) out << "/m" << i % 100 << ",r" << i % 7 << "," << i % 50 << "\n";
  return path;
}

void CountField(void*, size_t, void* fields) { ++*static_cast<long*>(fields); }
void CountRecord(int, void*) {}

// The limit: libcsv alone reading the file in 64 KiB pieces, every field delivered.
long BareRead(const std::string& path) {
  struct csv_parser parser;
  csv_init(&parser, CSV_APPEND_NULL);
  long fields = 0;
  int file = open(path.c_str(), O_RDONLY);
  char buffer[1 << 16];
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) {
    csv_parse(&parser, buffer, static_cast<size_t>(n), CountField, CountRecord, &fields);
  }
  csv_fini(&parser, CountField, CountRecord, &fields);
  csv_free(&parser);
  close(file);
  return fields;
}

// Runs the tool on `rows` and returns its peak resident memory in KiB, or -1.
long RunSummary(const std::string& rows) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(VEMCTH_TOOL_PATH, "vemcth", "run", "--thresholds", kThresholds, "--rows", rows.c_str(), "--situation",
          "DISK_LOW: FREE_PCT < 10", "--summary", static_cast<char*>(nullptr));
    _exit(127);
  }
  return PeakKiB(child, 0);
}

void SummaryBesideBareRead(benchmark::State& state) {
  std::string rows = RowsFile(1000000);
  SideBySide seconds = Alternate(
      state, [] {},
      [&] {
        if (RunSummary(rows) < 0) state.SkipWithError("vemcth run failed");
      },
      [&] { benchmark::DoNotOptimize(BareRead(rows)); });
  state.counters["ratio"] = seconds.Ratio();
}

void PeakMemory(benchmark::State& state) {
  for (auto _ : state) {
  }
  long small = RunSummary(RowsFile(1000000));
  long large = RunSummary(RowsFile(10000000));
  char line[200];
  snprintf(line, sizeof line, "run --summary peak RSS: %ld KiB at 1,000,000 rows, %ld KiB at 10,000,000 rows", small,
           large);
  Notes().push_back(line);
  unlink(RowsFile(10000000).c_str());
  unlink(RowsFile(1000000).c_str());
}

// A fleet's rows: 1,000 agents, 1,000 samples each, interleaved as one export holds them.
std::string FleetFile() {
  std::string path = "/tmp/vemcth_bench_fleet_" + std::to_string(getpid()) + ".csv";
  std::ifstream existing(path);
  if (existing.good()) return path;
  std::ofstream out(path);
  out << "HOST,MOUNT,FREE_PCT\n";
  const char* mounts[] = {"/tmp", "/var", "/", "/home", "/backup/1"};
  for (long sample = 0; sample < 1000; ++sample) {
    for (long host = 0; host < 1000; ++host) out << "h" << host << "," << mounts[(sample + host) % 5] << "," << (sample * 7 + host) % 40 << "\n";
  }
  return path;
}

// Seconds one run --summary --by HOST --jobs `jobs` takes, the best of three.
double FleetSeconds(const std::string& rows, unsigned jobs) {
  std::string command = std::string(VEMCTH_TOOL_PATH) + " run --thresholds " + kThresholds + " --rows " + rows +
                        " --situation 'DISK_LOW: FREE_PCT < 10' --by HOST --summary --jobs " + std::to_string(jobs) +
                        " >/dev/null 2>&1";
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (system(command.c_str()) == -1) return 0;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best == 0 || seconds < best) best = seconds;
  }
  return best;
}

void JobsSpeedUp(benchmark::State& state) {
  for (auto _ : state) {
  }
  std::string rows = FleetFile();
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  double one = FleetSeconds(rows, 1);
  std::string line = "run --summary --by HOST, 1,000,000 rows of 1,000 agents: --jobs 1 " + std::to_string(one) + " s";
  for (unsigned jobs : {2u, 4u, cores}) {
    if (jobs > cores) continue;
    double seconds = FleetSeconds(rows, jobs);
    char part[120];
    snprintf(part, sizeof part, "; --jobs %u speed-up %.2f (goal %.2f)", jobs, seconds > 0 ? one / seconds : 0,
             0.7 * jobs);
    line += part;
  }
  Notes().push_back(line);
  unlink(rows.c_str());
}

int RegisterRows() {
  benchmark::RegisterBenchmark("Rows/jobs_speed_up", JobsSpeedUp)->Iterations(1);
  benchmark::RegisterBenchmark("Rows/run_summary_1M_beside_bare_csv", SummaryBesideBareRead)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  Ratios().push_back({"run --summary / bare CSV read, 1,000,000 rows", "Rows/run_summary_1M_beside_bare_csv", "", 3.0,
                      1, "ratio"});
  benchmark::RegisterBenchmark("Rows/peak_memory", PeakMemory)->Iterations(1);
  return 0;
}

const int registered = RegisterRows();

}  // namespace
