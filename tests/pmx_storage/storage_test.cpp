// libpmx's storage variant seen from its own side: the file form built from
// the key-stream formula, keys kept per file, scrambled journals.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "sync/pmx_storage.h"
#include "test_util.h"

namespace {

using kovatest::readFile;
using kovatest::tempDir;

// The explicit length keeps the closing NUL as the 16th byte. Built from the bare literal, the
// string would stop at 15 and never equal the first 16 bytes of a file.
const std::string kMagic("Norvo KovaSQL 3\0", 16);
const std::string kEngineMagic("SQLite format 3\0", 16);
const std::string kJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

// The key is read from its last character backwards, over and over, each character times 4 and cut
// to 8 bits. For "abc", j = 0 gives 'c', 0x63 * 4 = 0x18C, hence 0x8C, and j = 3 gives it again.
// The key must not be empty, as its length is the divisor.
unsigned char streamByte(const std::string& key, size_t j) {
  size_t l = key.size();
  return static_cast<unsigned char>(static_cast<unsigned char>(key[l - 1 - j % l]) * 4);
}

// Byte o of a database file is scrambled with stream byte (o mod P) mod L.
std::string unscramblePages(const std::string& raw, const std::string& key, size_t pageSize) {
  std::string out = raw;
  // The stream starts again at each page: offset 1024 takes stream byte 0, where a running stream
  // with a 7-character key would be at byte 2. XOR undoes itself, so the same step scrambles and
  // unscrambles.
  for (size_t o = 0; o < raw.size(); ++o) out[o] = static_cast<char>(out[o] ^ streamByte(key, o % pageSize));
  return out;
}

// Returns the rows as a|b|c lines. With rc given, an error is left to the caller and the text
// holds whatever rows came before it; without rc an error fails the test.
std::string rows(sqlite3* db, const std::string& sql, int* rc = nullptr) {
  std::string out;
  int r = sqlite3_exec(
      db, sql.c_str(),
      [](void* arg, int n, char** v, char**) {
        auto* s = static_cast<std::string*>(arg);
        for (int i = 0; i < n; ++i) *s += std::string(i ? "|" : "") + (v[i] ? v[i] : "NULL");
        *s += "\n";
        // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
        return 0;
      },
      &out, nullptr);
  if (rc)
    *rc = r;
  else
    EXPECT_EQ(r, SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
  return out;
}

// A wrong key does not show here: the open still returns SQLITE_OK, and the error comes with the
// first statement that reads the file. The caller closes the handle.
sqlite3* openKeyed(const std::string& path, const char* key) {
  sqlite3* db = nullptr;
  EXPECT_EQ(pmx::storage::open(path.c_str(), &db, key), SQLITE_OK);
  return db;
}

}  // namespace

TEST(PmxStorage, DatabaseFileFollowsTheKeyStreamPerPage) {
  // 7 does not divide the page size: a stream running on across pages would
  // not decode.
  for (const std::string key : {"Klucz7!", "abcde"}) {
    SCOPED_TRACE(key);
    std::string path = tempDir() + "/" + key.substr(0, 5) + ".db";
    sqlite3* db = openKeyed(path, key.c_str());
    // 3000 characters do not fit in one 1024-byte page, so the file gets overflow pages and the
    // decoding is tested well past the first page.
    rows(db, "create table t(a text); insert into t values('" + std::string(3000, 'x') +
                 "'); insert into t values('Zaz\xc3\xb3\xc5\x82\xc4\x87');");
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);

    std::string raw = readFile(path);
    ASSERT_EQ(raw.size() % 1024, 0u);
    ASSERT_GE(raw.size(), 4u * 1024);
    std::string plain = unscramblePages(raw, key, 1024);
    EXPECT_EQ(plain.substr(0, 16), kMagic);
    // The header stores the page size big-endian at offset 16, so 04 00 is 0x0400 = 1024, the size
    // unscramblePages is given above.
    EXPECT_EQ(plain.substr(16, 2), std::string("\x04\x00", 2)) << "page size 1024";
    EXPECT_EQ(raw.find("Zaz"), std::string::npos) << "text stored in the clear";

    // With the engine's own header string the decoded file is an ordinary
    // database that the engine reads without our layer.
    std::string stock = tempDir() + "/stock-" + key.substr(0, 5);
    kovatest::writeFile(stock, kEngineMagic + plain.substr(16));
    sqlite3* plainDb = nullptr;
    // Naming "unix" picks the engine's own file layer. The journal test passes nullptr instead and
    // gets a file with the product's magic.
    ASSERT_EQ(pmx::storage::openV2(stock.c_str(), &plainDb, SQLITE_OPEN_READONLY, "unix"),
              SQLITE_OK);
    // The second text is 9 bytes of UTF-8 but 6 characters, and length() counts characters.
    EXPECT_EQ(rows(plainDb, "select length(a) from t order by rowid"), "3000\n6\n");
    EXPECT_EQ(rows(plainDb, "pragma integrity_check"), "ok\n");
    sqlite3_close(plainDb);

    db = openKeyed(path, key.c_str());
    EXPECT_EQ(rows(db, "select count(*) from t"), "2\n");
    sqlite3_close(db);
  }
}

