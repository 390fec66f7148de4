// The upgrade driver and its rebuild step through the public library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Exception/CException.h"
#include "host.h"
#include "test_util.h"

using host::c;
using host::exec;
using host::query;
using host::Rows;
using kovatest::fileExists;
using kovatest::readFile;
using kovatest::writeFile;

namespace {

const char kKey[] = "StationKey1";

// Code page 852 bytes and their UTF-8 forms: ASCII, Polish letters, a box
// line and a block.
const struct {
  unsigned char cp852;
  const char* utf8;
} kMap[] = {{'A', "A"},           {0xA5, "\xC4\x85"},     {0xA4, "\xC4\x84"}, {0x86, "\xC4\x87"},
            {0xBE, "\xC5\xBC"},   {0xE0, "\xC3\x93"},     {0xC4, "\xE2\x94\x80"},
            {0xDB, "\xE2\x96\x88"}, {0x88, "\xC5\x82"},   {0x9D, "\xC5\x81"}, {0xA2, "\xC3\xB3"}};
constexpr size_t kMapSize = sizeof kMap / sizeof kMap[0];

// A text of `n` bytes cycling through the map, in both forms.
void sampleText(size_t n, size_t shift, std::string& cp852, std::string& utf8) {
  for (size_t i = 0; i < n; ++i) {
    const auto& m = kMap[(i + shift) % kMapSize];
    cp852 += static_cast<char>(m.cp852);
    utf8 += m.utf8;
  }
}

std::string version(const std::string& db = "st/KOVA.db") {
  Rows r = query(db, kKey, "SELECT version FROM config WHERE name='version';");
  return r.empty() ? "<none>" : r[0][0];
}

bool hasTable(const std::string& name) {
  return query("st/KOVA.db", kKey, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + name + "';")[0][0] ==
         "1";
}

std::vector<std::string> boxTexts() {
  std::vector<std::string> t;
  for (const auto& b : host::boxes()) t.push_back(b.text);
  return t;
}

// Files the rebuild must not leave behind after a completed run.
void expectNoLeftovers() {
  for (const char* f : {"work/dx200", "work/dx2008", "st/KOVA.db-rebuild.db", "st/KOVA.db-rebuild.db-journal"})
    EXPECT_FALSE(fileExists(f)) << f;
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    host::start(kKey);
    mkdir("st", 0700);
    mkdir("work", 0700);
  }

  // A station at "1.0a" from the shipped sample, plus text in code page 852
  // long enough to span several conversion chunks, and `bulk` extra rows.
  void makeStation(int bulk = 0) {
    ASSERT_EQ(createDataBase0(0, c(kovatest::sourcePath("installer/sample/station-1.0a.sql")), c("st/KOVA.db"),
                              nullptr),
              0);
    exec("st/KOVA.db", kKey, "CREATE TABLE Notes(id INTEGER PRIMARY KEY, body TEXT);");
    for (size_t len : {1u, 1499u, 1500u, 1501u, 4000u}) {
      std::string cp852, utf8;
      sampleText(len, len, cp852, utf8);
      exec("st/KOVA.db", kKey, "INSERT INTO Notes(body) VALUES('" + cp852 + "');");
      expected_.push_back(utf8);
    }
    if (bulk > 0)
      exec("st/KOVA.db", kKey,
           "CREATE TABLE Bulk(i INTEGER, t TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(bulk) + ") INSERT INTO Bulk SELECT i, hex(randomblob(24)) FROM n;");
  }

  // The same station at "1.0b": step 1 commits, the rebuild then finds no
  // work folder.
  void makeStation10b(int bulk = 0) {
    makeStation(bulk);
    ASSERT_EQ(patcher(c("st"), c("no-such-folder"), c(kKey), 0), 0);
    ASSERT_EQ(version(), "1.0b");
    ASSERT_EQ(boxTexts(), (std::vector<std::string>{"Update 2: 0x01"}));
    host::boxes().clear();
  }

  void expectNotesInUtf8() {
    Rows notes = query("st/KOVA.db", kKey, "SELECT body FROM Notes ORDER BY id;");
    ASSERT_EQ(notes.size(), expected_.size());
    for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i][0], expected_[i]) << "note " << i;
  }

  std::vector<std::string> expected_;
};

}  // namespace

