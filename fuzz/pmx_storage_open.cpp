// libpmx's storage variant opening arbitrary bytes as a station database
// (with a hot journal when the input holds one, see writeDatabaseFiles):
// keyed open, reads, a write transaction (with its scrambled journal),
// integrity checks, close.
#include <sqlite3.h>

#include "fuzz/support.h"
#include "sync/pmx_storage.h"

namespace kovafuzz {

int pmxStorageOpen(const uint8_t* data, size_t size) {
  setUp();
  clearScratch();
  writeDatabaseFiles(data, size);
  resetBudget();
  sqlite3* db = nullptr;
  if (pmx::storage::open("f.db", &db, kKey) == SQLITE_OK) exerciseDatabase(db);
  if (db) sqlite3_close(db);
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::pmxStorageOpen)