TEST(PmxStorage, EmptyKeyIsPlainButKeepsTheProductMagic) {
  std::string path = tempDir() + "/plain.db";
  sqlite3* db = openKeyed(path, "");
  rows(db, "create table t(a); insert into t values('widoczny');");
  sqlite3_close(db);
  std::string raw = readFile(path);
  EXPECT_EQ(raw.substr(0, 16), kMagic);
  EXPECT_NE(raw.find("widoczny"), std::string::npos);

  // The UTF-16 open takes no key: after a keyed open it writes plain again.
  sqlite3_close(openKeyed(tempDir() + "/keyed.db", "Klucz5"));
  std::u16string wide;
  // Widening byte by byte gives correct UTF-16 only while the path is ASCII.
  for (char c : tempDir() + "/wide.db") wide.push_back(static_cast<char16_t>(c));
  ASSERT_EQ(pmx::storage::open16(wide.c_str(), &db), SQLITE_OK);
  rows(db, "create table t(a); insert into t values(x'737a65726f6b69');");  // a blob: the text would be UTF-16
  sqlite3_close(db);
  raw = readFile(tempDir() + "/wide.db");
  EXPECT_EQ(raw.substr(0, 16), kMagic);
  EXPECT_NE(raw.find("szeroki"), std::string::npos);
}