TEST_F(Driver, WholeChainFrom10aTo13) {
  makeStation();
  Rows abonents = query("st/KOVA.db", kKey, "SELECT abonent_id, imie FROM Abonent ORDER BY abonent_id;");
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{});
  EXPECT_EQ(version(), "1.3");
  char buffer[8] = {};
  EXPECT_EQ(getVersion(buffer, c("st"), c(kKey)), 0);
  EXPECT_EQ(std::string(buffer), "1.3");
  expectNotesInUtf8();
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT abonent_id, imie FROM Abonent ORDER BY abonent_id;"), abonents);
  for (const char* t : {"Def", "ArchiveEvent", "Lanx", "User", "UserData", "Zone", "taskScheduler", "ManipulatorAccess"})
    EXPECT_TRUE(hasTable(t)) << t;
  EXPECT_FALSE(hasTable("Plan"));
  EXPECT_EQ(query("st/KOVA.db", kKey, "PRAGMA integrity_check;"), (Rows{{"ok"}}));
  expectNoLeftovers();
  EXPECT_FALSE(fileExists("st/KOVA.db-journal"));
  EXPECT_EQ(codeBuf, nullptr);  // every connection closed
}

TEST_F(Driver, NothingToDo) {
  makeStation();
  struct Case {
    const char* sql;
    int result;
    bool box;
  } cases[] = {
      {"UPDATE config SET version='1.3' WHERE name='version';", 0, false},
      {"UPDATE config SET version='1.0A' WHERE name='version';", 0, false},
      {"DELETE FROM config WHERE name='version';", 1, false},
      {"DROP TABLE config;", 0, true},  // the version query fails
  };
  std::string base = readFile("st/KOVA.db");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    writeFile("st/KOVA.db", base);
    exec("st/KOVA.db", kKey, k.sql);
    std::string before = readFile("st/KOVA.db");
    host::boxes().clear();
    EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 1), k.result);
    EXPECT_TRUE(readFile("st/KOVA.db") == before);
    EXPECT_EQ(host::boxes().empty(), !k.box);
    EXPECT_EQ(codeBuf, nullptr);
  }
}

// A step that fails undoes its transaction: steps 3 and 4 share one, steps
// 1 and 2 are committed before it.
TEST_F(Driver, FailingStepRollsBackToItsTransaction) {
  makeStation();
  const char* trigger =
      "CREATE TRIGGER refuse BEFORE UPDATE ON config WHEN NEW.version='%s' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  char sql[256];
  snprintf(sql, sizeof sql, trigger, "1.0e");
  exec("st/KOVA.db", kKey, sql);
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(version(), "1.0c");
  EXPECT_FALSE(hasTable("ArchiveEvent"));  // step 3's table went with the rollback
  EXPECT_TRUE(hasTable("Def"));            // step 1 stays
  expectNotesInUtf8();
  expectNoLeftovers();

  // The next call starts again where the database stands.
  exec("st/KOVA.db", kKey, "DROP TRIGGER refuse;");
  host::boxes().clear();
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(version(), "1.3");
  expectNotesInUtf8();  // converted once only
}

// An exception from a step passes on to the caller; the driver's connection
// is closed on the way and its transaction is not committed.
TEST_F(Driver, ExceptionFromAStepClosesTheConnection) {
  makeStation();
  // Two subscribers share a number that is no number: step 1 renumbers them
  // from the highest one and cannot read it.
  exec("st/KOVA.db", kKey, "UPDATE Abonent SET number='x';");
  std::string before = readFile("st/KOVA.db");
  EXPECT_THROW(patcher(c("st"), c("work"), c(kKey), 0), CException);
  EXPECT_EQ(codeBuf, nullptr);
  EXPECT_FALSE(fileExists("st/KOVA.db-journal"));
  EXPECT_EQ(version(), "1.0a");
  EXPECT_TRUE(readFile("st/KOVA.db") == before);
}

