// DataBase::dump: the exact text, a reload of it, failures and the file mode.
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>

#include <string>

#include "db_test_util.h"
#include "dump_values.h"
#include "test_util.h"

using dbtest::str;

namespace {

class DumpTest : public dbtest::BoxTest {};

void run(DataBase& d, const std::string& sql) {
  ASSERT_EQ(str(d.insertSQL(QelString(sql.c_str()))), "") << sql;
}

TEST_F(DumpTest, ExactTextOfSmallDatabases) {
  struct Case {
    const char* name;
    const char* schema;
    const char* text;
  } cases[] = {
      {"empty.db", "", "BEGIN TRANSACTION;\nCOMMIT;\n"},
      {"small.db",
       "CREATE TABLE T(A INTEGER, B TEXT, C BLOB);"
       "INSERT INTO T VALUES(1, 'x', NULL), (NULL, 'it''s', x'00ff');"
       "CREATE TABLE Seq(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
       "INSERT INTO Seq(name) VALUES('a');"
       "CREATE TABLE Empty(z);"
       "CREATE INDEX TB ON T(B);",
       "BEGIN TRANSACTION;\n"
       "CREATE TABLE T(A INTEGER, B TEXT, C BLOB);\n"
       "INSERT INTO \"T\" VALUES(1, 'x', NULL);\n"
       "INSERT INTO \"T\" VALUES(NULL, 'it''s', X'00FF');\n"
       "CREATE TABLE Seq(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);\n"
       "INSERT INTO \"Seq\" VALUES(1, 'a');\n"
       "DELETE FROM sqlite_sequence;\n"
       "INSERT INTO \"sqlite_sequence\" VALUES('Seq', 1);\n"
       "CREATE TABLE Empty(z);\n"
       "CREATE INDEX TB ON T(B);\n"
       "COMMIT;\n"},
  };
  for (const Case& c : cases) {
    DataBase d(QelString(c.name), QelString(""));
    run(d, c.schema);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(d.dump(QelString("out.sql"))) << c.name;
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(kovatest::readFile("out.sql"), c.text) << c.name;
    // A second dump of the unchanged database is the same file.
    EXPECT_TRUE(d.dump(QelString("again.sql")));
    EXPECT_EQ(kovatest::readFile("again.sql"), c.text) << c.name;
    if (std::string(c.name) == "small.db") {
      // Each row query goes to the console as it runs.
      EXPECT_NE(console.find("SELECT 'INSERT INTO ' || '\"T\"' || ' VALUES(' || dump_quote(\"A\") || ', ' || "
                             "dump_quote(\"B\") || ', ' || dump_quote(\"C\") || ')' FROM  \"T\" \n"),
                std::string::npos)
          << console;
    }
  }
  EXPECT_TRUE(dbtest::boxes().empty());
}

TEST_F(DumpTest, ReloadGivesTheSameDatabase) {
  const std::string schema =
      "CREATE TABLE Abonent(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, photo BLOB);"
      "INSERT INTO Abonent(name, photo) VALUES('Zaz\xBF\xF3\xB3\xE6', x'0001fe'), ('100% ''q''', NULL);"
      "CREATE TABLE \"we\"\"ird 'tab\"(\"c\"\"o l\", \"it's\");"
      "INSERT INTO \"we\"\"ird 'tab\" VALUES(1.5, 'a\"b'), (-7, '');"
      "CREATE INDEX ab_name ON Abonent(name);"
      "CREATE VIEW v AS SELECT name FROM Abonent;"
      "CREATE TRIGGER tr AFTER INSERT ON Abonent BEGIN SELECT 1; END;"
      "ANALYZE;";
  std::string first;
  {
    DataBase d(QelString("source.db"), QelString(""));
    run(d, schema);
    ASSERT_TRUE(d.dump(QelString("first.sql")));
    first = kovatest::readFile("first.sql");
  }
  // The statistics table comes back through ANALYZE, never a CREATE of it.
  EXPECT_NE(first.find("ANALYZE sqlite_master;\nINSERT INTO \"sqlite_stat1\" VALUES("), std::string::npos) << first;
  EXPECT_NE(first.find("INSERT INTO \"sqlite_stat1\" VALUES('Abonent', 'ab_name', '2 1');\n"), std::string::npos);
  EXPECT_EQ(first.find("CREATE TABLE sqlite_stat1"), std::string::npos);
  EXPECT_NE(first.find("INSERT INTO \"we\"\"ird 'tab\" VALUES(1.5, 'a\"b');\n"), std::string::npos) << first;

  DataBase copy(QelString("copy.db"), QelString(""));
  run(copy, first);
  ASSERT_TRUE(copy.dump(QelString("second.sql")));
  EXPECT_EQ(kovatest::readFile("second.sql"), first);
  EXPECT_TRUE(dbtest::boxes().empty());
}

TEST_F(DumpTest, EveryValueReloadsExactly) {
  DataBase d(QelString("values.db"), QelString(""));
  sqlite3* db = DataBaseTestAccess::db(d);
  ASSERT_TRUE(kovatest::fillHardValues(db));
  const std::vector<kovatest::StoredValue> want = kovatest::readValues(db);
  const std::string engineBlob = kovatest::engineQuoteOfEveryByte(db);
  ASSERT_FALSE(engineBlob.empty());

  testing::internal::CaptureStdout();
  EXPECT_TRUE(d.dump(QelString("values.sql")));
  testing::internal::GetCapturedStdout();
  const std::string text = kovatest::readFile("values.sql");
  for (const std::string& literal : {std::string("9.0e+999"), std::string("-9.0e+999"), std::string("-0.0"),
                                     std::string("'AB'||char(0)||'CD'"), engineBlob})
    EXPECT_NE(text.find(", " + literal + ");\n"), std::string::npos) << literal.substr(0, 40);

  DataBase copy(QelString("copy.db"), QelString(""));
  run(copy, text);
  EXPECT_EQ(kovatest::readValues(DataBaseTestAccess::db(copy)), want);
  EXPECT_TRUE(dbtest::boxes().empty());
}

TEST_F(DumpTest, IncompleteDumpIsReported) {
  DataBase good(QelString("good.db"), QelString(""));
  run(good, "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  // No such folder: nothing is written.
  EXPECT_FALSE(good.dump(QelString("no-such-folder/out.sql")));
  EXPECT_FALSE(kovatest::fileExists("no-such-folder/out.sql"));
  // Writes that fail.
  EXPECT_FALSE(good.dump(QelString("/dev/full")));

  // A file the engine cannot read: the frame is written, the failing query logged.
  kovatest::writeFile("junk.db", std::string(8192, 'j'));
  DataBase junk(QelString("junk.db"), QelString(""));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(junk.dump(QelString("junk.sql")));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(kovatest::readFile("junk.sql"), "BEGIN TRANSACTION;\nCOMMIT;\n");
  EXPECT_NE(log.find("SELECT name, type, sql FROM sqlite_master WHERE sql NOT NULL AND type=='table'"),
            std::string::npos)
      << log;
}

// A host lays the context out as the connection and the stream only, and
// drives the routines itself; nothing may be written past those two fields.
TEST_F(DumpTest, HostBuiltContextHoldsOnlyConnectionAndStream) {
  struct HostContext {
    sqlite3* db;
    FILE* out;
  };
  EXPECT_EQ(sizeof(DataBase::callback_data), sizeof(HostContext));
  EXPECT_EQ(offsetof(DataBase::callback_data, db), offsetof(HostContext, db));
  EXPECT_EQ(offsetof(DataBase::callback_data, out), offsetof(HostContext, out));

  DataBase d(QelString("station.db"), QelString(""));
  run(d, "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  auto* context = static_cast<HostContext*>(malloc(sizeof(HostContext)));  // exactly its size
  context->db = DataBaseTestAccess::db(d);
  context->out = fopen("host.sql", "wb");
  ASSERT_NE(context->out, nullptr);
  auto* p = reinterpret_cast<DataBase::callback_data*>(context);
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.run_schema_dump_query(
                p, "SELECT name, type, sql FROM sqlite_master WHERE sql NOT NULL AND type=='table'", nullptr),
            SQLITE_OK);
  // A row of the wrong shape stops the query; the stop is the host's to see.
  EXPECT_EQ(d.run_schema_dump_query(p, "SELECT name, type FROM sqlite_master", nullptr), SQLITE_ABORT);
  testing::internal::GetCapturedStdout();
  fclose(context->out);
  free(context);
  EXPECT_EQ(kovatest::readFile("host.sql"), "CREATE TABLE t(x);\nINSERT INTO \"t\" VALUES(1);\n");
}

TEST_F(DumpTest, FileModeCanBeRestricted) {
  DataBase d(QelString("station.db"), QelString(""));
  run(d, "CREATE TABLE t(x);");
  kovatest::writeFile("private.sql", "old contents that must go");
  ASSERT_EQ(chmod("private.sql", 0644), 0);
  ASSERT_TRUE(d.dump(QelString("private.sql"), 0600));
  struct stat st;
  ASSERT_EQ(stat("private.sql", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(kovatest::readFile("private.sql"), "BEGIN TRANSACTION;\nCREATE TABLE t(x);\nCOMMIT;\n");

  // The plain form creates the file as any program does (umask applies).
  mode_t mask = umask(022);
  ASSERT_TRUE(d.dump(QelString("plain.sql")));
  umask(mask);
  ASSERT_EQ(stat("plain.sql", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
