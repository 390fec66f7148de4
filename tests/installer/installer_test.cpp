// The installer interface through its exported names, as the station
// application calls it.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "DataBase/DataBase.h"
#include "host.h"
#include "installer/imports.h"
#include "installer/patcher.h"
#include "installer/rebuild_step.h"
#include "installer/small_exports.h"
#include "test_util.h"

using host::c;
using host::query;
using host::Rows;
using kovatest::fileExists;
using kovatest::readFile;
using kovatest::writeFile;

namespace {

const char kKey[] = "StationKey1";

const char kCreation[] =
    "CREATE TABLE config(name TEXT PRIMARY KEY, version TEXT, value TEXT);\n"
    "INSERT INTO config VALUES('version', '1.0a', '2006-01-01 00:00:00');\n"
    "CREATE TABLE Zdarzenie(id INTEGER PRIMARY KEY, a2, a3, a4, a5, a6, a7, a8, a9, a10,\n"
    "  a11, a12, a13, a14, a15, a16, a17, a18, a19, a20);\n"
    "CREATE TABLE t(x);\n";

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    host::start(kKey);
    writeFile("create.sql", kCreation);
  }
  // The station key is released with the last connection of the process.
  void expectNoConnection() {
    EXPECT_EQ(codeBuf, nullptr);
    EXPECT_EQ(codeLen, 0);
  }
  // A station folder "st" with a database made from the creation script.
  void makeStation() {
    mkdir("st", 0700);
    ASSERT_EQ(createDataBase0(1, c("create.sql"), c("st/KOVA.db"), nullptr), 0);
  }
};

std::string localNow() {
  time_t t = time(nullptr);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", localtime(&t));
  return buf;
}

}  // namespace

TEST_F(Installer, CreationAddsTheFirstEventAndIsKeyedWithTheStationKey) {
  std::string before = localNow();
  ASSERT_EQ(createDataBase0(0x100, c("create.sql"), c("KOVA.db"), c("x")), 0);  // only the low byte counts
  std::string after = localNow();
  expectNoConnection();

  Rows rows = query("KOVA.db", kKey, "SELECT * FROM Zdarzenie;");
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string>& r = rows[0];
  ASSERT_EQ(r.size(), 20u);
  EXPECT_GE(r[2], before);
  EXPECT_LE(r[2], after);
  EXPECT_EQ(r[19], r[2]);
  const std::vector<std::string> fixed = {"1", "0", r[2], "0", "0", "8", "KOVA-2", "18", "0000-00-00 00:00:00", "",
                                          "2", "", "", "", "", "00", "5", "", "", r[2]};
  EXPECT_EQ(r, fixed);

  // Keyed with the station key: another key does not read it.
  EXPECT_THROW(query("KOVA.db", "OtherKey99", "SELECT * FROM t;"), std::string);
}

TEST_F(Installer, CreationResults) {
  // No Zdarzenie: the first event fails, the creation still counts.
  writeFile("noevent.sql", "CREATE TABLE a(x);\n");
  EXPECT_EQ(createDataBase0(0, c("noevent.sql"), c("a.db"), nullptr), 0);
  EXPECT_EQ(query("a.db", kKey, "SELECT count(*) FROM sqlite_master WHERE name='a';")[0][0], "1");
  // An existing database: the script's first CREATE fails and all is undone.
  EXPECT_EQ(createDataBase0(0, c("create.sql"), c("b.db"), nullptr), 0);
  EXPECT_EQ(createDataBase0(0, c("create.sql"), c("b.db"), nullptr), 2);
  EXPECT_EQ(query("b.db", kKey, "SELECT count(*) FROM Zdarzenie;")[0][0], "1");
  // A missing script.
  EXPECT_EQ(createDataBase0(0, c("none.sql"), c("c.db"), nullptr), 2);
  expectNoConnection();
}

