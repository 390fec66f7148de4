// A keyed open that runs out of memory while listing its connection as ours.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "kova/installer.h"  // codeBuf, codeLen
#include "storage/storage.h"
#include "tests/storage_faults/fault_loop.h"

namespace storage = kova::storage;

namespace {

const std::string kKey = "Listing key 1";

bool failListing() { return true; }

int keyedOpen(bool utf16, const char* name, sqlite3** db, const std::string& key) {
  if (!utf16) return storage::open(name, db, key.c_str());
  const std::string n(name);
  const std::u16string wide(n.begin(), n.end());
  return storage::open16(wide.c_str(), db, key.c_str());
}

std::string keyInForce() {
  return codeBuf ? std::string(reinterpret_cast<char*>(codeBuf), codeLen) : "(none)";
}

}  // namespace

// The open fails as the engine's own failed opens do: SQLITE_NOMEM and no
// connection, so the caller's close has nothing to free. The key goes with
// it unless another connection still holds it.
TEST(ListingFault, OpenLeavesNoConnectionAndReleasesUnusedKey) {
  struct Case {
    bool utf16;
    bool otherOpen;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.utf16 ? "open16" : "open") +
                 (c.otherOpen ? ", another connection open" : ", nothing else open"));
    sqlite3* other = nullptr;
    if (c.otherOpen) {
      ASSERT_EQ(storage::open("other.db", &other, kKey.c_str()), SQLITE_OK);
      ASSERT_EQ(faulttest::exec(other, "CREATE TABLE IF NOT EXISTS o(x)"), SQLITE_OK);
    }

    storage::setListingFaultHook(failListing);
    sqlite3* db = nullptr;
    testing::internal::CaptureStdout();
    const int rc = keyedOpen(c.utf16, "nomem.db", &db, kKey);
    storage::setListingFaultHook(nullptr);
    EXPECT_EQ(rc, SQLITE_NOMEM);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(storage::close(db), SQLITE_OK);  // what a caller does after any open
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    if (c.otherOpen) {
      EXPECT_EQ(keyInForce(), kKey);
      sqlite3* refused = nullptr;
      EXPECT_EQ(storage::open("third.db", &refused, "A different key"), SQLITE_ERROR);
      storage::close(refused);
      EXPECT_EQ(faulttest::exec(other, "INSERT INTO o VALUES(1)"), SQLITE_OK);
      EXPECT_EQ(storage::close(other), SQLITE_OK);
    }
    EXPECT_EQ(keyInForce(), "(none)");

    // Nothing of the failed open is left behind: the file opens and takes
    // a write lock under the same key.
    ASSERT_EQ(keyedOpen(c.utf16, "nomem.db", &db, kKey), SQLITE_OK);
    EXPECT_TRUE(storage::isOurs(db));
    EXPECT_EQ(faulttest::exec(db, "BEGIN EXCLUSIVE; CREATE TABLE IF NOT EXISTS t(x); COMMIT;"),
              SQLITE_OK);
    EXPECT_EQ(storage::close(db), SQLITE_OK);
    EXPECT_EQ(keyInForce(), "(none)");
  }
}
