// The station database file form, the key rules and the name rule.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include "kova/installer.h"  // codeBuf, codeLen, wBuf
#include "platform/settings.h"
#include "storage_fixture.h"

using namespace storagetest;
namespace storage = kova::storage;

namespace {

const std::string kFill =
    "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300)"
    " INSERT INTO t SELECT i, printf('row %05d %s', i, hex(zeroblob(20))) FROM n;"
    "CREATE INDEX tb ON t(b);";

sqlite3* openKeyed(const std::string& name, const char* key, int* rcOut = nullptr) {
  sqlite3* db = nullptr;
  int rc = storage::open(name.c_str(), &db, key);
  if (rcOut) *rcOut = rc;
  else EXPECT_EQ(rc, SQLITE_OK) << name;
  return db;
}

void makeKeyed(const std::string& name, const char* key, const std::string& sql) {
  sqlite3* db = openKeyed(name, key);
  ASSERT_EQ(run(db, sql), SQLITE_OK);
  ASSERT_EQ(storage::close(db), SQLITE_OK);
}

}  // namespace

// The stored form, decoded here from the formula, is the engine's own file
// with the product magic in bytes 0-15 and nothing else changed.
TEST(FileForm, DecodesToStockPagesWithProductMagic) {
  const std::string key = "KeyAbcdefg";  // 10 bytes: divides neither 24 nor 1024
  makeKeyed("form.db", key.c_str(), kFill);
  makeStockFile("stock.sqlite", kFill);

  const std::string raw = kovatest::readFile("form.db");
  const std::string stock = kovatest::readFile("stock.sqlite");
  ASSERT_EQ(raw.size(), stock.size());
  ASSERT_GT(raw.size(), 3u * 1024);
  ASSERT_EQ(raw.size() % 1024, 0u);
  const std::string plain = unscramblePages(raw, key);
  EXPECT_EQ(plain.substr(0, 16), kProductMagic);
  EXPECT_EQ(stock.substr(0, 16), kStockMagic);
  EXPECT_EQ(plain.substr(16), stock.substr(16)) << "pages differ from the engine's own";
  EXPECT_EQ(raw.find("row 00001"), std::string::npos) << "plain text in a scrambled file";
  EXPECT_EQ(raw.find(std::string(kStockMagic, 0, 15)), std::string::npos);
}

// A new database gets page size 1024; an existing one keeps its own.
TEST(FileForm, PageSizeOfNewAndExistingDatabases) {
  makeKeyed("new.db", "abcdefgh", "CREATE TABLE t(x);");
  sqlite3* db = openKeyed("new.db", "abcdefgh");
  std::string rows;
  ASSERT_EQ(run(db, "PRAGMA page_size", &rows), SQLITE_OK);
  EXPECT_EQ(rows, "1024\n");
  storage::close(db);

  db = openKeyed("big.db", "abcdefgh");
  ASSERT_EQ(run(db, "PRAGMA page_size=4096; CREATE TABLE t(x); INSERT INTO t VALUES(1);"),
            SQLITE_OK);
  storage::close(db);
  db = openKeyed("big.db", "abcdefgh");
  rows.clear();
  ASSERT_EQ(run(db, "PRAGMA page_size; SELECT x FROM t", &rows), SQLITE_OK);
  EXPECT_EQ(rows, "4096\n1\n");
  storage::close(db);
  EXPECT_EQ(unscramblePages(kovatest::readFile("big.db"), "abcdefgh", 4096).substr(0, 16),
            kProductMagic);

  // A page size changed by VACUUM: the file is rewritten in the new pages.
  db = openKeyed("vac.db", "abcdefgh");
  ASSERT_EQ(run(db, kFill + "PRAGMA page_size=2048; VACUUM;"), SQLITE_OK);
  storage::close(db);
  db = openKeyed("vac.db", "abcdefgh");
  rows.clear();
  ASSERT_EQ(run(db, "PRAGMA page_size; SELECT count(*) FROM t; PRAGMA integrity_check", &rows),
            SQLITE_OK);
  EXPECT_EQ(rows, "2048\n300\nok\n");
  storage::close(db);
  const std::string plain = unscramblePages(kovatest::readFile("vac.db"), "abcdefgh", 2048);
  EXPECT_EQ(plain.substr(0, 16), kProductMagic);
  EXPECT_NE(plain.find("row 00001"), std::string::npos);
}