// One script against the three import entry points, each on a fresh database.
TEST_F(Installer, ImportResults) {
  writeFile("clean.sql", "INSERT INTO t VALUES(1);\nINSERT INTO t VALUES(2);\n");
  writeFile("second.sql", "INSERT INTO t VALUES(1);\nINSERT INTO nosuch VALUES(2);\n");
  writeFile("empty.sql", "");
  // Statements followed by comments on their lines.
  writeFile("notes.sql", "INSERT INTO t VALUES(1); -- note\nINSERT INTO t VALUES(2); /* c */\n");
  // A script cut short inside its last statement.
  writeFile("cut.sql", "INSERT INTO t VALUES(1);\nINSERT INTO t VALUES(2\n");
  writeFile("bom.sql", "\xEF\xBB\xBFINSERT INTO t VALUES(1);\n");
  writeFile("quote\".sql", "INSERT INTO t VALUES(1);\n");
  writeFile("line\n.sql", "INSERT INTO t VALUES(1);\n");
  // A dump opens its own transaction, which a script may not.
  writeFile("dump.sql", "BEGIN TRANSACTION;\nINSERT INTO t VALUES(1);\nCOMMIT;\n");
  {
    // A scrambled script, its records keyed with the station key.
    sqlite3* db = nullptr;
    host::keyedOpen("keyholder.db", &db, kKey);
    FILE* f = fopen("scrambled.sql", "wb");
    fputs("\xFD\xFF\n", f);
    fprintfx(f, "INSERT INTO t VALUES(7);");
    fprintfx(f, "INSERT INTO t VALUES(8);");
    fclose(f);
    sqlite3_close(db);
  }
  struct Case {
    const char* script;
    const char* key;  // for patch and as the station key
    int patch, importData0, importData;
    const char* rows;  // t afterwards (of the import with the right key)
  } cases[] = {
      {"clean.sql", kKey, 2, 0, 2, "1,2"},
      {"second.sql", kKey, 0, 1, 0, ""},
      {"missing.sql", kKey, 0, 11, 11, ""},
      {"empty.sql", kKey, 2, 11, 11, ""},
      {"notes.sql", kKey, 2, 0, 2, "1,2"},
      {"cut.sql", kKey, 0, 1, 0, ""},
      {"bom.sql", kKey, 2, 0, 2, "1"},
      {"scrambled.sql", kKey, 2, 0, 2, "7,8"},
      {"clean.sql", "WrongKey22", 0, 1, 0, ""},
      {"quote\".sql", kKey, 0, -1, 0, ""},
      {"line\n.sql", kKey, 0, -1, 0, ""},
      {"dump.sql", kKey, 0, 1, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.script) + " key " + k.key);
    for (int entry = 0; entry < 3; ++entry) {
      KovaSetSetting("STATION_KEY", kKey);
      system("rm -rf st");
      makeStation();
      host::exec("st/KOVA.db", kKey, "DELETE FROM Zdarzenie;");
      std::string before = readFile("st/KOVA.db");
      KovaSetSetting("STATION_KEY", k.key);
      int r;
      if (entry == 0) {
        r = patch(c("st"), c(k.key), c(k.script));
        EXPECT_EQ(r, k.patch) << "patch";
      } else if (entry == 1) {
        r = importData0(c(k.script), c("st/KOVA.db"), nullptr);
        EXPECT_EQ(r, k.importData0) << "importData0";
      } else {
        r = importData(c(k.script), c("st/KOVA.db"));
        EXPECT_EQ(r, k.importData) << "importData";
      }
      expectNoConnection();
      std::string got;
      for (const auto& row : query("st/KOVA.db", kKey, "SELECT x FROM t ORDER BY x;"))
        got += (got.empty() ? "" : ",") + row[0];
      EXPECT_EQ(got, k.rows) << "entry " << entry;
      if (got.empty()) {
        EXPECT_TRUE(readFile("st/KOVA.db") == before) << "entry " << entry;
      }
    }
  }
}

TEST_F(Installer, MissingScriptTouchesNoDatabase) {
  EXPECT_EQ(importData(c("missing.sql"), c("new.db")), 11);
  writeFile("empty.sql", "");
  EXPECT_EQ(importData0(c("empty.sql"), c("new.db"), nullptr), 11);
  EXPECT_FALSE(fileExists("new.db"));
  // patch on a folder without a database creates it and runs the script.
  mkdir("fresh", 0700);
  writeFile("make.sql", "CREATE TABLE m(x);\nINSERT INTO m VALUES(5);\n");
  EXPECT_EQ(patch(c("fresh"), c(kKey), c("make.sql")), 2);
  EXPECT_EQ(query("fresh/KOVA.db", kKey, "SELECT x FROM m;"), (Rows{{"5"}}));
  // A database that cannot be opened at all is a failure, not an exit.
  EXPECT_EQ(patch(c("no/such/folder"), c(kKey), c("make.sql")), 0);
  EXPECT_EQ(importData0(c("make.sql"), c("no/such/KOVA.db"), nullptr), 1);
  EXPECT_EQ(importData(c("make.sql"), c("no/such/KOVA.db")), 0);
  EXPECT_EQ(createDataBase0(0, c("make.sql"), c("no/such/KOVA.db"), nullptr), 2);
  expectNoConnection();
}

