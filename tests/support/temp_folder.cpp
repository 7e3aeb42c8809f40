// Gives each test program a temporary folder of its own, made in TMPDIR
// (else /tmp) when the program starts and removed when it ends: every test
// writes its files under testing::TempDir(), which names it (through
// TEST_TMPDIR), so that two runs of the suite on one machine never meet and
// no other local user can plant a file a test then reads.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

class TempFolder : public testing::Environment {
 public:
  void SetUp() override {
    const char* tmpdir = getenv("TMPDIR");
    std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/vemcth-test-XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    ASSERT_NE(mkdtemp(made.data()), nullptr) << pattern;
    folder_ = made.data();
    setenv("TEST_TMPDIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

testing::Environment* const kTempFolder = testing::AddGlobalTestEnvironment(new TempFolder);

}  // namespace
