// The fault-injection loop shared by both libraries' tests: for each kind of
// call, fail the N-th one for N = 1, 2, ... until the operation runs to its
// end without meeting call N; after every run the database must open, pass
// PRAGMA integrity_check and hold either the old or the new state (the new
// one whenever the operation reported success).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/storage_faults/fault_vfs.h"
#include "test_util.h"

namespace faulttest {

struct Library {
  std::function<int(const char* name, sqlite3** db)> open;  // keyed
  std::function<int(sqlite3* db)> close;
};

inline int exec(sqlite3* db, const std::string& sql, std::string* rows = nullptr) {
  auto cb = [](void* arg, int n, char** v, char**) {
    if (auto* out = static_cast<std::string*>(arg)) {
      for (int i = 0; i < n; ++i) *out += (i ? "|" : "") + std::string(v[i] ? v[i] : "NULL");
      *out += '\n';
    }
    return 0;
  };
  return sqlite3_exec(db, sql.c_str(), cb, rows, nullptr);
}

// Builds the old state: a table spread over many pages, with overflow pages
// and an index, in a database that gives freed pages back to the file.
inline void buildOldState(const Library& lib, const std::string& name) {
  std::remove(name.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(lib.open(name.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(exec(db,
                 "PRAGMA auto_vacuum=FULL;"
                 "CREATE TABLE t(a INTEGER PRIMARY KEY, b BLOB, c TEXT);"
                 "CREATE INDEX tc ON t(c);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60)"
                 " INSERT INTO t SELECT i, zeroblob(200 + i * 13), 'row ' || i FROM n;"),
            SQLITE_OK);
  ASSERT_EQ(lib.close(db), SQLITE_OK);
}

// The operation: one transaction that rewrites, adds and removes rows under
// a small page cache (so changed pages reach the file before the commit) and
// shrinks the file at its commit. Returns whether it reported success.
inline bool runOperation(const Library& lib, const std::string& name, const std::string& journalMode) {
  sqlite3* db = nullptr;
  int rc = lib.open(name.c_str(), &db);
  bool ok = rc == SQLITE_OK;
  if (ok) {
    ok = exec(db, "PRAGMA cache_size=4; PRAGMA journal_mode=" + journalMode) == SQLITE_OK &&
         exec(db,
              "BEGIN;"
              "UPDATE t SET b = randomblob(length(b)), c = 'new ' || a WHERE a % 2 = 1;"
              "DELETE FROM t WHERE a % 2 = 0;"
              "INSERT INTO t SELECT a + 1000, zeroblob(150), 'added' FROM t WHERE a < 20;"
              "COMMIT;") == SQLITE_OK;
    if (!ok) exec(db, "ROLLBACK");
  }
  if (db && lib.close(db) != SQLITE_OK) ok = false;
  return ok;
}

// What the checks compare: the rows, and whether the check says "ok".
inline std::string contents(const Library& lib, const std::string& name, std::string* check) {
  sqlite3* db = nullptr;
  std::string rows;
  EXPECT_EQ(lib.open(name.c_str(), &db), SQLITE_OK);
  check->clear();
  EXPECT_EQ(exec(db, "PRAGMA integrity_check", check), SQLITE_OK);
  EXPECT_EQ(exec(db, "SELECT a, length(b), hex(substr(b, 1, 16)), c FROM t ORDER BY a", &rows),
            SQLITE_OK);
  EXPECT_EQ(lib.close(db), SQLITE_OK);
  return rows;
}

struct Outcome {
  int runs = 0;      // runs in which at least one failure was injected
  int injected = 0;  // failures injected over all runs, all survived
};

// The loop for one kind of call. Fails the test at the first run whose
// result is damaged, mixed, or reported as success without the new state.
inline Outcome loop(const Library& lib, Op op, bool persistent, const std::string& journalMode) {
  const std::string name = "faults.db";
  install();
  buildOldState(lib, name);
  const std::string oldFile = kovatest::readFile(name);
  std::string check;
  const std::string oldState = contents(lib, name, &check);
  // The new state: randomblob makes it differ from run to run, so the state
  // is compared without the blob bytes of rewritten rows.
  auto shape = [](const std::string& rows) {
    std::string out;
    size_t start = 0;
    while (start < rows.size()) {
      size_t end = rows.find('\n', start);
      std::string line = rows.substr(start, end - start);
      if (line.find("|new ") != std::string::npos) {
        size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
        line = line.substr(0, b) + "|*" + line.substr(c);
      }
      out += line + '\n';
      start = end + 1;
    }
    return out;
  };
  EXPECT_TRUE(runOperation(lib, name, journalMode));
  const std::string newState = shape(contents(lib, name, &check));
  EXPECT_NE(newState, shape(oldState));

  Outcome result;
  for (int n = 1;; ++n) {
    kovatest::writeFile(name, oldFile);
    std::remove((name + "-journal").c_str());
    arm(op, n, persistent);
    const bool reported = runOperation(lib, name, journalMode);
    const int injected = plan().injected;
    disarm();
    if (injected == 0) {
      // The operation no longer reaches call N: the loop is done.
      EXPECT_TRUE(reported) << opName(op) << " " << n << ": failed without an injected failure";
      break;
    }
    const std::string got = contents(lib, name, &check);
    const std::string where = std::string(opName(op)) + " #" + std::to_string(n) +
                              (persistent ? " and later" : "") + ", journal " + journalMode;
    EXPECT_EQ(check, "ok\n") << where;
    const bool isOld = got == oldState;
    const bool isNew = shape(got) == newState;
    EXPECT_TRUE(isOld || isNew) << where << ": neither the old nor the new state";
    if (reported) {
      EXPECT_TRUE(isNew) << where << ": success reported without the new state";
    }
    if (::testing::Test::HasFailure()) break;
    ++result.runs;
    result.injected += injected;
    if (n > 100000) {
      ADD_FAILURE() << "the loop does not end";
      break;
    }
  }
  std::printf("%s%s, journal %s: %d runs, %d injected failures survived\n", opName(op),
              persistent ? " (persistent)" : "", journalMode.c_str(), result.runs, result.injected);
  return result;
}

}  // namespace faulttest
