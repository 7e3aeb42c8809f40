// A test fixture that loads threshold files afresh in every test, captures the
// trace and the agent log, and prints trees in a compact form:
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
#include "module_reset.h"
#include "vemacthx.h"
#include "vemcth/config_thresh.h"
#include "vemcth/vemcth.h"

class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    VEM_ResetForTesting();
    logPath_ = Temp("agent.log");
    remove(logPath_.c_str());
    setenv("VEM32_AGENT_LOG", logPath_.c_str(), 1);
  }
  void TearDown() override {
    VEM_ResetForTesting();
    unsetenv("VEM32_AGENT_LOG");
    unsetenv("MUZOV_THRESHOLDS");
  }

  static std::string Fixture(const std::string& name) { return std::string(VEMCTH_FIXTURES) + "/" + name; }

  int32_t Load(const std::string& path) {
    setenv("MUZOV_THRESHOLDS", path.c_str(), 1);
    return VEM_InitializePredicateParser();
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

  static ConfigThreshKey* Root(const char* name) {
    OrderedArray* registry = vemcth::Registry();
    return registry != nullptr ? static_cast<ConfigThreshKey*>(registry->FindEntry(const_cast<char*>(name)))
                               : nullptr;
  }
  static size_t Registered() {
    return VEM_RegisteredForTesting().size();
  }
  // The tree registered under `name`, or "(none)".
  static std::string Tree(const char* name) {
    ConfigThreshKey* root = Root(name);
    return root != nullptr ? Dump(root) : "(none)";
  }
  static std::string Dump(const AbstractConfigThresh* node) {
    auto text = [](const AbstractConfigThresh* n) { return std::string(n->text() != nullptr ? n->text() : "~"); };
    if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(node)) return std::string(leaf->column()) + ":" + text(leaf);
    auto* key = static_cast<const ConfigThreshKey*>(node);
    std::string out = key->parent() == nullptr ? text(key) : std::string(key->column()) + "=" + text(key);
    out += "{";
    LinkedListIter children(key->children());
    bool first = true;
    while (void* child = children.Next()) {
      if (!first) out += " ";
      out += Dump(static_cast<AbstractConfigThresh*>(child));
      first = false;
    }
    return out + "}";
  }

  // The agent log's entries without their time stamps.
  std::vector<std::string> LogEntries() const {
    std::vector<std::string> entries;
    std::ifstream log(logPath_);
    for (std::string line; std::getline(log, line);) entries.push_back(line.size() > 21 ? line.substr(21) : line);
    return entries;
  }

  std::string logPath_;
};

#endif  // VEMCTH_TESTS_LOADER_FIXTURE_H_