TEST(PmxStorage, ForeignFilesAndWrongKeysGive26) {
  std::string keyed = tempDir() + "/keyed.db";
  sqlite3* db = openKeyed(keyed, "Klucz5");
  rows(db, "create table t(a); insert into t values(1);");
  sqlite3_close(db);
  std::string stock = tempDir() + "/stock.db";
  ASSERT_EQ(pmx::storage::openV2(stock.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 "unix"),
            SQLITE_OK);
  rows(db, "create table t(a); insert into t values(1);");
  sqlite3_close(db);

  // A keyed file is tried with a wrong key and with none, an ordinary SQLite file with none and
  // with a key. All four must end in the same error, so the message does not tell a wrong key from
  // a foreign file.
  struct {
    std::string path;
    const char* key;
  } cases[] = {{keyed, "Klucz6"}, {keyed, ""}, {stock, ""}, {stock, "Klucz5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " with '" + c.key + "'");
    db = openKeyed(c.path, c.key);
    int rc = 0;
    rows(db, "select * from t", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB);
    EXPECT_STREQ(sqlite3_errmsg(db), "file is encrypted or is not a database");
    sqlite3_close(db);
  }
}

TEST(PmxStorage, JournalIsScrambledWithItsDatabaseKeyAndFilesKeepTheirKeys) {
  const std::string key = "AAAAbbbb9";
  std::string path = tempDir() + "/kova.db";
  sqlite3* db = openKeyed(path, key.c_str());
  rows(db, "create table t(a); begin;");
  // About 20 KB of committed rows, far more than the two-page cache set later. Their 'przed'
  // prefix is what the journal's page images would show if they were stored unscrambled.
  for (int i = 0; i < 100; ++i) rows(db, "insert into t values('przed' || randomblob(200))");
  rows(db, "commit;");

  // A later open without a key elsewhere in the process.
  sqlite3* other = nullptr;
  // If the key were held once for the whole process, this open would replace it, and the later
  // writes to kova.db and its journal would no longer match their key.
  ASSERT_EQ(pmx::storage::openV2((tempDir() + "/other.db").c_str(), &other,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  rows(other, "create table o(a)");

  // A small cache spills pages before the commit: the journal header is then
  // complete.
  rows(db, "pragma cache_size=2; begin; update t set a='po';");
  std::string journal = readFile(path + "-journal");
  ASSERT_GE(journal.size(), 8u);
  EXPECT_NE(journal.substr(0, 8), kJournalMagic);
  std::string head = journal.substr(0, 8);
  // The journal's stream starts at byte 0 of the file. The key ends in '9', so the first stream
  // byte is 0x39 * 4 = 0xE4 and the magic's 0xD9 is stored as 0x3D.
  for (size_t i = 0; i < 8; ++i) head[i] = static_cast<char>(head[i] ^ streamByte(key, i));
  EXPECT_EQ(head, kJournalMagic);
  EXPECT_EQ(journal.find("przed"), std::string::npos) << "page image in the clear";
  rows(db, "commit; insert into t values('jeszcze');");
  sqlite3_close(db);
  sqlite3_close(other);

  std::string plain = unscramblePages(readFile(path), key, 1024);
  EXPECT_EQ(plain.substr(0, 16), kMagic);
  EXPECT_NE(plain.find("jeszcze"), std::string::npos);
  EXPECT_EQ(readFile(tempDir() + "/other.db").substr(0, 16), kMagic);

  db = openKeyed(path, key.c_str());
  // Exactly 100 updated rows and the one added after the commit show that pages spilled early and
  // pages written at commit were scrambled alike.
  EXPECT_EQ(rows(db, "select a, count(*) from t group by a order by a"), "jeszcze|1\npo|100\n");
  sqlite3_close(db);
}

TEST(PmxStorage, RollbackRestoresPagesFromTheScrambledJournal) {
  std::string path = tempDir() + "/r.db";
  sqlite3* db = openKeyed(path, "Klucz-rb");
  // Two cached pages are far too few for the 200 rows of 300 bytes, so the later delete and insert
  // must write changed pages to the file before the rollback.
  rows(db, "pragma cache_size=2; create table t(a); begin;");
  for (int i = 0; i < 200; ++i) rows(db, "insert into t values(randomblob(300))");
  rows(db, "commit; begin; delete from t; insert into t values(zeroblob(5000)); "
           "create temp table s(x); insert into s select a from t;");
  rows(db, "rollback");
  // The old pages can come back only through the journal, so a mistake in scrambling or
  // unscrambling it would show as a wrong count or a failed integrity check.
  EXPECT_EQ(rows(db, "select count(*) from t; pragma integrity_check;"), "200\nok\n");
  sqlite3_close(db);
}

TEST(PmxStorage, UnknownFileLayerFailsAsTheEngineDoes) {
  sqlite3* db = nullptr;
  int rc = pmx::storage::openKeyedConnection((tempDir() + "/x.db").c_str(), &db,
                                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "nope",
                                             "Klucz5");
  EXPECT_EQ(rc, SQLITE_ERROR);
  // The failed open still hands back a connection, which carries the error text and has to be
  // closed like any other.
  EXPECT_STREQ(sqlite3_errmsg(db), "no such vfs: nope");
  sqlite3_close(db);
}

TEST(PmxStorage, Xorcode) {
  // Zero input makes the output the key stream itself: for "abc" that is 8C 88 84 8C, the fourth
  // byte starting the key again from its end.
  const unsigned char zeros[4] = {0, 0, 0, 0};
  unsigned char out[4] = {9, 9, 9, 9};
  pmx::storage::xorcode(zeros, 4, out, "abc");
  const unsigned char expect[4] = {'c' * 4 & 0xFF, 'b' * 4 & 0xFF, 'a' * 4 & 0xFF, 'c' * 4 & 0xFF};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4),
            std::string(reinterpret_cast<const char*>(expect), 4));

  unsigned char buf[5] = {'h', 'e', 'l', 'l', 'o'};
  // Input and output may be the same buffer, and a second pass with the same key restores the
  // text.
  pmx::storage::xorcode(buf, 5, buf, "Klucz5");
  EXPECT_NE(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  pmx::storage::xorcode(buf, 5, buf, "Klucz5");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  // A length of zero or below must leave the output untouched, so buf still holds the restored
  // word.
  pmx::storage::xorcode(zeros, 0, buf, "Klucz5");
  pmx::storage::xorcode(zeros, -1, buf, "Klucz5");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
}
