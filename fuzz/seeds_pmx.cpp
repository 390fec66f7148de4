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


// A database caught in the middle of a transaction whose changed pages have
// reached the file: the file and its hot journal, as a crash would leave them.
std::string hotPair() {
  setUp();
  std::remove("hot.db");
  std::remove("hot.db-journal");
  sqlite3* db = nullptr;
  if (pmx::storage::open("hot.db", &db, kKey) != SQLITE_OK) std::abort();
  sqlite3_exec(db,
               "PRAGMA page_size=512; CREATE TABLE t(a INTEGER PRIMARY KEY, b);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<12)"
               " INSERT INTO t SELECT i, zeroblob(100) FROM n;"
               "PRAGMA cache_size=2; BEGIN; UPDATE t SET b = zeroblob(90) || 'x';"
               "DELETE FROM t WHERE a > 8;",
               nullptr, nullptr, nullptr);
  std::string out = packWithJournal(readFile("hot.db"), readFile("hot.db-journal"));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::remove("hot.db");
  return out;
}

}  // namespace

std::vector<std::string> seedsOf(const std::string& target) {
  if (target != "pmx_storage_open") return {};
  return {database(std::string("PRAGMA page_size=512;") + kTemplateSql), database(""), hotPair(),
          database("PRAGMA page_size=512; CREATE TABLE QueryLog(ID INTEGER PRIMARY KEY, Time,"
                   " Query TEXT); INSERT INTO QueryLog VALUES(1, 5, 'DELETE FROM x');"
                   "CREATE TABLE BindData(ID, Data BLOB); INSERT INTO BindData VALUES(1, zeroblob(900));")};
}

}  // namespace kovafuzz