// Reading decodes by file offset: the change check at offset 24 reads true,
// so an unchanged file keeps its page cache between read transactions.
TEST(FileForm, PageCacheKeptAcrossReadTransactions) {
  makeKeyed("cache.db", "KeyAbcdefg", kFill);
  sqlite3* db = openKeyed("cache.db", "KeyAbcdefg");
  std::string rows;
  ASSERT_EQ(run(db, "SELECT count(*) FROM t", &rows), SQLITE_OK);
  int cur = 0, hi = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &hi, 1);
  EXPECT_GT(cur, 0);
  ASSERT_EQ(run(db, "SELECT count(*) FROM t", &rows), SQLITE_OK);
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &hi, 1);
  EXPECT_EQ(cur, 0) << "page cache discarded";
  EXPECT_EQ(rows, "300\n300\n");
  storage::close(db);
}

TEST(KeyRules, LengthSelectsBuiltInOrGivenKey) {
  const std::string builtIn = kova::settings::get(kova::settings::Id::StorageKey);
  ASSERT_EQ(builtIn.size(), 92u);
  struct Case {
    const char* key;
    std::string expected;
  } cases[] = {
      {"", builtIn}, {"abcd", builtIn}, {nullptr, builtIn}, {"abcde", "abcde"},
      {"Station key 2", "Station key 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "(null)");
    sqlite3* db = openKeyed("k.db", c.key);
    ASSERT_NE(codeBuf, nullptr);
    EXPECT_EQ(codeLen, static_cast<int16_t>(c.expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(codeBuf), codeLen), c.expected);
    testing::internal::CaptureStdout();
    EXPECT_EQ(storage::close(db), SQLITE_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "close codeBuf\n");
    EXPECT_EQ(codeBuf, nullptr);
    EXPECT_EQ(codeLen, 0);
    std::remove("k.db");
  }
  // The built-in key is what a short key stores with.
  makeKeyed("short.db", "ab", "CREATE TABLE t(x);");
  EXPECT_EQ(unscramblePages(kovatest::readFile("short.db"), builtIn).substr(0, 16), kProductMagic);
}

// Connections open at one time share one key; "" and "abcd" are the same
// key, a different one is refused and leaves the key in force alone.
TEST(KeyRules, OneKeyAtATime) {
  sqlite3* a = openKeyed("one.db", "");
  sqlite3* b = openKeyed("two.db", "abcd");
  int rc = 0;
  sqlite3* c = openKeyed("three.db", "another key", &rc);
  EXPECT_EQ(rc, SQLITE_ERROR);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(std::string(sqlite3_errmsg(c)).find("storage key differs"), std::string::npos);
  EXPECT_EQ(codeLen, 92);
  EXPECT_FALSE(kovatest::fileExists("three.db"));

  testing::internal::CaptureStdout();
  EXPECT_EQ(storage::close(c), SQLITE_OK);
  EXPECT_EQ(storage::close(b), SQLITE_OK);
  EXPECT_EQ(codeLen, 92);
  EXPECT_EQ(storage::close(a), SQLITE_OK);
  EXPECT_EQ(storage::close(nullptr), SQLITE_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "close codeBuf\nclose codeBuf\n");
  EXPECT_EQ(codeLen, 0);

  // The file form cannot hold a key this long: refused, not cut.
  const std::string huge(40000, 'k');
  sqlite3* e = openKeyed("huge.db", huge.c_str(), &rc);
  EXPECT_EQ(rc, SQLITE_ERROR);
  EXPECT_NE(std::string(sqlite3_errmsg(e)).find("longer than 32767"), std::string::npos);
  EXPECT_EQ(codeLen, 0);
  storage::close(e);

  // With nothing open any key may follow.
  sqlite3* d = openKeyed("three.db", "another key");
  EXPECT_EQ(codeLen, 11);
  storage::close(d);
}

// A close that fails (a statement still open) changes nothing: the
// connection stays open and ours, and its key stays in force until a close
// succeeds.
TEST(KeyRules, FailedCloseKeepsConnectionAndKey) {
  const std::string keyA = "Station key A", keyB = "Other key B";
  sqlite3* a = openKeyed("busy.db", keyA.c_str());
  ASSERT_EQ(run(a, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(a, "SELECT count(*) FROM t", -1, &st, nullptr), SQLITE_OK);
  testing::internal::CaptureStdout();
  EXPECT_EQ(storage::close(a), SQLITE_BUSY);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(storage::isOurs(a));

  int rc = 0;
  sqlite3* b = openKeyed("other.db", keyB.c_str(), &rc);
  EXPECT_EQ(rc, SQLITE_ERROR);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(std::string(sqlite3_errmsg(b)).find("storage key differs"), std::string::npos);
  storage::close(b);
  EXPECT_FALSE(kovatest::fileExists("other.db"));
  ASSERT_NE(codeBuf, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(codeBuf), codeLen), keyA);

  // Still usable, and what it writes is in key A's form.
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  ASSERT_EQ(sqlite3_finalize(st), SQLITE_OK);
  ASSERT_EQ(run(a, "INSERT INTO t VALUES(2)"), SQLITE_OK);
  testing::internal::CaptureStdout();
  EXPECT_EQ(storage::close(a), SQLITE_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "close codeBuf\n");
  EXPECT_EQ(codeBuf, nullptr);
  EXPECT_EQ(unscramblePages(kovatest::readFile("busy.db"), keyA).substr(0, 16), kProductMagic);

  b = openKeyed("other.db", keyB.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(codeBuf), codeLen), keyB);
  storage::close(b);
  a = openKeyed("busy.db", keyA.c_str());
  std::string rows;
  EXPECT_EQ(run(a, "SELECT x FROM t ORDER BY x", &rows), SQLITE_OK);
  EXPECT_EQ(rows, "1\n2\n");
  storage::close(a);
}

