// A test fixture that loads threshold files afresh in every test, as the
// agent's start-up does (the file MUZOV_THRESHOLDS names, into a registry of
// the test's own), captures the agent log, and prints trees in a compact form:
//   root NAME{...}, key COLUMN=TEXT{...}, leaf COLUMN:TEXT, missing text as ~.
#ifndef VEMCTH_TESTS_LOADER_FIXTURE_H_
#define VEMCTH_TESTS_LOADER_FIXTURE_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/trace_capture.h"
#include "loader.h"
#include "vemacthx.h"
#include "vemcth/config_thresh.h"
#include "vemcth/vemcth.h"

class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    logPath_ = Temp("agent.log");
    remove(logPath_.c_str());
    setenv("VEM32_AGENT_LOG", logPath_.c_str(), 1);
  }
  void TearDown() override {
    Forget();
    unsetenv("VEM32_AGENT_LOG");
    unsetenv("MUZOV_THRESHOLDS");
  }

  static std::string Fixture(const std::string& name) { return std::string(VEMCTH_FIXTURES) + "/" + name; }

  // Releases the registry and its trees: the next Initialize loads afresh.
  void Forget() {
    delete registry_;
    registry_ = nullptr;
  }
  // The agent's start-up on the test's registry.
  int32_t Initialize() { return vemcth::InitializeOnce(&registry_); }
  int32_t Load(const std::string& path) {
    Forget();
    setenv("MUZOV_THRESHOLDS", path.c_str(), 1);
    return Initialize();
  }
  int32_t LoadFixture(const std::string& name) { return Load(Fixture(name)); }
  int32_t LoadText(const std::string& xml, const std::string& name = "thresholds.xml") {
    std::string path = WriteFile(name, xml);
    return Load(path);
  }
  // A path in the temporary folder of this test and process alone, so tests
  // (and the test runs of several builds) can run in parallel.
  static std::string Temp(const std::string& name) {
    return testing::TempDir() + "vemcth_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
  }
  static std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = Temp(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  ConfigThreshKey* Root(const char* name) const { return registry_ != nullptr ? registry_->Find(name) : nullptr; }
  size_t Registered() const { return registry_ != nullptr ? registry_->size() : 0; }
  // The tree registered under `name`, or "(none)".
  std::string Tree(const char* name) const {
    ConfigThreshKey* root = Root(name);
    return root != nullptr ? Dump(root) : "(none)";
  }
  static std::string Dump(const AbstractConfigThresh* node) {
    auto text = [](const AbstractConfigThresh* n) { return std::string(n->text() != nullptr ? n->text() : "~"); };
    if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(node)) return std::string(leaf->column()) + ":" + text(leaf);
    auto* key = static_cast<const ConfigThreshKey*>(node);
    std::string out = key->parent() == nullptr ? text(key) : std::string(key->column()) + "=" + text(key);
    out += "{";
    bool first = true;
    for (const AbstractConfigThresh* child : key->children()) {
      if (!first) out += " ";
      out += child != nullptr ? Dump(child) : "(null)";
      first = false;
    }
    return out + "}";
  }

  // The agent log's entries without their time stamps, from the log file or `path`.
  std::vector<std::string> LogEntries(const std::string& path = "") const {
    std::vector<std::string> entries;
    std::ifstream log(path.empty() ? logPath_ : path);
    for (std::string line; std::getline(log, line);) entries.push_back(line.size() > 21 ? line.substr(21) : line);
    return entries;
  }

  std::string logPath_;
  vemcth::Registry* registry_ = nullptr;  // null until a start-up creates it
};

#endif  // VEMCTH_TESTS_LOADER_FIXTURE_H_
