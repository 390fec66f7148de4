// Both libraries on the same files, each in a process of its own: the same
// database written byte for byte alike, and a journal left by a crash of
// either one rolled back by the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using kovatest::binPath;
using kovatest::readFile;
using kovatest::runCommand;
using kovatest::tempDir;

const std::string kPmx = "pmx_dbtool";
const std::string kInstaller = "installer_dbtool";

// Rows printed by the tool, without the installer's close line.
std::string run(const std::string& tool, const std::string& mode, const std::string& db,
                const std::string& key, const std::string& sql, int* exitCode = nullptr) {
  kovatest::CommandResult r = runCommand({binPath(tool), mode, db, key, sql});
  // A caller that passes exitCode takes over the check of the status. Without it a non-zero exit
  // fails the test here and shows the tool's stderr, yet the rows are still returned.
  if (exitCode)
    *exitCode = r.exitCode;
  else
    EXPECT_EQ(r.exitCode, 0) << tool << " " << sql << ": " << r.err;
  std::string out;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    // A last line without a newline runs to the end of the output and still gets one below, so
    // callers can compare against strings ending in "\n".
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(at, end - at);
    if (line != "close codeBuf") out += line + "\n";
    at = end + 1;
  }
  return out;
}

// Nothing here is random, since the two files are compared byte for byte. The inserts make 302
// rows, and the delete takes the 27 ids divisible by 11, leaving 275. The 3000-byte blob is larger
// than a 1024-byte page and so needs overflow pages.
const char kScript[] =
    "create table Abonent(id integer primary key, nazwa text, opis blob);"
    "create index ab_nazwa on Abonent(nazwa);"
    "insert into Abonent(nazwa, opis) values('O''Brien', zeroblob(3000));"
    "insert into Abonent(nazwa, opis) values('Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87', x'00ff10');"
    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300)"
    "  insert into Abonent(nazwa, opis) select 'abonent ' || i, printf('%0200d', i) from n;"
    "update Abonent set nazwa = nazwa || '!' where id % 7 = 0;"
    "delete from Abonent where id % 11 = 0;";

// For kScript this gives 275|57603|abonent 99, the sum being 3000 + 3 + 273 * 200. The integrity
// check comes last because the test looks for "ok" at the end of the output.
const char kCheck[] =
    "select count(*), sum(length(opis)), max(nazwa) from Abonent; pragma integrity_check;";

}  // namespace

TEST(CrossLibrary, SameKeyWritesByteIdenticalFilesThatEachReads) {
  for (const std::string key : {"Klucz", "a much longer station key: 1234567890"}) {
    SCOPED_TRACE(key);
    // The key length, 5 or 37, keeps the file names of the two rounds apart, so a further key
    // needs a length of its own.
    std::string byInstaller = tempDir() + "/inst-" + std::to_string(key.size()) + ".db";
    std::string byPmx = tempDir() + "/pmx-" + std::to_string(key.size()) + ".db";
    run(kInstaller, "exec", byInstaller, key, kScript);
    run(kPmx, "exec", byPmx, key, kScript);

    std::string a = readFile(byInstaller), b = readFile(byPmx);
    // Two empty strings would also compare equal, so the size is checked first.
    ASSERT_GE(a.size(), 10u * 1024);
    EXPECT_TRUE(a == b) << "files differ (sizes " << a.size() << ", " << b.size() << ")";

    // libpmx reading its own file sets the reference; then each library must give the same answer
    // from the other's file.
    std::string expect = run(kPmx, "exec", byPmx, key, kCheck);
    EXPECT_EQ(expect.substr(expect.size() - 3), "ok\n");
    EXPECT_EQ(run(kPmx, "exec", byInstaller, key, kCheck), expect);
    EXPECT_EQ(run(kInstaller, "exec", byPmx, key, kCheck), expect);
  }
}

TEST(CrossLibrary, JournalOfACrashIsRolledBackByTheOtherLibrary) {
  const std::string key = "Klucz5";
  struct {
    std::string crashes, recovers;
  } ways[] = {{kInstaller, kPmx}, {kPmx, kInstaller}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.crashes + " crashes, " + w.recovers + " recovers");
    std::string db = tempDir() + "/" + w.crashes + ".db";
    run(w.crashes, "exec", db, key,
        "create table t(a text);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300)"
        "  insert into t select 'row' || printf('%0200d', i) from n;");
    // Kept to prove further down that uncommitted pages really reached the file; otherwise there
    // would be nothing to roll back.
    std::string before = readFile(db);

    // A small cache writes changed pages into the database file before the
    // commit that never comes.
    int exitCode = 0;
    run(w.crashes, "crash", db, key,
        "pragma cache_size=2; begin;"
        "update t set a = 'changed' || randomblob(150);"
        "delete from t where rowid % 3 = 0;",
        &exitCode);
    // The tool exits with 101 when the SQL itself fails, so -1 tells the kill apart from a broken
    // script.
    ASSERT_EQ(exitCode, -1) << "the child did not die mid-transaction";
    ASSERT_TRUE(kovatest::fileExists(db + "-journal"));
    // The installer leaves its journal plain, libpmx scrambles it.
    const std::string plainHead("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    // Both sides are booleans, so a plain libpmx journal fails just as a scrambled installer
    // journal does.
    EXPECT_EQ(readFile(db + "-journal").substr(0, 8) == plainHead, w.crashes == kInstaller);
    ASSERT_NE(readFile(db), before) << "nothing reached the database file";

    // The first read finds the leftover journal and rolls it back. A sum of 300 means that no
    // 'changed' row survived and no deleted row is missing.
    EXPECT_EQ(run(w.recovers, "exec", db, key,
                  "select count(*), sum(a like 'row%') from t; pragma integrity_check;"),
              "300|300\nok\n");
    EXPECT_FALSE(kovatest::fileExists(db + "-journal"));
    // The library that crashed must also be able to read the pages that the other one restored.
    EXPECT_EQ(run(w.crashes, "exec", db, key, "select count(*) from t where a like 'row%'"),
              "300\n");
  }
}

TEST(CrossLibrary, ShortInstallerKeyMeansItsBuiltInKeyWhichLibpmxDoesNotHave) {
  std::string db = tempDir() + "/short.db";
  run(kInstaller, "exec", db, "abcd", "create table t(a); insert into t values(1);");
  // Reading with an empty key what was written with "abcd" shows that the installer treats both
  // alike.
  EXPECT_EQ(run(kInstaller, "exec", db, "", "select a from t"), "1\n");
  for (const std::string key : {"abcd", ""}) {
    int exitCode = 0;
    run(kPmx, "exec", db, key, "select a from t", &exitCode);
    // 26 is SQLITE_NOTADB, written as a number because this file does not include sqlite3.h.
    EXPECT_EQ(exitCode, 26) << "key '" << key << "'";
  }
}
