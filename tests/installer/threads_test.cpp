// Two host threads in the installer interface at once: the calls are
// serialised, so each thread gets what it gets when the calls run one after
// the other, and nothing shared (the shell's connection, the storage key) is
// used by both at the same time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "test_util.h"

using host::c;
using host::query;

namespace {

const char kKey[] = "StationKey1";

std::mutex boxMutex;
int boxCount = 0;

int countBox(const char*, const char*, unsigned) {
  std::lock_guard<std::mutex> g(boxMutex);
  ++boxCount;
  return 1;
}

// What one station's life gives: creation, an import, the upgrade and the
// version query, each entry point's result.
std::string stationRun(const std::string& name) {
  std::string folder = "st-" + name, work = "work-" + name, db = folder + "/KOVA.db";
  mkdir(folder.c_str(), 0700);
  mkdir(work.c_str(), 0700);
  std::string out;
  out += "create " + std::to_string(createDataBase0(
                         0, c(kovatest::sourcePath("installer/sample/station-1.0a.sql")), c(db), nullptr));
  out += " import " + std::to_string(importData(c("rows.sql"), c(db)));
  out += " upgrade " + std::to_string(patcher(c(folder), c(work), c(kKey), 0));
  char buffer[16] = {};
  out += " version " + std::to_string(getVersion(buffer, c(folder), c(kKey))) + " " + buffer;
  return out;
}

// What the station then holds. The test opens it itself, outside the
// library's call lock, so only while no other thread is in the library: the
// storage key is process-wide and unlocked.
std::string stationRows(const std::string& name) {
  return " rows " + query("st-" + name + "/KOVA.db", kKey, "SELECT count(*) FROM Extra;")[0][0];
}

}  // namespace

TEST(InstallerThreads, TwoThreadsGetWhatOneAfterTheOtherGives) {
  KovaSetMessageBoxHandler(countBox);
  KovaSetSetting("STATION_KEY", kKey);
  kovatest::writeFile("rows.sql",
                      "CREATE TABLE Extra(x);\nINSERT INTO Extra VALUES(1);\nINSERT INTO Extra VALUES(2);\n");
  testing::internal::CaptureStdout();
  std::string serial = stationRun("serial");
  serial += stationRows("serial");
  char fixedVersion[16] = {};
  const int fixedResult = getVersion(fixedVersion, c("st-serial"), c(kKey));

  constexpr int kRounds = 4;
  std::vector<std::string> got[2];
  std::vector<std::string> versions;
  std::thread stations[2];
  for (int t = 0; t < 2; ++t)
    stations[t] = std::thread([t, &got] {
      for (int r = 0; r < kRounds; ++r) got[t].push_back(stationRun(std::to_string(t) + "-" + std::to_string(r)));
    });
  std::thread reader([&versions] {
    for (int i = 0; i < 40; ++i) {
      char buffer[16] = {};
      versions.push_back(std::to_string(getVersion(buffer, c("st-serial"), c(kKey))) + " " + buffer);
    }
  });
  for (std::thread& s : stations) s.join();
  reader.join();
  for (int t = 0; t < 2; ++t)
    for (int r = 0; r < kRounds; ++r) got[t][r] += stationRows(std::to_string(t) + "-" + std::to_string(r));
  testing::internal::GetCapturedStdout();
  KovaSetMessageBoxHandler(nullptr);

  EXPECT_EQ(serial, "create 0 import 2 upgrade 0 version 0 1.3 rows 2");
  for (int t = 0; t < 2; ++t)
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(got[t][r], serial) << "thread " << t << " round " << r;
  const std::string fixed = std::to_string(fixedResult) + " " + fixedVersion;
  EXPECT_EQ(fixed, "0 1.3");
  for (const std::string& v : versions) EXPECT_EQ(v, fixed);
  EXPECT_EQ(codeBuf, nullptr);
}