TEST(Xorcode, KeyStreamFromStartOrCopyWithoutKey) {
  const std::string src = "Twelve bytes and some more to wrap the key stream.";
  std::string dst(src.size(), '\0');
  storage::xorcode(reinterpret_cast<const unsigned char*>(src.data()), src.size(),
                   reinterpret_cast<unsigned char*>(dst.data()));
  EXPECT_EQ(dst, src) << "no key in force: copied unchanged";

  sqlite3* db = openKeyed(":memory:", "abcde");
  storage::xorcode(reinterpret_cast<const unsigned char*>(src.data()), src.size(),
                   reinterpret_cast<unsigned char*>(dst.data()));
  for (size_t i = 0; i < src.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(dst[i]),
              static_cast<unsigned char>(src[i] ^ streamByte("abcde", i % 5)))
        << i;
  storage::xorcode(reinterpret_cast<const unsigned char*>(dst.data()), dst.size(),
                   reinterpret_cast<unsigned char*>(dst.data()));
  EXPECT_EQ(dst, src) << "in place, twice gives the input";
  std::string before = dst;
  storage::xorcode(reinterpret_cast<const unsigned char*>(src.data()), 0,
                   reinterpret_cast<unsigned char*>(dst.data()));
  storage::xorcode(reinterpret_cast<const unsigned char*>(src.data()), -3,
                   reinterpret_cast<unsigned char*>(dst.data()));
  EXPECT_EQ(dst, before);
  storage::close(db);
}

// Which files are scrambled: ".db" and ".s3db", case-sensitively; a read-only
// open honours only ".db". Every main database carries the product magic.
TEST(NameRule, ScrambledByEndingAndOpenMode) {
  const std::string key = "NameRuleKey";
  struct Case {
    const char* name;
    bool readOnly;
    bool scrambled;
  } cases[] = {
      {"a.db", false, true},      {"a.s3db", false, true},   {"a.DB", false, false},
      {"a.S3DB", false, false},   {"a.sqlite", false, false}, {"a.db3", false, false},
      {"adb", false, false},      {"r.db", true, true},      {"r.s3db", true, false},
  };
  sqlite3* holder = openKeyed(":memory:", key.c_str());  // keeps the key in force
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readOnly) {
      // Write it scrambled under a read-write name, then read it read-only.
      std::string rw = std::string("rw-") + c.name + ".db";
      makeKeyed(rw, key.c_str(), "CREATE TABLE t(x); INSERT INTO t VALUES('ro');");
      kovatest::writeFile(c.name, kovatest::readFile(rw));
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2(c.name, &db, SQLITE_OPEN_READONLY, storage::kVfsName), SQLITE_OK);
      std::string rows;
      int rc = run(db, "SELECT x FROM t", &rows);
      if (c.scrambled) {
        EXPECT_EQ(rc, SQLITE_OK);
        EXPECT_EQ(rows, "ro\n");
      } else {
        EXPECT_EQ(rc, SQLITE_NOTADB);
      }
      sqlite3_close(db);
      continue;
    }
    makeKeyed(c.name, key.c_str(), "CREATE TABLE t(x); INSERT INTO t VALUES('plain text');");
    const std::string raw = kovatest::readFile(c.name);
    const std::string head = c.scrambled ? unscramblePages(raw, key).substr(0, 16) : raw.substr(0, 16);
    EXPECT_EQ(head, kProductMagic);
    EXPECT_EQ(raw.find("plain text") != std::string::npos, !c.scrambled);
    sqlite3* db = openKeyed(c.name, key.c_str());
    std::string rows;
    EXPECT_EQ(run(db, "SELECT x FROM t", &rows), SQLITE_OK);
    EXPECT_EQ(rows, "plain text\n");
    storage::close(db);
  }
  storage::close(holder);
}

