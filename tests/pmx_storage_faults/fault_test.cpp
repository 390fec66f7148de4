// Failed reads, writes, syncs and truncates under libpmx's storage variant,
// on a keyed station database file (its journals are scrambled too).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "sync/pmx_storage.h"
#include "tests/storage_faults/fault_loop.h"

namespace {

// Runs the shared fault loop on databases opened with this key. Each case unpacks an operation, a
// persistence flag and a journal mode, then hands them to the loop with callbacks that open
// through pmx::storage and close through sqlite3.
const char kKey[] = "FaultKey-4417";

faulttest::Library pmxLibrary() {
  return {[](const char* name, sqlite3** db) { return pmx::storage::open(name, db, kKey); },
          [](sqlite3* db) { return sqlite3_close(db); }};
}

using Case = std::tuple<faulttest::Op, bool, const char*>;

class PmxStorageFaults : public ::testing::TestWithParam<Case> {};

TEST_P(PmxStorageFaults, EveryFailureLeavesOldOrNewState) {
  auto [op, persistent, journal] = GetParam();
  faulttest::Outcome o = faulttest::loop(pmxLibrary(), op, persistent, journal);
  // A loop that injected no failure would have tested nothing, so a zero count fails the case.
  EXPECT_GT(o.injected, 0);
  RecordProperty("injected_failures_survived", o.injected);
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(faulttest::opName(std::get<0>(info.param))) +
         (std::get<1>(info.param) ? "Persistent" : "Once") + std::get<2>(info.param);
}

// Four operations, two persistence settings and two journal modes give 4 * 2 * 2 = 16 cases.
INSTANTIATE_TEST_SUITE_P(
    Loop, PmxStorageFaults,
    ::testing::Combine(::testing::Values(faulttest::Op::Read, faulttest::Op::Write,
                                         faulttest::Op::Sync, faulttest::Op::Truncate),
                       ::testing::Bool(), ::testing::Values("DELETE", "TRUNCATE")),
    caseName);

}  // namespace