TEST_F(Installer, GetVersion) {
  struct Case {
    const char* sql;     // run on a fresh station database
    const char* buffer;  // the buffer before the call (zero-filled after it)
    int result;
    const char* read;  // the buffer afterwards
    bool box;          // the failed query of Properties shows its box
  } cases[] = {
      {"UPDATE config SET version='1.3';", "", 0, "1.3", true},
      {"UPDATE config SET version='1.3'; CREATE TABLE Properties(key, value);"
       "INSERT INTO Properties VALUES('DataBase_version', '2.0');",
       "", 0, "2.0", false},
      {"DELETE FROM config;", "", -2, "", true},
      {"DELETE FROM config;", "junk", -2, "junk", true},
      {"UPDATE config SET version='1.1';", "1.0a", 0, "1.1a", true},
      {"UPDATE config SET version='1.2'; CREATE TABLE Properties(key, value);"
       "INSERT INTO Properties VALUES('DataBase_version', NULL);",
       "", 0, "1.2", false},
      {"UPDATE config SET version=NULL;", "", -2, "", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    system("rm -rf st");
    makeStation();
    host::exec("st/KOVA.db", kKey, k.sql);
    host::boxes().clear();
    char buffer[16] = {};
    strcpy(buffer, k.buffer);
    EXPECT_EQ(getVersion(buffer, c("st"), c(kKey)), k.result);
    EXPECT_EQ(std::string(buffer), k.read);
    EXPECT_EQ(!host::boxes().empty(), k.box);
    expectNoConnection();
  }
  char buffer[8] = {};
  EXPECT_EQ(getVersion(buffer, c("st"), c("WrongKey22")), -2);
  EXPECT_EQ(getVersion(buffer, c("nowhere"), c(kKey)), -2);
  EXPECT_EQ(buffer[0], 0);
  expectNoConnection();
}

TEST_F(Installer, IsTableComparesTheNameExactly) {
  makeStation();
  host::exec("st/KOVA.db", kKey, "CREATE TABLE ManipulatorAccess(x); CREATE TABLE \"O'Neil\"(x);");
  std::string before = readFile("st/KOVA.db");
  DataBase db(QelString("st/KOVA.db"), QelString(kKey));
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {{"ManipulatorAccess", true}, {"manipulatorAccess", false}, {"O'Neil", true},
               {"O'Neil' OR '1'='1", false}, {"x'); DROP TABLE t; --", false}, {"", false}, {"config", true}};
  for (const Case& k : cases) EXPECT_EQ(isTable(&db, QelString(k.name)), k.exists) << k.name;
  EXPECT_TRUE(host::boxes().empty());
  EXPECT_TRUE(readFile("st/KOVA.db") == before);
}

TEST_F(Installer, InsertSqlWithAndWithoutItsBox) {
  makeStation();
  DataBase db(QelString("st/KOVA.db"), QelString(kKey));
  EXPECT_TRUE(insertSQL(&db, QelString("INSERT INTO t VALUES(1);"), QelString("Update 1: 0x01"), true));
  EXPECT_TRUE(host::boxes().empty());

  const char* bad = "INSERT INTO t VALUES(2); INSERT INTO nosuch VALUES(3);";
  EXPECT_FALSE(insertSQL(&db, QelString(bad), QelString("Update 1: 0x02"), false));
  EXPECT_TRUE(host::boxes().empty());
  EXPECT_FALSE(insertSQL(&db, QelString(bad), QelString("Update 1: 0x03"), true));
  ASSERT_EQ(host::boxes().size(), 1u);
  EXPECT_EQ(host::boxes()[0].text, std::string(bad) + "\nUpdate 1: 0x03\n ##SQLITE3_ERROR||no such table: nosuch||$$\n");
  EXPECT_EQ(host::boxes()[0].caption, "Error");
  EXPECT_EQ(host::boxes()[0].style, 0x10u);
  // The statements before the failing one stay done: no transaction here.
  Rows rows = query("st/KOVA.db", kKey, "SELECT x FROM t ORDER BY x;");
  EXPECT_EQ(rows, (Rows{{"1"}, {"2"}, {"2"}}));
}

TEST_F(Installer, TestDllPrintsAndRedirectsStandardError) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(testDll(c(""), c("err.txt")), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(46, '#') + "\nsetStreams\noutput :NULL\nerror  :err.txt\n");
  fprintf(stderr, "later\n");
  fflush(stderr);
  EXPECT_EQ(readFile("err.txt"), "later\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(testDll(nullptr, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(46, '#') + "\nsetStreams\noutput :NULL\nerror  :NULL\n");
}

// A missing path is refused with the entry point's failure result. It is
// never taken as the file-system root ("/KOVA.db", "/dx200") nor as the
// engine's temporary database, and nothing is written anywhere.
TEST_F(Installer, NullOrEmptyPathsAreRefused) {
  const char* const rootFiles[] = {"/KOVA.db", "/KOVA.db-journal", "/dx200", "/dx2008"};
  for (const char* f : rootFiles) ASSERT_FALSE(fileExists(f)) << f << " is there before the test";
  makeStation();
  mkdir("work", 0700);
  writeFile("ok.sql", "INSERT INTO t VALUES(1);\n");
  const std::string before = readFile("st/KOVA.db");

  char emptyText[] = "";
  for (char* none : {static_cast<char*>(nullptr), emptyText}) {
    const QelString noText(none);
    char buffer[8] = {};
    struct Case {
      const char* call;
      std::function<int()> run;
      int refused;
    } cases[] = {
        {"patch folder", [&] { return patch(none, c(kKey), c("ok.sql")); }, 0},
        {"patch script", [&] { return patch(c("st"), c(kKey), none); }, 0},
        {"importData0 script", [&] { return importData0(none, c("st/KOVA.db"), nullptr); }, 11},
        {"importData0 database", [&] { return importData0(c("ok.sql"), none, nullptr); }, 1},
        {"importData script", [&] { return importData(none, c("st/KOVA.db")); }, 11},
        {"importData database", [&] { return importData(c("ok.sql"), none); }, 0},
        {"createDataBase0 script", [&] { return createDataBase0(0, none, c("new.db"), nullptr); }, 2},
        {"createDataBase0 database", [&] { return createDataBase0(0, c("create.sql"), none, nullptr); }, 2},
        {"getVersion folder", [&] { return getVersion(buffer, none, c(kKey)); }, -2},
        {"patcher folder", [&] { return patcher(none, c("work"), c(kKey), 0); }, 0},
        {"patcher work folder", [&] { return patcher(c("st"), none, c(kKey), 0); }, 0},
        {"importFile_ script", [&] { return importFile_(QelString("st/KOVA.db"), noText, QelString(kKey)); }, -1},
        {"importFile_ database", [&] { return importFile_(noText, QelString("ok.sql"), QelString(kKey)); }, 1},
        {"createDB_ script",
         [&] { return int(createDB_(QelString("new.db"), noText, QelString(kKey), QelString(""), QelString(""), 0, 0)); },
         0},
        {"createDB_ database",
         [&] {
           return int(createDB_(noText, QelString("create.sql"), QelString(kKey), QelString(""), QelString(""), 0, 0));
         },
         0},
        {"patcher_ folder", [&] { return patcher_(noText, QelString("work"), QelString(kKey), false); }, 0},
        {"patcher_ work folder", [&] { return patcher_(QelString("st"), noText, QelString(kKey), false); }, 0},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.call) + (none ? " empty" : " null"));
      host::boxes().clear();
      testing::internal::CaptureStdout();
      int r = k.run();
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(r, k.refused);
      EXPECT_TRUE(host::boxes().empty()) << host::boxes()[0].text;
      EXPECT_TRUE(readFile("st/KOVA.db") == before);
      EXPECT_FALSE(fileExists("new.db"));
      EXPECT_EQ(buffer[0], 0);
      for (const char* f : rootFiles) EXPECT_FALSE(fileExists(f)) << f;
      expectNoConnection();
    }
  }
}

// The rebuild step called on its own without a work folder fails as for a
// folder that is not there, after its commit, and writes no dump.
TEST_F(Installer, RebuildStepWithoutWorkFolderWritesNoDump) {
  makeStation();
  host::exec("st/KOVA.db", kKey, "UPDATE config SET version='1.0b';");
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    host::boxes().clear();
    DataBase* db = new DataBase(QelString("st/KOVA.db"), QelString(kKey));
    db->transaction(true);
    db->insertSQL(QelString("INSERT INTO t VALUES(1);"));
    EXPECT_FALSE(updateDB_2(db, QelString(none)));
    ASSERT_EQ(host::boxes().size(), 1u);
    EXPECT_EQ(host::boxes()[0].text, "Update 2: 0x01");
    EXPECT_FALSE(fileExists("/dx200"));
    EXPECT_FALSE(fileExists("/dx2008"));
    expectNoConnection();
  }
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT count(*) FROM t;"), (Rows{{"2"}}));
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT version FROM config;"), (Rows{{"1.0b"}}));
}