TEST_F(Driver, FailingFirstStepLeaves10a) {
  makeStation();
  exec("st/KOVA.db", kKey,
       "CREATE TRIGGER refuse BEFORE UPDATE ON config WHEN NEW.version='1.0b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(version(), "1.0a");
  EXPECT_FALSE(hasTable("Def"));
}

// Every way the rebuild can fail leaves the "1.0b" file exactly as it was,
// shows the box of the failing stage and leaves no dump behind.
TEST_F(Driver, RebuildFailuresLeaveTheDatabase) {
  makeStation10b();
  std::string base = readFile("st/KOVA.db");

  // Another process holds the file open.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("st/KOVA.db", O_RDONLY);
    char x = 1;
    if (write(ready[1], &x, 1)) {}
    if (read(release[0], &x, 1)) {}
    close(fd);
    _exit(0);
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Update 2: 0x02"}));
  if (write(release[1], &x, 1)) {}
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(readFile("st/KOVA.db") == base);
  expectNoLeftovers();

  // A connection of this process reads it.
  host::boxes().clear();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(host::keyedOpen("st/KOVA.db", &db, kKey), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN; SELECT count(*) FROM config;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
    sqlite3_close(db);
  }
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Update 2: 0x02"}));
  EXPECT_TRUE(readFile("st/KOVA.db") == base);
  expectNoLeftovers();

  // The new database does not come out right.
  host::boxes().clear();
  exec("st/KOVA.db", kKey,
       "CREATE TRIGGER refuse BEFORE UPDATE ON config WHEN NEW.version='1.0c' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  base = readFile("st/KOVA.db");
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Update 2: 0x03"}));
  EXPECT_TRUE(readFile("st/KOVA.db") == base);
  EXPECT_EQ(version(), "1.0b");
  expectNoLeftovers();
  EXPECT_EQ(codeBuf, nullptr);
}

// A reload that ends with every table but fewer rows in one of them (here a
// trigger of the station fires on the reload's version update) is not
// taken: the "1.0b" file stays as it was.
TEST_F(Driver, RebuildWhoseReloadLosesRowsKeepsTheOldFile) {
  makeStation10b();
  exec("st/KOVA.db", kKey,
       "CREATE TRIGGER lose AFTER UPDATE ON config WHEN NEW.version='1.0c' "
       "BEGIN DELETE FROM Notes WHERE id > 2; END;");
  const std::string base = readFile("st/KOVA.db");
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Update 2: 0x03"}));
  EXPECT_TRUE(readFile("st/KOVA.db") == base);
  EXPECT_EQ(version(), "1.0b");
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT count(*) FROM Notes;"), (Rows{{std::to_string(expected_.size())}}));
  expectNoLeftovers();
  EXPECT_EQ(codeBuf, nullptr);
}

// A connection of the host, idle but open on the station file (as its main
// database or attached), keeps the file: replacing it would leave that
// connection on a file nobody reads again. The rebuild stops before it.
TEST_F(Driver, RebuildKeepsAFileTheHostHoldsOpen) {
  makeStation();
  const std::string base = readFile("st/KOVA.db");
  const struct {
    const char* name;
    const char* open;    // the host's connection
    const char* attach;  // run on it first
    const char* table;   // the station's table Notes as it names it
  } cases[] = {
      {"main", "st/KOVA.db", nullptr, "Notes"},
      {"attached", "other.db", "ATTACH 'st/KOVA.db' AS st;", "st.Notes"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    writeFile("st/KOVA.db", base);
    host::boxes().clear();
    sqlite3* db = nullptr;
    ASSERT_EQ(host::keyedOpen(k.open, &db, kKey), SQLITE_OK);
    if (k.attach) {
      ASSERT_EQ(sqlite3_exec(db, k.attach, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Update 2: 0x02"}));
    const std::string insert = std::string("INSERT INTO ") + k.table + "(body) VALUES('after');";
    EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(version(), "1.0b");
    EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT count(*) FROM Notes WHERE body='after';"), (Rows{{"1"}}));
    EXPECT_EQ(query("st/KOVA.db", kKey, "PRAGMA integrity_check;"), (Rows{{"ok"}}));
    expectNoLeftovers();
    EXPECT_EQ(codeBuf, nullptr);
  }
}

TEST_F(Driver, AnalysedDatabaseRebuilds) {
  makeStation10b();
  exec("st/KOVA.db", kKey, "CREATE INDEX notes_body ON Notes(body); ANALYZE;");
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{});
  EXPECT_EQ(version(), "1.3");
  EXPECT_TRUE(hasTable("sqlite_stat1"));
  expectNotesInUtf8();
}

// Names are text of the dump too: a table named in code page 852 comes back
// under its UTF-8 name with its rows.
TEST_F(Driver, TableNamedInCodePage852Rebuilds) {
  makeStation10b();
  exec("st/KOVA.db", kKey,
       "CREATE TABLE \"Zdarzenia\xA5\xC4\"(\"pole\x88\" TEXT);"
       "INSERT INTO \"Zdarzenia\xA5\xC4\" VALUES('\xA5'), ('x');");
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{});
  EXPECT_EQ(version(), "1.3");
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT \"pole\xC5\x82\" FROM \"Zdarzenia\xC4\x85\xE2\x94\x80\" ORDER BY 1;"),
            (Rows{{"x"}, {"\xC4\x85"}}));
  expectNotesInUtf8();
  expectNoLeftovers();
}

// The rebuild reads back its own dump, where a go line never ends a
// statement: schema texts with a division or a "go" alone on a line come
// back unchanged (a plain reload through the shell would end them there).
TEST_F(Driver, SchemaTextsWithGoLinesRebuildUnchanged) {
  makeStation10b();
  exec("st/KOVA.db", kKey,
       "CREATE TABLE Ratio(n, d CHECK (d\n/\nd = 1), go DEFAULT (6\n/\n3));"
       "CREATE VIEW Half AS SELECT n\n/\nd AS q, \ngo\n FROM Ratio;"
       "INSERT INTO Ratio(n, d) VALUES(8, 2);");
  const std::string schema = "SELECT name, sql FROM sqlite_master WHERE name IN ('Ratio', 'Half') ORDER BY name;";
  Rows before = query("st/KOVA.db", kKey, schema);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{});
  EXPECT_EQ(version(), "1.3");
  EXPECT_EQ(query("st/KOVA.db", kKey, schema), before);
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT q, go FROM Half;"), (Rows{{"4", "2"}}));
  expectNoLeftovers();
}

// Values that the engine's own quote() writes wrongly: a text holding zero
// bytes comes out as the conversion of the whole text, the reals unchanged.
TEST_F(Driver, ZeroBytesAndSpecialRealsSurviveTheRebuild) {
  makeStation10b();
  exec("st/KOVA.db", kKey,
       "CREATE TABLE Odd(id INTEGER PRIMARY KEY, v);"
       "INSERT INTO Odd(v) VALUES(CAST(X'41A500A54200' AS TEXT)), (1e308*10), (-1e308*10), (-0.0), "
       "(0.30000000000000004);");
  EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{});
  EXPECT_EQ(version(), "1.3");
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT typeof(v), hex(v) FROM Odd WHERE id = 1;"),
            (Rows{{"text", "41C48500C4854200"}}));
  EXPECT_EQ(query("st/KOVA.db", kKey,
                  "SELECT typeof(v), CASE id WHEN 2 THEN v = 9e999 WHEN 3 THEN v = -9e999 "
                  "WHEN 4 THEN v = 0 AND atan2(0, v) > 3 ELSE v = 0.30000000000000004 AND v <> 0.3 END "
                  "FROM Odd WHERE id > 1 ORDER BY id;"),
            (Rows{{"real", "1"}, {"real", "1"}, {"real", "1"}, {"real", "1"}}));
  expectNotesInUtf8();
}

