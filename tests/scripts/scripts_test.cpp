// scripts/demo and scripts/demo-mirror refuse a station key that would select
// the installer's built-in storage key, which the mirror's layer does not
// have, before they build, install, create or start anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

TEST(DemoScripts, RefuseAShortStationKeyBeforeDoingAnything) {
  const std::string dir = kovatest::tempDir();
  // Nothing may be made there: a script that goes on fails at its first
  // temporary folder instead of starting a server.
  const std::string tmp = dir + "/no-tmp";
  const std::string demo = kovatest::sourcePath("scripts/demo");
  const std::string mirror = kovatest::sourcePath("scripts/demo-mirror");
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // after env TMPDIR=...
    std::string says;
  } cases[] = {
      {"demo, a 3-character KOVA_STATION_KEY", {"KOVA_STATION_KEY=abc", demo}, "demo: KOVA_STATION_KEY is shorter"},
      {"demo-mirror --prepare, a 3-character KEY",
       {mirror, "--prepare", dir + "/prepared", dir + "/st/KOVA.db", "abc"}, "demo-mirror: KEY is shorter"},
      {"demo-mirror, an empty KEY", {mirror, dir + "/st/KOVA.db", ""}, "demo-mirror: KEY is shorter"},
      {"demo-mirror, a 4-character DEMO_STATION_KEY", {"DEMO_STATION_KEY=abcd", mirror},
       "demo-mirror: DEMO_STATION_KEY is shorter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto r = kovatest::runCommand(argv);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.says + " than 5 characters"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("built-in storage key, which the mirror (libpmx) does not have"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(kovatest::fileExists(dir + "/prepared"));
  EXPECT_FALSE(kovatest::fileExists(tmp));
}
