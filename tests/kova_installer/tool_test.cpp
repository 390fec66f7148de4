// build/bin/kova-installer as a user runs it: its result line and exit code
// say what happened, and a refused command changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "test_util.h"

using host::c;
using host::query;
using host::Rows;
using kovatest::CommandResult;
using kovatest::fileExists;
using kovatest::readFile;
using kovatest::writeFile;

namespace {

const char kKey[] = "StationKey1";

CommandResult tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kovatest::binPath("kova-installer")};
  argv.insert(argv.end(), args.begin(), args.end());
  return kovatest::runCommand(argv);
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    host::start(kKey);
    setenv("KOVA_STATION_KEY", kKey, 1);
    unsetenv("KOVA_VERBOSE");
    mkdir("st", 0700);
    mkdir("work", 0700);
  }
  // A station at "1.0a" from the shipped sample, plus `extra` SQL.
  void makeStation(const std::string& extra = "") {
    ASSERT_EQ(createDataBase0(0, c(kovatest::sourcePath("installer/sample/station-1.0a.sql")), c("st/KOVA.db"),
                              nullptr),
              0);
    if (!extra.empty()) host::exec("st/KOVA.db", kKey, extra);
  }
  std::string version() { return query("st/KOVA.db", kKey, "SELECT version FROM config WHERE name='version';")[0][0]; }
};

const char kSharedHugeNumber[] =
    "INSERT INTO Abonent(number, activateDT, active, imie, adres, tel, info, instalator)"
    " VALUES(9999999999, '', 1, 'a', '', '', '', ''), (9999999999, '', 1, 'b', '', '', '', '');";

}  // namespace

// The upgrade says the version the database ends at and succeeds only at the
// last one.
TEST_F(Tool, UpgradeSaysWhereTheDatabaseEnds) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* work;
    const char* key;
    int exit;
    const char* out;
    const char* err;      // part of standard error ("" for any)
    const char* version;  // config afterwards; null: st/KOVA.db must be as before (or still missing)
  } cases[] = {
      {"whole chain", [this] { makeStation(); }, "work", kKey, 0, "upgrade: 0 (at 1.3)\n", "", "1.3"},
      {"wrong key", [this] { makeStation(); }, "work", "WrongKey22", 1, "upgrade: 0 (version unknown)\n",
       "file is encrypted or is not a database", nullptr},
      {"no station database", [] {}, "work", kKey, 1,
       "upgrade: no station database st/KOVA.db (not upgraded)\n", "", nullptr},
      {"not a database", [] { writeFile("st/KOVA.db", std::string(2048, 'x')); }, "work", kKey, 1,
       "upgrade: 0 (version unknown)\n", "", nullptr},
      {"rebuild without work folder", [this] { makeStation(); }, "no-such-folder", kKey, 1,
       "upgrade: 0 (stopped at 1.0b)\n", "Update 2: 0x01", "1.0b"},
      {"failing step 1", [this] { makeStation("ALTER TABLE lanx ADD COLUMN ip;"); }, "work", kKey, 1,
       "upgrade: 0 (stopped at 1.0a)\n", "Update 1: 0x01", "1.0a"},
      {"no version row", [this] { makeStation("DELETE FROM config WHERE name='version';"); }, "work", kKey,
       1, "upgrade: 1 (version unknown)\n", "", nullptr},
      {"exception from step 1", [this] { makeStation(kSharedHugeNumber); }, "work", kKey, 2,
       "upgrade: 0 (stopped at 1.0a)\n", "ended by an exception: For input string (", "1.0a"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    system("rm -rf st && mkdir st");
    k.setup();
    bool had = fileExists("st/KOVA.db");
    std::string before = had ? readFile("st/KOVA.db") : "";
    CommandResult r = tool({"upgrade", "st", k.work, k.key});
    EXPECT_EQ(r.exitCode, k.exit) << r.err;
    EXPECT_EQ(r.out, k.out);
    EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
    if (k.version) {
      EXPECT_EQ(version(), k.version);
    } else {
      EXPECT_EQ(fileExists("st/KOVA.db"), had);
      if (had) {
        EXPECT_TRUE(readFile("st/KOVA.db") == before);
      }
    }
  }
}

// Another connection holding the write lock: step 1 finds the database
// locked, and the upgrade says it stayed at "1.0a".
TEST_F(Tool, UpgradeOfALockedDatabaseFails) {
  makeStation();
  sqlite3* db = nullptr;
  ASSERT_EQ(host::keyedOpen("st/KOVA.db", &db, kKey), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE config SET value='held';", nullptr, nullptr, nullptr),
            SQLITE_OK);
  CommandResult r = tool({"upgrade", "st", "work", kKey});
  sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "upgrade: 0 (stopped at 1.0a)\n");
  EXPECT_NE(r.err.find("database is locked"), std::string::npos) << r.err;
  EXPECT_EQ(version(), "1.0a");
}

