// Test entry: each test process works in its own temporary folder, which is
// also HOME, so no real start-up file, log or database of the user is touched.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "test_util.h"

namespace kovatest {
namespace {
std::string gTempDir;
}
const std::string& tempDir() { return gTempDir; }
}  // namespace kovatest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);

  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kova-test-XXXXXX";
  if (!mkdtemp(templ.data())) {
    perror("mkdtemp");
    return 2;
  }
  kovatest::gTempDir = templ;
  if (chdir(templ.c_str()) != 0) {
    perror("chdir");
    return 2;
  }
  setenv("HOME", templ.c_str(), 1);
  unsetenv("USERPROFILE");
  unsetenv("HOMEDRIVE");
  unsetenv("HOMEPATH");

  int rc = RUN_ALL_TESTS();

  if (!std::getenv("KOVA_KEEP_TMP")) {
    std::error_code ec;
    std::filesystem::remove_all(templ, ec);
  }
  return rc;
}
