// Seeds of libpmx's target, made with its own storage variant.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "sync/pmx_storage.h"

namespace kovafuzz {
namespace {

// This variant has no close of its own here; plain sqlite3_close ends its connections.
const KeyedOpen kLibrary{pmx::storage::open, sqlite3_close};

}  // namespace

std::vector<std::string> seedsOf(const std::string& target) {
  if (target != "pmx_storage_open") return {};
  // The page size is set before any table exists, because it is fixed once the database has
  // content. With 512-byte pages the 900-byte blob must spill onto overflow pages.
  return {keyedDatabase(kLibrary, std::string("PRAGMA page_size=512;") + kTemplateSql),
          keyedDatabase(kLibrary, ""), keyedHotPair(kLibrary),
          keyedDatabase(kLibrary,
                        "PRAGMA page_size=512; CREATE TABLE QueryLog(ID INTEGER PRIMARY KEY, Time,"
                        " Query TEXT); INSERT INTO QueryLog VALUES(1, 5, 'DELETE FROM x');"
                        "CREATE TABLE BindData(ID, Data BLOB); INSERT INTO BindData VALUES(1, zeroblob(900));")};
}

}  // namespace kovafuzz