// patch and version need a station database; the library would create an
// empty one that holds only the patch.
TEST_F(Tool, PatchAndVersionRefuseAFolderWithoutStationDatabase) {
  writeFile("patch.sql", "CREATE TABLE p(x);\n");
  mkdir("empty", 0700);
  for (const char* folder : {"empty", "no-such-folder"}) {
    SCOPED_TRACE(folder);
    std::string db = std::string(folder) + "/KOVA.db";
    CommandResult r = tool({"patch", folder, kKey, "patch.sql"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "patch: no station database " + db + " (not applied)\n");
    r = tool({"version", folder, kKey});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "version: no station database " + db + " (none)\n");
    EXPECT_FALSE(fileExists(db));
  }
  makeStation();
  CommandResult r = tool({"patch", "st", kKey, "patch.sql"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "patch: 2 (applied)\n");
  EXPECT_EQ(tool({"version", "st", kKey}).out, "version: 1.0a\n");
}

// A failed creation leaves no new file; an existing database stays as it was.
TEST_F(Tool, FailedCreateLeavesNoFileBehind) {
  writeFile("broken.sql", "CREATE TABLE a(x);\nNOT SQL;\n");
  for (const char* script : {"missing.sql", "broken.sql"}) {
    SCOPED_TRACE(script);
    CommandResult r = tool({"create", script, "new.db"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "create: 2 (not created)\n");
    EXPECT_FALSE(fileExists("new.db"));
    EXPECT_FALSE(fileExists("new.db-journal"));
  }
  makeStation();
  std::string before = readFile("st/KOVA.db");
  CommandResult r = tool({"create", "broken.sql", "st/KOVA.db"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(readFile("st/KOVA.db") == before);
  r = tool({"create", kovatest::sourcePath("installer/sample/station-1.0a.sql"), "new.db"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "create: 0 (created)\n");
  EXPECT_EQ(query("new.db", kKey, "SELECT version FROM config WHERE name='version';"), (Rows{{"1.0a"}}));
}

// create never runs the creation script over what is already there (the
// station would gain a second first event): anything at the path is refused
// and left as it was.
TEST_F(Tool, CreateRefusesADatabaseThatExists) {
  writeFile("again.sql", "CREATE TABLE IF NOT EXISTS Zdarzenie(x);\n");  // runs on the station too
  makeStation();
  writeFile("empty.db", "");
  ASSERT_EQ(symlink("nowhere.db", "dangling.db"), 0);
  for (const char* db : {"st/KOVA.db", "empty.db", "dangling.db"}) {
    SCOPED_TRACE(db);
    const bool file = fileExists(db);
    const std::string before = file ? readFile(db) : "";
    CommandResult r = tool({"create", "again.sql", db});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, std::string("create: station database ") + db + " exists (not created)\n");
    if (file) {
      EXPECT_TRUE(readFile(db) == before);
    }
    EXPECT_FALSE(fileExists(std::string(db) + "-journal"));
  }
  EXPECT_FALSE(fileExists("nowhere.db"));
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT count(*) FROM Zdarzenie;"), (Rows{{"1"}}));
}

// create's key is KOVA_STATION_KEY, never an argument: without it the
// database gets the built-in key, which another command's KEY does not open.
TEST_F(Tool, CreateTakesItsKeyFromTheEnvironmentOnly) {
  const std::string sample = kovatest::sourcePath("installer/sample/station-1.0a.sql");
  CommandResult r = tool({});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_NE(r.err.find("create <script> <database>   (key: KOVA_STATION_KEY only)\n"), std::string::npos) << r.err;

  unsetenv("KOVA_STATION_KEY");
  ASSERT_EQ(tool({"create", sample, "st/KOVA.db"}).exitCode, 0);
  r = tool({"version", "st", kKey});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "version: none\n");
  EXPECT_NE(r.err.find("26 -  file is encrypted or is not a database"), std::string::npos) << r.err;

  setenv("KOVA_STATION_KEY", kKey, 1);
  mkdir("other", 0700);
  ASSERT_EQ(tool({"create", sample, "other/KOVA.db"}).exitCode, 0);
  EXPECT_EQ(tool({"version", "other", kKey}).out, "version: 1.0a\n");
}