// A wrong key, a stock SQLite file or a station file under a plain name all
// fail at the first statement with 26 and the system's message.
TEST(Refusal, WrongKeyAndForeignFilesGive26) {
  const std::string key = "RightKey1";
  makeKeyed("station.db", key.c_str(), "CREATE TABLE t(x); INSERT INTO t VALUES(42);");
  kovatest::writeFile("station.DB", kovatest::readFile("station.db"));
  makeStockFile("stock.db", "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  makeStockFile("stock.sqlite", "CREATE TABLE t(x); INSERT INTO t VALUES(1);");

  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"station.db", "WrongKey2"}, {"station.db", ""},       {"station.db", "RightKey"},
      {"station.DB", "RightKey1"}, {"stock.db", "RightKey1"}, {"stock.sqlite", ""},
      {"stock.sqlite", "any other key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.key);
    sqlite3* db = openKeyed(c.name, c.key);
    std::string err;
    EXPECT_EQ(run(db, "SELECT x FROM t", nullptr, &err), SQLITE_NOTADB);
    EXPECT_EQ(err, kNotADb);
    EXPECT_EQ(sqlite3_errcode(db), SQLITE_NOTADB);
    EXPECT_EQ(std::string(sqlite3_errmsg(db)), kNotADb);
    EXPECT_EQ(std::string(sqlite3_errstr(SQLITE_NOTADB)), kNotADb);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(sqlite3_errmsg16(db))),
              u"file is encrypted or is not a database");
    storage::close(db);
  }
  EXPECT_EQ(kovatest::readFile("stock.sqlite").substr(0, 16), kStockMagic) << "stock file changed";

  // A key whose bytes agree in their low six bits is the same stream.
  std::string twin = key;
  twin[0] = static_cast<char>(twin[0] ^ 0x40);
  sqlite3* db = openKeyed("station.db", twin.c_str());
  std::string rows;
  EXPECT_EQ(run(db, "SELECT x FROM t", &rows), SQLITE_OK);
  EXPECT_EQ(rows, "42\n");
  storage::close(db);
}

