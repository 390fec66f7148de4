// A process killed in the middle of a write transaction: the next open rolls
// the hot journal back, whichever of the two journal forms it was left in.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "storage_fixture.h"

using namespace storagetest;
namespace storage = kova::storage;

namespace {

const std::string kKey = "CrashKey77";
const unsigned char kJournalHead[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

std::string contents(const std::string& name) {
  sqlite3* db = nullptr;
  EXPECT_EQ(storage::open(name.c_str(), &db, kKey.c_str()), SQLITE_OK);
  std::string rows;
  EXPECT_EQ(run(db, "SELECT a, hex(b) FROM t ORDER BY a", &rows), SQLITE_OK);
  std::string check;
  EXPECT_EQ(run(db, "PRAGMA integrity_check", &check), SQLITE_OK);
  EXPECT_EQ(check, "ok\n");
  storage::close(db);
  return rows;
}

// Builds the database, then lets a child change most pages under a tiny page
// cache (so changed pages reach the file) and kills it before the commit.
std::string crashMidTransaction(const std::string& name) {
  sqlite3* db = nullptr;
  EXPECT_EQ(storage::open(name.c_str(), &db, kKey.c_str()), SQLITE_OK);
  EXPECT_EQ(run(db,
                "CREATE TABLE t(a INTEGER PRIMARY KEY, b BLOB);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1500)"
                " INSERT INTO t SELECT i, randomblob(150) FROM n;"),
            SQLITE_OK);
  storage::close(db);
  const std::string before = contents(name);
  const std::string fileBefore = kovatest::readFile(name);

  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    sqlite3* c = nullptr;
    storage::open(name.c_str(), &c, kKey.c_str());
    run(c, "PRAGMA cache_size=4; BEGIN; UPDATE t SET b = randomblob(150); DELETE FROM t WHERE a % 3 = 0;");
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(kovatest::readFile(name), fileBefore) << "no changed page reached the file";
  EXPECT_GT(kovatest::readFile(name + "-journal").size(), 512u) << "no hot journal";
  return before;
}

}  // namespace

TEST(Crash, HotJournalRolledBackOnNextOpen) {
  const std::string before = crashMidTransaction("crash.db");
  // This library leaves its journals plain.
  EXPECT_EQ(kovatest::readFile("crash.db-journal").substr(0, 8),
            std::string(reinterpret_cast<const char*>(kJournalHead), 8));
  EXPECT_EQ(contents("crash.db"), before);
  EXPECT_FALSE(kovatest::fileExists("crash.db-journal"));
}

// The other library writes its journals scrambled, the stream running on with
// the file offset; this one recognises such a journal by its header.
TEST(Crash, ScrambledJournalOfTheOtherLibraryRolledBack) {
  const std::string before = crashMidTransaction("other.db");
  const std::string journal = kovatest::readFile("other.db-journal");
  kovatest::writeFile("other.db-journal", scrambleByOffset(journal, kKey));
  EXPECT_EQ(contents("other.db"), before);
}
