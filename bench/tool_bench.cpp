// The vemcth tool on the shapes that once made it quadratic, beside the
// module loading the same file in-process, in alternation: the tool's time
// over the load's is reported. The tool's work grows with elements times
// rows; what matters is that the ratio stays put as the shapes grow.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "benchmark/benchmark.h"
#include "load_files.h"
#include "loader.h"
#include "ratios.h"
#include "vemcth/vemcth.h"

namespace {

// The registry of the load being measured, as the agent's start-up makes it.
vemcth::Registry* registry = nullptr;

// Deleting null does nothing, so this may come before the first load; resetting the pointer keeps
// a second call from freeing twice.
void Forget() {
  delete registry;
  registry = nullptr;
}

struct ToolShape {
  const char* name;
  std::string (*xml)();
  const char* command;  // %1$s the threshold file, %2$s the rows file
};

// Stresses width: 20,000 sibling thresholds in one situation, with values 0 to 19999.
std::string Leaves() {
  std::string xml = "<situation name=\"L\">\n";
  for (int i = 0; i < 20000; ++i) xml += "  <threshold column=\"FREE_PCT\" value=\"" + std::to_string(i) + "\"/>\n";
  return xml + "</situation>\n";
}

// Stresses depth: the only threshold lies under 100,000 open elements.
std::string Nested() {
  std::string xml = "<situation name=\"N\">";
  for (int i = 0; i < 100000; ++i) xml += "<u>";
  xml += "<threshold column=\"FREE_PCT\" value=\"5\"/>";
  for (int i = 0; i < 100000; ++i) xml += "</u>";
  return xml + "</situation>\n";
}

// Everything stays on the first line, as the only newline comes last. Each element adds 10
// characters to the initial 3, so the loop stops at 1,000,003.
std::string OneLine() {
  std::string xml = "<s>";
  while (xml.size() < 1000000) xml += "<unknown/>";
  return xml + "</s>\n";
}

const ToolShape kShapes[] = {
    {"leaves_20k_rows_100_run_json", Leaves, "run --thresholds %1$s --rows %2$s --situation 'L: FREE_PCT < 1' --format json"},
    {"nested_unknown_100k_run", Nested, "run --thresholds %1$s --rows %2$s --situation 'N: FREE_PCT < 1'"},
    {"nested_unknown_100k_explain", Nested,
     "explain --thresholds %1$s --rows %2$s --row-number 100 --situation 'N: FREE_PCT < 1'"},
    {"one_line_unknown_1MB_check", OneLine, "check %1$s"},
};

const std::string& Rows() {
  static const std::string path = [] {
    std::string p = BenchFile("rows.csv");
    std::ofstream rows(p);
    rows << "MOUNT,FREE_PCT\n";
    for (int i = 0; i < 100; ++i) rows << "/m" << i << "," << i << "\n";
    return p;
  }();
  return path;
}

void ToolBeside(benchmark::State& state, const ToolShape* shape) {
  std::string xml = BenchFile(std::string(shape->name) + ".xml");
  std::ofstream(xml) << shape->xml();
  char command[1024];
  snprintf(command, sizeof command, shape->command, xml.c_str(), Rows().c_str());
  std::string line = std::string(VEMCTH_TOOL_PATH) + " " + command + " >/dev/null 2>&1";
  SideBySide seconds = Alternate(
      state, [] {},
      [&] {
        if (system(line.c_str()) == -1) state.SkipWithError("cannot run vemcth");
      },
      [&] {
        Forget();
        setenv("MUZOV_THRESHOLDS", xml.c_str(), 1);
        benchmark::DoNotOptimize(vemcth::InitializeOnce(&registry));
      });
  Forget();
  state.counters["ratio"] = seconds.Ratio();
  state.counters["tool_s"] = seconds.first / static_cast<double>(state.iterations());
}

// Ten situations, each with a key per mount and a default; NEW moves one threshold in each.
std::string TenSituations(int moved) {
  std::string xml = "<thresholds>\n";
  for (int s = 0; s < 10; ++s) {
    xml += "<situation name=\"S" + std::to_string(s) + "\">\n";
    for (int k = 0; k < 10; ++k) {
      // Only /m3 depends on `moved`: 30 for 0, 35 for 5. The other keys keep 10 + k, from 10 at
      // /m0 to 19 at /m9.
      xml += "  <key column=\"MOUNT\" value=\"/m" + std::to_string(k) + "\"><threshold column=\"FREE_PCT\">" +
             std::to_string(k == 3 ? 30 + moved : 10 + k) + "</threshold></key>\n";
    }
    xml += "  <default><threshold column=\"FREE_PCT\">5</threshold></default>\n</situation>\n";
  }
  return xml + "</thresholds>\n";
}

// vemcth diff on 100,000 rows by 10 situations beside two runs of the same input, in alternation.
void DiffBeside(benchmark::State& state) {
  std::string oldFile = BenchFile("diff_old.xml"), newFile = BenchFile("diff_new.xml"), rows = BenchFile("diff_rows.csv");
  std::ofstream(oldFile) << TenSituations(0);
  std::ofstream(newFile) << TenSituations(5);
  {
    std::ofstream out(rows);
    out << "MOUNT,FREE_PCT\n";
    for (int i = 0; i < 100000; ++i) out << "/m" << i % 12 << "," << i % 50 << "\n";
  }
  std::string situations;
  for (int s = 0; s < 10; ++s) situations += " --situation 'S" + std::to_string(s) + ": FREE_PCT < 20'";
  std::string tool = VEMCTH_TOOL_PATH;
  std::string diff = tool + " diff " + oldFile + " " + newFile + " --rows " + rows + situations + " >/dev/null 2>&1";
  std::string runOld = tool + " run --thresholds " + oldFile + " --rows " + rows + situations + " >/dev/null 2>&1";
  std::string runNew = tool + " run --thresholds " + newFile + " --rows " + rows + situations + " >/dev/null 2>&1";
  SideBySide seconds = Alternate(
      state, [] {},
      [&] {
        if (system(diff.c_str()) == -1) state.SkipWithError("cannot run vemcth");
      },
      [&] {
        if (system(runOld.c_str()) == -1 || system(runNew.c_str()) == -1) state.SkipWithError("cannot run vemcth");
      });
  state.counters["ratio"] = seconds.Ratio();
  state.counters["diff_s"] = seconds.first / static_cast<double>(state.iterations());
}

int RegisterTool() {
  benchmark::RegisterBenchmark("Tool/diff_100k_rows_10_situations", DiffBeside)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  Ratios().push_back({"diff / two runs, 100,000 rows by 10 situations", "Tool/diff_100k_rows_10_situations", "", 2.0,
                      1, "ratio"});
  // Must stay a reference: the address passed below is used only when the benchmarks run, long
  // after this loop, and a copy would be gone by then.
  for (const ToolShape& shape : kShapes) {
    std::string name = std::string("Tool/") + shape.name;
    benchmark::RegisterBenchmark(name.c_str(), ToolBeside, &shape)->Unit(benchmark::kMillisecond)->Iterations(3);
    // The goal of 0 has main print the figure with a dash and leave the exit status alone.
    Ratios().push_back({"vemcth / module load, " + std::string(shape.name), name, "", 0, 1, "ratio"});
  }
  return 0;
}

// Initializing this constant does the registering, before main runs the benchmarks; its value is
// not used.
const int registered = RegisterTool();

}  // namespace