// A cut file reads as the bytes it still has, unscrambled, then zeros (522).
TEST(ShortRead, TruncatedFileReadsBytesThenZeros) {
  const std::string key = "KeyAbcdefg";
  makeKeyed("cut.db", key.c_str(), kFill);
  std::string raw = kovatest::readFile("cut.db");
  ASSERT_GE(raw.size(), 3u * 1024);
  raw.resize(2 * 1024 + 300);
  kovatest::writeFile("cut.db", raw);
  const std::string plain = unscramblePages(raw, key);

  sqlite3* holder = openKeyed(":memory:", key.c_str());
  sqlite3_vfs* vfs = sqlite3_vfs_find(storage::kVfsName);
  ASSERT_NE(vfs, nullptr);
  std::vector<char> mem(vfs->szOsFile);
  auto* file = reinterpret_cast<sqlite3_file*>(mem.data());
  int outFlags = 0;
  ASSERT_EQ(vfs->xOpen(vfs, "cut.db", file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &outFlags),
            SQLITE_OK);
  std::string page(1024, '\x55');
  EXPECT_EQ(file->pMethods->xRead(file, page.data(), 1024, 2048), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(page.substr(0, 300), plain.substr(2048, 300));
  EXPECT_EQ(page.substr(300), std::string(724, '\0'));
  EXPECT_EQ(file->pMethods->xRead(file, page.data(), 1024, 8192), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(page, std::string(1024, '\0'));
  EXPECT_EQ(file->pMethods->xRead(file, page.data(), 1024, 1024), SQLITE_OK);
  EXPECT_EQ(page, plain.substr(1024, 1024));
  file->pMethods->xClose(file);
  storage::close(holder);
}

// A write that the file system refuses reports 13, scrambled or plain.
TEST(WriteFailure, Reports13) {
  for (const char* name : {"full.db", "full.sqlite"}) {
    SCOPED_TRACE(name);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {16 * 1024, 16 * 1024};
      setrlimit(RLIMIT_FSIZE, &lim);
      sqlite3* db = nullptr;
      storage::open(name, &db, "FullDiskKey");
      int rc = run(db, "CREATE TABLE t(x); INSERT INTO t VALUES(zeroblob(100000));");
      _exit(rc & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SQLITE_FULL);
  }
}

// A read that fails reports 266; a scrambled file also says "winRead1".
TEST(ReadFailure, Reports266) {
  sqlite3* holder = openKeyed(":memory:", "ReadFailKey");
  sqlite3_vfs* vfs = sqlite3_vfs_find(storage::kVfsName);
  ASSERT_NE(vfs, nullptr);
  struct Case {
    const char* name;
    const char* printed;
  } cases[] = {{"pipe.db", "winRead1\n"}, {"pipe.sqlite", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkfifo(c.name, 0600), 0);  // opens read-write, but cannot be read at an offset
    std::vector<char> mem(vfs->szOsFile);
    auto* file = reinterpret_cast<sqlite3_file*>(mem.data());
    ASSERT_EQ(vfs->xOpen(vfs, c.name, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, nullptr),
              SQLITE_OK);
    char buf[1024];
    testing::internal::CaptureStdout();
    EXPECT_EQ(file->pMethods->xRead(file, buf, sizeof buf, 0), SQLITE_IOERR_READ);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    file->pMethods->xClose(file);
  }
  storage::close(holder);
}

// Neither memory maps nor WAL: both requests leave the file form as it is,
// also under exclusive locking (where the engine needs no shared memory).
TEST(FileForm, NoMemoryMapAndNoWal) {
  const std::string key = "NoMapKey";
  sqlite3* db = openKeyed("map.db", key.c_str());
  std::string rows, err;
  ASSERT_EQ(run(db, "PRAGMA mmap_size=1048576", &rows), SQLITE_OK);
  EXPECT_EQ(rows, "0\n");
  EXPECT_EQ(run(db, "PRAGMA journal_mode=WAL", &rows, &err), SQLITE_AUTH);
  EXPECT_EQ(run(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=wal", &rows), SQLITE_AUTH);
  rows.clear();
  ASSERT_EQ(run(db, "PRAGMA locking_mode=NORMAL; PRAGMA journal_mode", &rows), SQLITE_OK);
  EXPECT_EQ(rows, "normal\ndelete\n");
  ASSERT_EQ(run(db, "CREATE TABLE t(x); INSERT INTO t VALUES('mapped?')"), SQLITE_OK);
  rows.clear();
  ASSERT_EQ(run(db, "SELECT x FROM t", &rows), SQLITE_OK);
  EXPECT_EQ(rows, "mapped?\n");
  storage::close(db);
  EXPECT_FALSE(kovatest::fileExists("map.db-wal"));
  EXPECT_FALSE(kovatest::fileExists("map.db-shm"));
  EXPECT_EQ(unscramblePages(kovatest::readFile("map.db"), key).substr(0, 16), kProductMagic);
}

// Once the layer is the default, a station file reached without any key in
// force is refused rather than written in a form no key reads.
TEST(NameRule, StationFileWithoutKeyIsNotOpened) {
  makeKeyed("first.db", "SomeKey99", "CREATE TABLE t(x);");
  ASSERT_EQ(codeLen, 0);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2("nokey.db", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_CANTOPEN);
  sqlite3_close(db);
  EXPECT_FALSE(kovatest::fileExists("nokey.db"));
}
