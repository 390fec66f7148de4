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

std::string database(const std::string& sql) {
  setUp();
  std::remove("seed.db");
  sqlite3* db = nullptr;
  if (pmx::storage::open("seed.db", &db, kKey) != SQLITE_OK) std::abort();
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string out = readFile("seed.db");
  std::remove("seed.db");
  return out;
}

}  // namespace

std::vector<std::string> seedsOf(const std::string& target) {
  if (target != "pmx_storage_open") return {};
  return {database(std::string("PRAGMA page_size=512;") + kTemplateSql), database(""),
          database("PRAGMA page_size=512; CREATE TABLE QueryLog(ID INTEGER PRIMARY KEY, Time,"
                   " Query TEXT); INSERT INTO QueryLog VALUES(1, 5, 'DELETE FROM x');"
                   "CREATE TABLE BindData(ID, Data BLOB); INSERT INTO BindData VALUES(1, zeroblob(900));")};
}

}  // namespace kovafuzz
