// The installer's storage layer opening arbitrary bytes as a station
// database (with a hot journal when the input holds one, see
// writeDatabaseFiles): keyed open, reads, a write transaction, integrity
// checks, close.
#include <sqlite3.h>

#include <cstdio>

#include "fuzz/support.h"
#include "storage/storage.h"

namespace kovafuzz {

int storageOpen(const uint8_t* data, size_t size) {
  setUp();
  clearScratch();
  writeDatabaseFiles(data, size);
  resetBudget();
  sqlite3* db = nullptr;
  if (kova::storage::open("f.db", &db, kKey) == SQLITE_OK) exerciseDatabase(db);
  if (db) kova::storage::close(db);
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::storageOpen)
