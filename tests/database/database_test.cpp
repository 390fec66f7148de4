// DataBase: connection, boxes, locking, queries, blobs and transactions.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db_test_util.h"
#include "test_util.h"

using dbtest::Box;
using dbtest::boxes;
using dbtest::lines;
using dbtest::str;

namespace {

// The literal is split before the D because D is a hex digit and would otherwise be read as part
// of the \xA5 escape.
const std::string kCaptionError = "B\xA3\xA5" "D";  // cp1250 "BŁĄD"
const std::string kCaptionQuery = "B??d bazy danych";

class DataBaseTest : public dbtest::BoxTest {
 protected:
  // A fresh station file in this test's folder, opened with the built-in key.
  DataBase& open() {
    base_ = std::make_unique<DataBase>(QelString("station.db"), QelString(""));
    return *base_;
  }
  // gtest calls TearDown before it destroys the fixture's members, so this connection closes after
  // the box recorder has been removed. A test that checks a box shown on closing therefore uses a
  // local DataBase in an inner scope.
  std::unique_ptr<DataBase> base_;
};

// Holds copies of everything a query returned, so results can be compared after the engine's
// memory is freed.
struct Table {
  int rc;
  int rows;
  int columns;
  std::vector<std::string> cells;  // "<null>" for a null cell
  std::string text;                // toString
};

// Runs one statement through getTable and copies the result out before FreeTable releases it;
// toString also has to come first, as it reads the same cells.
Table query(DataBase& d, const std::string& sql) {
  DataBase::ResultStruct r;
  Table t;
  t.rc = d.getTable(QelString(sql.c_str()), &r);
  t.rows = r.iRow;
  t.columns = r.iColumn;
  if (r.pszResult) {
    // The first row holds the column names, hence the extra one: 2 rows of 2 columns give 6 cells,
    // the first two being names.
    for (int i = 0; i < (r.iRow + 1) * r.iColumn; ++i)
      t.cells.push_back(r.pszResult[i] ? r.pszResult[i] : "<null>");
  }
  t.text = str(DataBase::toString(r));
  d.FreeTable(r.pszResult);
  return t;
}

TEST_F(DataBaseTest, GetTableShapesAndText) {
  DataBase& d = open();
  ASSERT_EQ(str(d.insertSQL(QelString("CREATE TABLE p(a, b); INSERT INTO p VALUES('a','b'),('c','d');"))), "");
  struct Case {
    const char* sql;
    Table want;
  } cases[] = {
      {"SELECT 1, NULL;", {0, 1, 2, {"1", "NULL", "1", "<null>"}, "##1||||$$"}},
      {"SELECT a, b FROM p;", {0, 2, 2, {"a", "b", "a", "b", "c", "d"}, "##a||b||##c||d||$$"}},
      {"SELECT a FROM p WHERE a='zz';", {0, 0, 0, {}, "#PUSTO"}},
      {"CREATE TABLE q(x);", {0, 0, 0, {}, "#PUSTO"}},
      {"SELECT * FROM nope;",
       {1, 1, 2, {"@DURARO", "", "SQLITE3_ERROR", "no such table: nope"},
        "##SQLITE3_ERROR||no such table: nope||$$"}},
      // A column really named like the error table's marker is still data.
      {"SELECT 7 AS \"@DURARO\", 8;", {0, 1, 2, {"@DURARO", "8", "7", "8"}, "##7||8||$$"}},
  };
  // The cases run in order on one connection. A failing statement still yields a table, of one row
  // and two columns with a marker in its first header cell, while a statement without rows yields
  // no cells and the text #PUSTO.
  for (const Case& c : cases) {
    Table got = query(d, c.sql);
    EXPECT_EQ(got.rc, c.want.rc) << c.sql;
    EXPECT_EQ(got.rows, c.want.rows) << c.sql;
    EXPECT_EQ(got.columns, c.want.columns) << c.sql;
    EXPECT_EQ(got.cells, c.want.cells) << c.sql;
    EXPECT_EQ(got.text, c.want.text) << c.sql;
  }
  EXPECT_EQ(boxes(), (std::vector<Box>{{kCaptionQuery, "1 -  no such table: nope", 0x30}}));
  // The CREATE ran although it gave no rows.
  EXPECT_EQ(query(d, "SELECT name FROM sqlite_master WHERE name='q';").text, "##q||$$");
  // Each result was freed in query, so none is left outstanding.
  EXPECT_EQ(DataBaseTestAccess::countNew(d), 0);
}

TEST_F(DataBaseTest, GetTableLogsSqlAsDataAndOutstandingResults) {
  DataBase& d = open();
  testing::internal::CaptureStdout();
  DataBase::ResultStruct first, second;
  // The percent signs must come out of the log unchanged, which shows that the SQL is not used as
  // a format string.
  d.getTable(QelString("SELECT '%s%n%d' AS x;"), &first);
  // The first result is still held here, so this call logs "countNew= 2"; the first call had
  // nothing else outstanding and logs no such line.
  d.getTable(QelString("SELECT 2;"), &second);
  d.FreeTable(second.pszResult);
  d.FreeTable(first.pszResult);
  std::vector<std::string> log = lines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(log, (std::vector<std::string>{"Baza LOCK 0", "SELECT '%s%n%d' AS x;", "Baza UNLOCK 0",
                                           "Baza LOCK 0", "countNew= 2", "SELECT 2;",
                                           "Baza UNLOCK 0"}));
  EXPECT_EQ(DataBaseTestAccess::countNew(d), 0);
  // FreeTable is given only the cell pointer, so the row count in the struct survives it.
  EXPECT_EQ(first.iRow, 1);
}

TEST_F(DataBaseTest, InsertSqlTexts) {
  DataBase& d = open();
  EXPECT_EQ(str(d.insertSQL(QelString(""))), "");
  EXPECT_EQ(str(d.insertSQL(QelString("CREATE TABLE t(x UNIQUE);"))), "");
  // The second insert repeats the value 1 and breaks the UNIQUE rule, so the third is never
  // reached and the table keeps a single row.
  EXPECT_EQ(str(d.insertSQL(QelString("INSERT INTO t VALUES(1); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);"))),
            "##SQLITE3_ERROR||UNIQUE constraint failed: t.x||$$");
  EXPECT_EQ(str(d.insertSQL(QelString("SELEC 1;"))), "##SQLITE3_ERROR||near \"SELEC\": syntax error||$$");
  // What ran before the failure stays; what came after did not run.
  EXPECT_EQ(query(d, "SELECT x FROM t;").text, "##1||$$");
  // insertSQL reports errors through its returned text alone, unlike getTable, which also shows a
  // box.
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DataBaseTest, FailedOpenShowsBoxAndNeverReportsSuccess) {
  DataBase d(QelString("no-such-folder/station.db"), QelString(""));
  ASSERT_EQ(boxes(), (std::vector<Box>{{kCaptionError, "Plik bazy jest uzywany przez inny program.", 0x10}}));
  // Drops the box from the failed open so that the comparison below sees just the one from the
  // query.
  boxes().clear();

  Table t = query(d, "SELECT 1;");
  EXPECT_NE(t.rc, 0);
  ASSERT_EQ(t.cells.size(), 4u);
  EXPECT_EQ(t.cells[0], "@DURARO");
  EXPECT_EQ(t.cells[2], "SQLITE3_ERROR");
  // The expected text is derived from the returned code, so the test does not depend on which
  // error code the engine picks for a failed open.
  EXPECT_EQ(t.cells[3], sqlite3_errstr(t.rc));
  EXPECT_EQ(boxes(), (std::vector<Box>{{kCaptionQuery, std::to_string(t.rc) + " -  " + sqlite3_errstr(t.rc), 0x30}}));

  EXPECT_NE(str(d.insertSQL(QelString("CREATE TABLE t(x);"))), "");
  EXPECT_FALSE(d.testDB());
  ByteArray bytes;
  EXPECT_NE(d.insertBlob(QelString("INSERT INTO t VALUES(?);"), &bytes), 0);
  EXPECT_NE(d.getBlob(QelString("SELECT 1;"), &bytes), 0);
  EXPECT_FALSE(d.Open(QelString("no-such-folder/station.db"), QelString("")));
}

TEST_F(DataBaseTest, DefaultObjectOpensNothingAndLogsNothing) {
  testing::internal::CaptureStdout();
  {
    DataBase d;
    EXPECT_EQ(DataBaseTestAccess::db(d), nullptr);
    EXPECT_EQ(str(d.getFileName()), "");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(boxes().empty());
  // No path was given, so no file may appear; the check relies on the process's fresh folder.
  EXPECT_FALSE(kovatest::fileExists("station.db"));

  DataBase later;
  // Open on a default object must leave the same state as the opening constructor: file name and
  // key are both kept and can be read back.
  EXPECT_TRUE(later.Open(QelString("station.db"), QelString("klucz123")));
  EXPECT_EQ(str(later.getFileName()), "station.db");
  EXPECT_EQ(str(later.getKey()), "klucz123");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DataBaseTest, FailedCloseStillClosesTheConnection) {
  {
    DataBase d(QelString("station.db"), QelString(""));
    ASSERT_EQ(str(d.insertSQL(QelString("CREATE TABLE t(x);"))), "");
    d.transaction(true);
    ASSERT_EQ(str(d.insertSQL(QelString("INSERT INTO t VALUES(1);"))), "");
    // A statement left open by a host keeps the engine from closing.
    sqlite3_stmt* pending = nullptr;
    // SQLite refuses a plain close with a busy error while a prepared statement is not finalized,
    // which is how the test forces the failure.
    ASSERT_EQ(sqlite3_prepare_v2(DataBaseTestAccess::db(d), "SELECT 1", -1, &pending, nullptr), 0);
  }
  // The box comes from the destructor, so it can be checked only after the inner scope has ended.
  EXPECT_EQ(boxes(), (std::vector<Box>{{"B??D", "Nieudana pr?ba zamkni?cia bazy", 0x10}}));
  // Closed for real: the open transaction was rolled back and nothing holds the file.
  DataBase other(QelString("station.db"), QelString(""));
  // BEGIN IMMEDIATE asks for the write lock at once, so it would fail if the first connection
  // still held the file. Only row 2 is found afterwards, because row 1 was never committed.
  EXPECT_EQ(str(other.insertSQL(QelString("BEGIN IMMEDIATE; INSERT INTO t VALUES(2); COMMIT;"))), "");
  EXPECT_EQ(query(other, "SELECT x FROM t;").text, "##2||$$");
}

TEST_F(DataBaseTest, FailedCloseReleasesTheStorageKey) {
  {
    DataBase d(QelString("station.db"), QelString(""));
    sqlite3_stmt* pending = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(DataBaseTestAccess::db(d), "SELECT 1", -1, &pending, nullptr), 0);
  }
  // This one box is from the failed close; the count must still be 1 at the end, which shows that
  // opening with the other key raised none.
  ASSERT_EQ(boxes().size(), 1u);
  // A key different from the one in force is refused while a connection is
  // open; here none is left, so it is taken.
  DataBase other(QelString("other.db"), QelString("inny-klucz"));
  EXPECT_EQ(str(other.insertSQL(QelString("CREATE TABLE t(x);"))), "");
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(DataBaseTest, LockBacksOffAndLogsCounters) {
  DataBase& d = open();
  testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  // Lock logs the count from before its own step, so four calls print 0 to 3, with a second line
  // once that count is above 1. Unlock logs the count after its step, going from 3 down to 0.
  for (int i = 0; i < 4; ++i) d.lock();  // re-entrant on one thread
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(DataBaseTestAccess::countLock(d), 4);
  for (int i = 0; i < 4; ++i) d.unlock();
  EXPECT_EQ(DataBaseTestAccess::countLock(d), 0);
  EXPECT_EQ(lines(testing::internal::GetCapturedStdout()),
            (std::vector<std::string>{"Baza LOCK 0", "Baza LOCK 1", "Baza LOCK 2",
                                      "Baza LOCK 2 ___countLock>1", "Baza LOCK 3",
                                      "Baza LOCK 3 ___countLock>1", "Baza UNLOCK 3", "Baza UNLOCK 2",
                                      "Baza UNLOCK 1", "Baza UNLOCK 0"}));
  // 0 + 50 + 100 + 150 ms of back-off.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 300);
}

TEST_F(DataBaseTest, StatementsOfOneObjectExcludeEachOther) {
  DataBase& d = open();
  std::atomic<bool> released{false};
  std::atomic<bool> sawRelease{false};
  d.lock();
  std::thread other([&] {
    Table t = query(d, "SELECT 1;");
    // The flag is set before unlock, so a query that got through while the lock was held would
    // most likely read false here. The 200 ms sleep gives this thread time to reach the lock.
    sawRelease = released.load();
    EXPECT_EQ(t.text, "##1||$$");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  released = true;
  d.unlock();
  other.join();
  EXPECT_TRUE(sawRelease);
}

TEST_F(DataBaseTest, LastInsertRowPatterns) {
  DataBase& d = open();
  // The rowid does not fit in 32 bits: cut down to them, 5000000000 would become 705032704 and the
  // lookups would find no row.
  ASSERT_EQ(str(d.insertSQL(QelString("CREATE TABLE Abonent(name); INSERT INTO Abonent(rowid, name) VALUES(5000000000, 'big');"))), "");
  // With a table name and no SQL, the whole last row is read. With SQL, exactly one plain integer
  // placeholder is replaced by the rowid and %% becomes a single percent sign. No placeholder, two
  // of them, another type, a field width or a lone trailing percent gives 21, SQLite's misuse
  // code, and no result.
  struct Case {
    const char* table;
    const char* sql;
    int rc;
    const char* text;
  } cases[] = {
      {"Abonent", "", 0, "##big||$$"},
      {"main.Abonent", "", 0, "##big||$$"},
      {"", "SELECT name FROM Abonent WHERE rowid=%ld;", 0, "##big||$$"},
      {"", "SELECT name FROM Abonent WHERE rowid=%lld;", 0, "##big||$$"},
      {"", "SELECT name, '100%%' FROM Abonent WHERE rowid=%d;", 0, "##big||100%||$$"},
      {"", "SELECT %i;", 0, "##5000000000||$$"},
      {"", "SELECT name FROM Abonent;", 21, "#PUSTO"},
      {"", "SELECT %d, %d;", 21, "#PUSTO"},
      {"", "SELECT '%s' WHERE %d;", 21, "#PUSTO"},
      {"", "SELECT %x;", 21, "#PUSTO"},
      {"", "SELECT %5d;", 21, "#PUSTO"},
      {"", "SELECT %d%", 21, "#PUSTO"},
  };
  for (const Case& c : cases) {
    DataBase::ResultStruct r;
    int rc = d.getLastInsertRow(QelString(c.table), QelString(c.sql), &r);
    EXPECT_EQ(rc, c.rc) << c.sql;
    EXPECT_EQ(str(DataBase::toString(r)), c.text) << c.sql;
    // Rejected patterns go through FreeTable as well, and the count checked after the loop must
    // still be zero.
    d.FreeTable(r.pszResult);
  }
  EXPECT_EQ(DataBaseTestAccess::countNew(d), 0);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DataBaseTest, BlobsRoundTrip) {
  DataBase& d = open();
  ASSERT_EQ(str(d.insertSQL(QelString("CREATE TABLE b(id INTEGER PRIMARY KEY, v BLOB NOT NULL DEFAULT 'x', n BLOB);"))), "");
  // The size, 3145735 bytes, is deliberately not a round number, and the varying content makes a
  // lost or shifted part visible in the comparison.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The length 4 is passed explicitly because the text contains a zero byte and would otherwise
  // end after the first letter.
  const std::string cases[] = {std::string("a\0b\xff", 4), big};
  int id = 0;
  for (const std::string& bytes : cases) {
    ++id;
    ByteArray in(static_cast<int>(bytes.size()));
    memcpy(in.getArray(0), bytes.data(), bytes.size());
    std::string insert = "INSERT INTO b(id, v) VALUES(" + std::to_string(id) + ", ?);";
    ASSERT_EQ(d.insertBlob(QelString(insert.c_str()), &in), 0);
    ByteArray out;
    std::string select = "SELECT v FROM b WHERE id=" + std::to_string(id) + ";";
    ASSERT_EQ(d.getBlob(QelString(select.c_str()), &out), 0);
    ASSERT_EQ(out.getLength(), static_cast<int>(bytes.size()));
    EXPECT_EQ(std::string(out.getArray(0), bytes.size()), bytes);
  }
  // An empty array binds NULL, and NULL reads back empty.
  ByteArray empty;
  // Column n is used because v is declared NOT NULL and would refuse the NULL that an empty array
  // binds.
  EXPECT_EQ(d.insertBlob(QelString("INSERT INTO b(id, n) VALUES(10, ?);"), &empty), 0);
  EXPECT_EQ(query(d, "SELECT typeof(n) FROM b WHERE id=10;").text, "##null||$$");
  // Starting with three bytes shows that reading NULL really empties the array, in contrast to the
  // case without a row below.
  ByteArray out(3);
  EXPECT_EQ(d.getBlob(QelString("SELECT n FROM b WHERE id=10;"), &out), 0);
  EXPECT_EQ(out.getLength(), 0);
  // No row: the array stays as it was.
  ByteArray kept(2);
  EXPECT_EQ(d.getBlob(QelString("SELECT v FROM b WHERE id=99;"), &kept), 0);
  EXPECT_EQ(kept.getLength(), 2);
  // Failures give the engine's codes: a bad statement, a failing step.
  EXPECT_EQ(d.insertBlob(QelString("INSERT INTO nope VALUES(?);"), &empty), SQLITE_ERROR);
  EXPECT_EQ(d.getBlob(QelString("SELECT v FROM nope;"), &kept), SQLITE_ERROR);
  // Id 1 exists already and the empty array puts NULL into a NOT NULL column; SQLite reports
  // either as a constraint error.
  EXPECT_EQ(d.insertBlob(QelString("INSERT INTO b(id, v) VALUES(1, ?);"), &empty), SQLITE_CONSTRAINT);
  // A host's malloc'ed buffer goes back through the class.
  d.freeBlob(static_cast<unsigned char*>(malloc(64)));
  d.freeBlob(nullptr);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DataBaseTest, TransactionSwitch) {
  DataBase& d = open();
  ASSERT_EQ(str(d.insertSQL(QelString("CREATE TABLE t(x);"))), "");
  // The steps build on each other, each starting from the count the previous one left. Starting
  // while a transaction is open commits it first and begins a new one, so the count stays at 1 and
  // never reaches 2. Ending with none open runs nothing.
  struct Step {
    bool start;
    std::vector<std::string> statements;
    int countAfter;
  } steps[] = {
      {true, {"BEGIN TRANSACTION;"}, 1},
      {true, {"COMMIT;", "BEGIN TRANSACTION;"}, 1},
      {false, {"COMMIT;"}, 0},
      {false, {}, 0},
  };
  for (const Step& s : steps) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(d.transaction(s.start), 1);
    std::vector<std::string> ran;
    // The captured log also holds lock and unlock lines, so just the two transaction statements
    // are picked out.
    for (const std::string& line : lines(testing::internal::GetCapturedStdout()))
      if (line == "BEGIN TRANSACTION;" || line == "COMMIT;") ran.push_back(line);
    EXPECT_EQ(ran, s.statements);
    EXPECT_EQ(DataBaseTestAccess::countTransaction(d), s.countAfter);
  }
  // A rollback through insertSQL leaves the switch alone; the changes go.
  d.transaction(true);
  ASSERT_EQ(str(d.insertSQL(QelString("INSERT INTO t VALUES(1);"))), "");
  ASSERT_EQ(str(d.insertSQL(QelString("ROLLBACK;"))), "");
  // The count follows calls to transaction, not the engine's state. It is still 1 after the
  // ROLLBACK, so the next transaction(false) does try a COMMIT.
  EXPECT_EQ(DataBaseTestAccess::countTransaction(d), 1);
  EXPECT_EQ(query(d, "SELECT count(*) FROM t;").text, "##0||$$");
  // A commit with none open fails quietly and still returns 1.
  EXPECT_EQ(d.transaction(false), 1);
  EXPECT_EQ(DataBaseTestAccess::countTransaction(d), 0);
}

TEST_F(DataBaseTest, TestDbProbesTheEventTable) {
  DataBase& d = open();
  EXPECT_FALSE(d.testDB());
  // The probe is an ordinary query, so a missing table also shows the query box.
  EXPECT_EQ(boxes(), (std::vector<Box>{{kCaptionQuery, "1 -  no such table: zdarzenie", 0x30}}));
  ASSERT_EQ(str(d.insertSQL(QelString("CREATE TABLE zdarzenie(a, b);"))), "");
  // An empty table passes: the probe asks whether the table can be read, not whether it has rows.
  EXPECT_TRUE(d.testDB());
  // Two columns and one row is an ordinary event table, not the error table.
  ASSERT_EQ(str(d.insertSQL(QelString("INSERT INTO zdarzenie VALUES(1, 2);"))), "");
  EXPECT_TRUE(d.testDB());
  // Still just the box from the first probe; the two successful ones added none.
  EXPECT_EQ(boxes().size(), 1u);
}

}  // namespace

namespace {

// Builds a command line for shellExe and returns its result. The script name carries its own
// quotes inside the argument, and `quoted` must outlive the call because argv points into it. The
// closing null is not part of the count of 6.
int runScript(const char* script) {
  std::string quoted = std::string("\"") + script + "\"";
  const char* args[] = {"nic", "-key", "", "-read", quoted.c_str(), "shell.db"};
  std::vector<char*> argv;
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  return DataBase::shellExe(6, argv.data());
}

TEST_F(DataBaseTest, ShellExeHandsBackTheShellsResult) {
  kovatest::writeFile("good.sql", "CREATE TABLE s(x);\nINSERT INTO s VALUES(1);\n");
  kovatest::writeFile("bad.sql", "INSERT INTO s VALUES(2);\nINSERT INTO nope VALUES(3);\n");
  struct Case {
    const char* script;
    int result;
  } cases[] = {{"good.sql", 0}, {"bad.sql", 1}, {"missing.sql", -1}};
  // The order matters, as all scripts share shell.db: good.sql creates the table that the first
  // line of bad.sql writes to. That script then fails on the unknown table, so its value 2 must be
  // gone and only 1 is left.
  for (const Case& c : cases) EXPECT_EQ(runScript(c.script), c.result) << c.script;
  // The failing script was rolled back as a whole.
  DataBase d(QelString("shell.db"), QelString(""));
  EXPECT_EQ(query(d, "SELECT x FROM s;").text, "##1||$$");
}

}  // namespace
