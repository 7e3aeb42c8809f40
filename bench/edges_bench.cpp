// vemcth at its edges, measured side by side in one run: a header's cost per
// column at 10,000 and 200,000 columns, which must not grow with the columns;
// check's cost per key of a fleet's file, a key and a silence per host (every
// other one a twin the silence holds), at 10,000 and 200,000 keys, likewise;
// the peak memory of `check` beside the module's own load of the same file,
// and beside the size of a fleet's file of a key per host;
// and the peak memory of `test` refusing a test file past its cell cap,
// beside the file's size.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "load_files.h"
#include "loader.h"
#include "ratios.h"

namespace {

const char kThresholds[] = VEMCTH_SOURCE_DIR "/examples/disks/sitthres.xml";


// A rows file of three rows and `columns` columns beside MOUNT and FREE_PCT.
std::string WideRows(int columns) {
  std::string path = BenchFile("wide_" + std::to_string(columns) + ".csv");
  std::ofstream out(path);
  out << "MOUNT,ROLE,FREE_PCT";
  for (int c = 0; c < columns; ++c) out << ",C" << c;
  out << "\n";
  for (int r = 0; r < 3; ++r) {
    out << "/tmp,r," << r * 5;
    for (int c = 0; c < columns; ++c) out << "," << c % 10;
    out << "\n";
  }
  return path;
}

// Runs the tool with `arguments`, its output discarded; its peak resident
// memory in KiB, or -1 when it did not exit with `expected`.
long PeakOf(const std::vector<std::string>& arguments, int expected) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>("vemcth")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEMCTH_TOOL_PATH, argv.data());
    _exit(127);
  }
  return PeakKiB(child, expected);
}

// The module's peak loading `path` into a registry of its own, in a process of its own.
long ModulePeak(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    vemcth::Registry* registry = vemcth::Registry::Create();
    vemcth::FileSource file(path.c_str());
    _exit(registry != nullptr && vemcth::Load(&file, registry, nullptr) == 0 ? 0 : 1);
  }
  return PeakKiB(child, 0);
}

void WideHeader(benchmark::State& state) {
  std::string narrow = WideRows(10000);
  std::string wide = WideRows(200000);
  auto run = [](const std::string& rows) {
    return PeakOf({"run", "--thresholds", kThresholds, "--rows", rows, "--situation", "DISK_LOW: FREE_PCT < 10",
                   "--summary"},
                  0) >= 0;
  };
  SideBySide seconds = Alternate(
      state, [] {},
      [&] {
        if (!run(wide)) state.SkipWithError("vemcth run failed");
      },
      [&] {
        if (!run(narrow)) state.SkipWithError("vemcth run failed");
      });
  // Per column: the wide header's time over 200,000 against the narrow one's over 10,000.
  state.counters["ratio"] = seconds.Ratio() * 10000.0 / 200000.0;
  unlink(wide.c_str());
  unlink(narrow.c_str());
}

// A situation with `keys` keys on HOST, each after a silence of key/twin, the
// second of each host's two a twin, and a default.
std::string FleetKeys(int keys) {
  std::string path = BenchFile("fleet_" + std::to_string(keys) + ".xml");
  std::ofstream out(path);
  out << "<thresholds><situation name=\"FLEET\">\n";
  for (int i = 0; i < keys; ++i) {
    out << "  <!-- vemcth: ignore key/twin until 2999-12-31: kept for the migration -->\n  <key column=\"HOST\" value=\"h"
        << i / 2 << "\"><threshold column=\"FREE_PCT\">" << i % 50 << "</threshold></key>\n";
  }
  out << "  <default><threshold column=\"FREE_PCT\">8</threshold></default></situation></thresholds>\n";
  return path;
}

void CheckGrowth(benchmark::State& state) {
  std::string narrow = FleetKeys(10000);
  std::string wide = FleetKeys(200000);
  auto check = [&](const std::string& file) {
    if (PeakOf({"check", file}, 1) < 0) state.SkipWithError("vemcth check failed");
  };
  SideBySide seconds = Alternate(
      state, [] {}, [&] { check(wide); }, [&] { check(narrow); });
  // Per key: the big file's time over 200,000 keys against the small one's over 10,000.
  state.counters["ratio"] = seconds.Ratio() * 10000.0 / 200000.0;
  unlink(wide.c_str());
  unlink(narrow.c_str());
}