namespace {

pid_t startChild(const char* killAt) {
  pid_t pid = fork();
  if (pid == 0) {
    if (killAt) setenv("KOVA_TEST_REBUILD_KILL", killAt, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::string child = kovatest::binPath("upgrade_child");
    execl(child.c_str(), child.c_str(), "st", "work", kKey, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace

// The rebuild killed at each stage leaves "1.0b" intact or "1.0c" complete;
// a later completed run finishes the chain and cleans up after itself.
TEST_F(Driver, RebuildKilledAtEachStage) {
  makeStation10b(60000);
  const std::string base = readFile("st/KOVA.db");
  const std::string rows = query("st/KOVA.db", kKey, "SELECT count(*) FROM Bulk;")[0][0];
  for (const char* stage : {"dumped", "converted", "importing", "verified", "renamed"}) {
    SCOPED_TRACE(stage);
    pid_t pid;
    int status = 0;
    if (std::string(stage) == "importing") {
      // Killed from outside while the new database's transaction is open.
      pid = startChild(nullptr);
      bool seen = false;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (fileExists("st/KOVA.db-rebuild.db-journal")) {
          kill(pid, SIGKILL);
          seen = true;
          waitpid(pid, &status, 0);
          break;
        }
        usleep(100);
      }
      EXPECT_TRUE(seen) << "the import ended before it could be interrupted";
    } else {
      pid = startChild(stage);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (std::string(stage) == "renamed") {
      EXPECT_EQ(version(), "1.0c");
      EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT count(*) FROM Bulk;")[0][0], rows);
      expectNotesInUtf8();
    } else {
      EXPECT_TRUE(readFile("st/KOVA.db") == base);
    }
    // The dumps of a stopped run are there only for the stages that wrote them
    // and have not yet removed them, and only their owner may read them.
    std::string at = stage;
    EXPECT_EQ(fileExists("work/dx200"), at != "verified" && at != "renamed");
    EXPECT_EQ(fileExists("work/dx2008"), at == "converted" || at == "importing");
    struct stat st;
    for (const char* dump : {"work/dx200", "work/dx2008"}) {
      if (stat(dump, &st) == 0) {
        EXPECT_EQ(st.st_mode & 0777, 0600u) << dump;
      }
    }
  }

  pid_t pid = startChild(nullptr);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(version(), "1.3");
  EXPECT_EQ(query("st/KOVA.db", kKey, "SELECT count(*) FROM Bulk;")[0][0], rows);
  expectNotesInUtf8();
  expectNoLeftovers();
}