void CheckMemory(benchmark::State& state) {
  for (auto _ : state) {
  }
  std::string path = BenchFile("200k.xml");
  {
    std::ofstream out(path);
    out << "<thresholds>\n";
    for (int i = 0; i < 200000; ++i) {
      out << "  <situation name=\"SIT_" << i << "\">\n    <key column=\"MOUNT\" value=\"/m" << i % 100
          << "\">\n      <threshold column=\"FREE_PCT\">" << i % 50
          << "</threshold>\n    </key>\n    <default><threshold column=\"FREE_PCT\">8</threshold></default>\n"
          << "  </situation>\n";
    }
    out << "</thresholds>\n";
  }
  long module = ModulePeak(path);
  long check = PeakOf({"check", path}, 0);
  char line[240];
  snprintf(line, sizeof line, "check of 200,000 situations: peak RSS %ld KiB, the module's load %ld KiB: %.1f times", check,
           module, module > 0 ? static_cast<double>(check) / static_cast<double>(module) : 0);
  Notes().push_back(line);
  unlink(path.c_str());
  // A fleet's file of a key per host, each on lines of its own: check's peak beside the file's size.
  std::string fleet = BenchFile("hosts.xml");
  {
    std::ofstream out(fleet);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<thresholds>\n  <situation name=\"CPU_HIGH\">\n";
    for (int i = 0; i < 400000; ++i) {
      char host[16];
      snprintf(host, sizeof host, "host%06d", i);
      out << "    <key column=\"HOST\" value=\"" << host << "\">\n      <threshold column=\"CPU_PCT\">" << 50 + i % 40
          << "</threshold>\n    </key>\n";
    }
    out << "    <default>\n      <threshold column=\"CPU_PCT\">90</threshold>\n    </default>\n  </situation>\n"
        << "</thresholds>\n";
  }
  std::ifstream sized(fleet, std::ios::ate);
  double size = static_cast<double>(sized.tellg()) / 1024;
  long alone = PeakOf({"check", fleet}, 0);
  long situation = PeakOf({"check", fleet, "--situation", "CPU_HIGH: CPU_PCT > 90"}, 0);
  snprintf(line, sizeof line,
           "check of a key per host, 400,000 keys (%.0f KiB): peak RSS %ld KiB, %.1f times the file; with --situation "
           "%ld KiB, %.1f times (at most 10)",
           size, alone, static_cast<double>(alone) / size, situation, static_cast<double>(situation) / size);
  Notes().push_back(line);
  unlink(fleet.c_str());
}

void TestRefusalMemory(benchmark::State& state) {
  for (auto _ : state) {
  }
  std::string dir = BenchFile("tests");
  std::string thresholds = dir + "_sitthres.xml";
  std::string path = dir + "_past_cap.test.yaml";
  {
    std::ifstream in(kThresholds);
    std::ofstream(thresholds) << in.rdbuf();
    std::ofstream out(path);
    out << "thresholds: " << thresholds << "\nsituations:\n  DISK_LOW: FREE_PCT < 10\n"
        << "columns: [MOUNT:text, ROLE:text, FREE_PCT:int]\nrows:\n";
    for (int i = 0; i < 300000; ++i) {  // 1,200,000 cells
      out << "  - values: {MOUNT: /m" << i % 100 << ", ROLE: r" << i % 7 << ", FREE_PCT: " << i % 50
          << "}\n    expect:\n      DISK_LOW: {fires: " << (i % 50 < 8 ? "true" : "false") << "}\n";
    }
  }
  std::ifstream sized(path, std::ios::ate);
  long size = static_cast<long>(sized.tellg()) / 1024;
  long peak = PeakOf({"test", path}, 2);
  char line[240];
  snprintf(line, sizeof line, "test refusing a file past its cell cap: peak RSS %ld KiB for a %ld KiB file: %.1f times",
           peak, size, size > 0 ? static_cast<double>(peak) / static_cast<double>(size) : 0);
  Notes().push_back(line);
  unlink(path.c_str());
  unlink(thresholds.c_str());
}

int RegisterEdges() {
  benchmark::RegisterBenchmark("Edges/header_200k_beside_10k_columns", WideHeader)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  // About 20 times the time for 20 times the columns: linear, with a margin.
  Ratios().push_back({"run --summary per column, 200,000 / 10,000 columns", "Edges/header_200k_beside_10k_columns", "",
                      1.5, 1, "ratio"});
  benchmark::RegisterBenchmark("Edges/check_200k_beside_10k_keys", CheckGrowth)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  Ratios().push_back({"check per key and silence, 200,000 / 10,000 keys", "Edges/check_200k_beside_10k_keys", "", 1.5,
                      1, "ratio"});
  benchmark::RegisterBenchmark("Edges/check_memory", CheckMemory)->Iterations(1);
  benchmark::RegisterBenchmark("Edges/test_refusal_memory", TestRefusalMemory)->Iterations(1);
  return 0;
}

const int registered = RegisterEdges();

}  // namespace
