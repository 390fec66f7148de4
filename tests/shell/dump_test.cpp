// ".dump", ".dumpx" and the dump actions: exact text, round trips, scrambled
// records, and that an incomplete dump is never reported as complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "dump_values.h"
#include "shell_harness.h"
#include "storage/storage.h"
#include "test_util.h"

using shelltest::ShellRun;
using shelltest::shell;

namespace {

// Opens every database in this file except in the wrong-key test, and is also the key that
// decodeRecords gets for the scrambled scripts.
const std::string kKey = "stacja-klucz";

// The trigger comes last, so the inserts above it do not fire it. The quotes in the second table's
// name and in its column make the dump prove that it doubles them.
const char kSchema[] =
    "CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, v REAL, b BLOB);\n"
    "INSERT INTO seq(name, v, b) VALUES('it''s', 1.5, x'0102');\n"
    "INSERT INTO seq(name, v, b) VALUES(NULL, -0.25, NULL);\n"
    "CREATE TABLE \"we\"\"ird 't\"(a, \"c\"\"d\");\n"
    "INSERT INTO \"we\"\"ird 't\" VALUES('x\"y', 3);\n"
    "CREATE INDEX seq_name ON seq(name);\n"
    "CREATE VIEW v1 AS SELECT name FROM seq;\n"
    "CREATE TRIGGER tr AFTER INSERT ON seq BEGIN UPDATE seq SET v = v WHERE id = new.id; END;\n";

// Row ids are written out, so reloading the rows already fills sqlite_sequence; the DELETE clears
// that before the saved counter goes in. Index, view and trigger follow all the rows, so a reload
// does not fire the trigger either.
const char kDump[] =
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, v REAL, b BLOB);\n"
    "INSERT INTO \"seq\" VALUES(1,'it''s',1.5,X'0102');\n"
    "INSERT INTO \"seq\" VALUES(2,NULL,-0.25,NULL);\n"
    "DELETE FROM sqlite_sequence;\n"
    "INSERT INTO \"sqlite_sequence\" VALUES('seq',2);\n"
    "CREATE TABLE \"we\"\"ird 't\"(a, \"c\"\"d\");\n"
    "INSERT INTO \"we\"\"ird 't\" VALUES('x\"y',3);\n"
    "CREATE INDEX seq_name ON seq(name);\n"
    "CREATE VIEW v1 AS SELECT name FROM seq;\n"
    "CREATE TRIGGER tr AFTER INSERT ON seq BEGIN UPDATE seq SET v = v WHERE id = new.id; END;\n"
    "COMMIT;\n";

// A failed ASSERT leaves only this function, not the test that called it, so the test goes on and
// fails at its own checks.
void makeDatabase(const std::string& db) {
  kovatest::writeFile("schema.sql", kSchema);
  ASSERT_EQ(shell({"nic", "-key", kKey, "-read", "\"schema.sql\"", db}).result, 0);
}

// The text starts with the echo line "zFirstCmd[0]", which is not SQL. Callers that feed the dump
// back cut everything through the first newline; those that compare add the line to what they
// expect. The result code and the error text are dropped here.
std::string dumpOf(const std::string& db) { return shell({"nic", "-key", kKey, db, ".dump"}).out; }

// Builds what the action prints on standard output while the dump itself goes to the file. The
// path is echoed whole and then one character to a line: for "x.dmp" that is five lines, "x", ".",
// "d", "m" and "p".
std::string dumpActionOut(const char* option, const std::string& path) {
  std::string out = std::string(option) + ": " + path + "\n";
  for (char c : path) out += std::string(1, c) + "\n";
  out += "out -> .output " + path + "\n\n";
  // Index 5 is the "x" of "-dumpx" and the terminating zero of "-dump", so the read stays in
  // bounds for both.
  out += std::string(option[5] == 'x' ? ".dumpx" : ".dump") + "\n\n";
  out += "out -> std\nLiczba bledow :0\n";
  return out;
}

// The records of a scrambled script, unscrambled with the key-stream formula.
std::vector<std::string> decodeRecords(const std::string& file, const std::string& key) {
  std::vector<std::string> records;
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(file.substr(0, 3), "\xFD\xFF\n");
  size_t pos = 3;
  // One to three stray bytes at the end stop the loop with pos short of the file size. A record
  // cut short makes substr return what is left while pos still moves by the full n, past the end.
  // The check after the loop catches both.
  while (pos + 4 <= file.size()) {
    // Through a signed char, a length byte of 0x80 or more would be extended with one bits and
    // spoil the sum.
    const unsigned char* u = reinterpret_cast<const unsigned char*>(file.data() + pos);
    // The length is big-endian: bytes 0, 0, 1, 2 give 256 + 2 = 258. It counts the record alone,
    // without these four bytes.
    size_t n = (size_t(u[0]) << 24) | (size_t(u[1]) << 16) | (size_t(u[2]) << 8) | u[3];
    pos += 4;
    records.push_back(shelltest::scramble(file.substr(pos, n), key));
    pos += n;
  }
  EXPECT_EQ(pos, file.size());
  return records;
}

}  // namespace

// A command given as an argument is echoed first, while one read from standard input has no echo
// but ends with the error count. SE% matches seq whatever the case, and brings its index and
// trigger along, but not sqlite_sequence or the view.
TEST(ShellDump, ExactTextOfASmallDatabase) {
  makeDatabase("a.db");
  ShellRun r = shell({"nic", "-key", kKey, "a.db", ".dump"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, std::string("zFirstCmd[0]\n") + kDump);
  EXPECT_EQ(r.err, "");
  // Patterns are LIKE patterns over the table name; nothing matched is an empty dump.
  EXPECT_EQ(shell({"nic", "-key", kKey, "a.db"}, ".dump SE%\n").out,
            "BEGIN TRANSACTION;\n"
            "CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, v REAL, b BLOB);\n"
            "INSERT INTO \"seq\" VALUES(1,'it''s',1.5,X'0102');\n"
            "INSERT INTO \"seq\" VALUES(2,NULL,-0.25,NULL);\n"
            "CREATE INDEX seq_name ON seq(name);\n"
            "CREATE TRIGGER tr AFTER INSERT ON seq BEGIN UPDATE seq SET v = v WHERE id = new.id; END;\n"
            "COMMIT;\nLiczba bledow :0\n");
  EXPECT_EQ(shell({"nic", "-key", kKey, "a.db"}, ".dump nothing%\n").out,
            "BEGIN TRANSACTION;\nCOMMIT;\nLiczba bledow :0\n");
  // No earlier step makes empty.db, so this is the dump of a database without any objects.
  EXPECT_EQ(shell({"nic", "-key", kKey, "empty.db", ".dump"}).out, "zFirstCmd[0]\nBEGIN TRANSACTION;\nCOMMIT;\n");
}

// A go line ends a statement wherever the text before it would be complete
// with a ";": inside a string it is text, but a division alone on a line in
// a schema text ends that text early, as the stock command reads it too.
TEST(ShellDump, GoAndSlashLinesInValuesReloadADivisionAloneOnALineDoesNot) {
  // Built outside the script reader, so that only the reload goes through it.
  ASSERT_EQ(shell({"nic", "-key", kKey, "a.db",
                   "CREATE TABLE t(s, n, d);"
                   "INSERT INTO t VALUES('a' || char(10) || 'go' || char(10) || 'b', 8, 2);"
                   "INSERT INTO t VALUES(char(10) || '/' || char(10), 9, 3);"})
                .result,
            0);
  std::string dump = dumpOf("a.db");
  // Without the cut, the echo line would be read as the start of the first statement.
  ShellRun back = shell({"nic", "-key", kKey, "b.db"}, dump.substr(dump.find('\n') + 1));
  EXPECT_EQ(back.result, 0);
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(dumpOf("b.db"), dump);

  ASSERT_EQ(shell({"nic", "-key", kKey, "a.db", "CREATE VIEW v AS SELECT n\n/\nd AS q FROM t;"}).result, 0);
  dump = dumpOf("a.db");
  const std::string script = dump.substr(dump.find('\n') + 1);
  // The search includes "d AS q" because the dump also holds a stored value with a slash between
  // newlines, which must not be taken for the division. Adding 3 steps over newline, slash and
  // newline, to the "d".
  const size_t after = script.find("\n/\nd AS q") + 3;
  const long line = std::count(script.begin(), script.begin() + after, '\n') + 1;
  ShellRun view = shell({"nic", "-key", kKey, "c.db"}, script);
  EXPECT_EQ(view.result, 1);
  // The error names the line after the "/", and the dump's transaction is
  // rolled back: nothing of it is applied.
  EXPECT_EQ(view.err.substr(0, view.err.find('\n') + 1),
            "SQL error near line " + std::to_string(line) + ": near \"d\": syntax error\n");
  EXPECT_EQ(shell({"nic", "-key", kKey, "c.db", "SELECT count(*) FROM sqlite_master"}).out, "0\n");
}

TEST(ShellDump, StatisticsAndVirtualTables) {
  makeDatabase("a.db");
  shell({"nic", "-key", kKey, "a.db"}, "ANALYZE;\nCREATE VIRTUAL TABLE r USING rtree(id, x0, x1);\n");
  std::string d = dumpOf("a.db");
  // The first number is the row count and the second the average number of rows per distinct name:
  // seq has two rows with different names, hence '2 1'. A table without an index gets a NULL index
  // name and its row count only.
  EXPECT_NE(d.find("ANALYZE sqlite_master;\nINSERT INTO \"sqlite_stat1\" VALUES('we\"ird ''t',NULL,'1');\n"
                   "INSERT INTO \"sqlite_stat1\" VALUES('seq','seq_name','2 1');\n"),
            std::string::npos);
  // Running CREATE VIRTUAL TABLE would make the rtree's backing tables as well, so the definition
  // is put straight into sqlite_master, which accepts an insert only while writable_schema is on.
  EXPECT_NE(d.find("PRAGMA writable_schema=ON;\nINSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql)VALUES("
                   "'table','r','r',0,'CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)');\n"),
            std::string::npos);
  EXPECT_EQ(d.substr(d.size() - 36), "PRAGMA writable_schema=OFF;\nCOMMIT;\n");
}

TEST(ShellDump, RoundTripThroughInitAndStandardInput) {
  makeDatabase("a.db");
  ASSERT_EQ(shell({"nic", "-key", kKey, "-dump", "out file.sql", "a.db"}).out, dumpActionOut("-dump", "out file.sql"));
  // The echoes went to standard output, so the file holds SQL alone and can be loaded without
  // cutting anything.
  EXPECT_EQ(kovatest::readFile("out file.sql"), kDump);
  ShellRun init = shell({"nic", "-key", kKey, "-init", "out file.sql", "b.db"});
  EXPECT_EQ(init.result, 0);
  EXPECT_EQ(init.err, "");
  EXPECT_EQ(dumpOf("b.db"), std::string("zFirstCmd[0]\n") + kDump);

  ShellRun piped = shell({"nic", "-key", kKey, "c.db"}, kovatest::readFile("out file.sql"));
  EXPECT_EQ(piped.result, 0);
  EXPECT_EQ(dumpOf("c.db"), std::string("zFirstCmd[0]\n") + kDump);

  // A quoted path, as the station writes it.
  shell({"nic", "-key", kKey, "-dump", "\"q file.sql\"", "a.db"});
  // The file is found without quotes in its name, so the shell took them off the argument.
  EXPECT_EQ(kovatest::readFile("q file.sql"), kDump);
}

TEST(ShellDump, ScrambledDumpRecords) {
  makeDatabase("a.db");
  ShellRun r = shell({"nic", "-key", kKey, "-dumpx", "x.dmp", "a.db"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, dumpActionOut("-dumpx", "x.dmp"));
  std::vector<std::string> records = decodeRecords(kovatest::readFile("x.dmp"), kKey);
  std::vector<std::string> lines;
  // Splitting at newlines equals splitting into statements only because each statement of kDump
  // fits on one line. A statement with a line break added to kSchema would break this comparison.
  std::istringstream in(kDump);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  EXPECT_EQ(records, lines);  // one record per statement, each on its own stream

  // Read back without a surrounding transaction, it rebuilds the database.
  ShellRun back = shell({"nic", "-key", kKey, "-init", "x.dmp", "b.db"});
  EXPECT_EQ(back.result, 0);
  EXPECT_EQ(dumpOf("b.db"), std::string("zFirstCmd[0]\n") + kDump);
}

TEST(ShellDump, WrongKeyGivesAnEmptyFailedDump) {
  makeDatabase("a.db");
  ShellRun r = shell({"nic", "-key", "inny-klucz-12", "a.db", ".dump"});
  EXPECT_EQ(r.result, 1);
  // The text is the same as for an empty database; only the result code and the message tell the
  // two apart.
  EXPECT_EQ(r.out, "zFirstCmd[0]\nBEGIN TRANSACTION;\nCOMMIT;\n");
  EXPECT_NE(r.err.find("file is encrypted or is not a database"), std::string::npos);
}

TEST(ShellDump, WriteFailuresAreReported) {
  makeDatabase("a.db");
  // On Linux, /dev/full opens normally and fails writes with "No space left on device", so the
  // failure comes while writing, unlike the missing folder below, where the open itself fails.
  ShellRun full = shell({"nic", "-key", kKey, "-dump", "/dev/full", "a.db"});
  EXPECT_EQ(full.result, 1);
  EXPECT_EQ(full.err, "Error: the dump could not be written: No space left on device\n");
  // The failed dump must still show in the result after a later statement has run.
  ShellRun inScript = shell({"nic", "-key", kKey, "a.db"}, ".output /dev/full\n.dump\nSELECT 1;\n");
  EXPECT_EQ(inScript.result, 1);
  ShellRun noFile = shell({"nic", "-key", kKey, "-dump", "nodir/x.sql", "a.db"});
  EXPECT_EQ(noFile.result, 1);
  EXPECT_EQ(noFile.err, "can't write to \"nodir/x.sql\"\n");
}

TEST(ShellDump, OverlongRecordIsLeftOutAndReported) {
  // hex() turns 500001 zero bytes into 1000002 characters, and swapping '00' for 'xx' keeps that
  // length, so the value alone is over the limit of 1000000.
  kovatest::writeFile("big.sql",
                      "CREATE TABLE big(a);\nINSERT INTO big VALUES('small');\n"
                      "INSERT INTO big VALUES(replace(hex(zeroblob(500001)), '00', 'xx'));\n"
                      "CREATE TABLE after(b);\nINSERT INTO after VALUES(1);\n");
  ASSERT_EQ(shell({"nic", "-key", kKey, "-read", "\"big.sql\"", "big.db"}).result, 0);
  ShellRun r = shell({"nic", "-key", kKey, "-dumpx", "big.dmp", "big.db"});
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "Error: a statement of table big is longer than 1000000 bytes and was left out of the dump\n");
  std::vector<std::string> records = decodeRecords(kovatest::readFile("big.dmp"), kKey);
  // BEGIN, the two CREATE TABLE statements, the two short INSERTs and COMMIT; the long INSERT
  // would have been the seventh.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[2], "INSERT INTO \"big\" VALUES('small');\n");
  EXPECT_EQ(records[4], "INSERT INTO \"after\" VALUES(1);\n");
  // What was written loads.
  EXPECT_EQ(shell({"nic", "-key", kKey, "-init", "big.dmp", "back.db"}).result, 0);
  EXPECT_EQ(shell({"nic", "-key", kKey, "back.db", "SELECT count(*) FROM big"}).out, "1\n");
}

TEST(ShellDump, CorruptTableIsRetriedFromTheEndWithoutDuplicates) {
  // Each value is a four-digit number and 96 zeros, 100 characters. A thousand of them spread the
  // table over enough pages to damage one in the middle, and the numbers make every row's INSERT
  // line unique.
  kovatest::writeFile("c.sql",
                      "CREATE TABLE c(x);\n"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                      "INSERT INTO c SELECT printf('%04d', i) || hex(zeroblob(48)) FROM n;\n");
  ASSERT_EQ(shell({"nic", "-key", kKey, "-read", "\"c.sql\"", "c.db"}).result, 0);
  int pageSize = std::stoi(shell({"nic", "-key", kKey, "c.db", "PRAGMA page_size"}).out);
  auto size = std::filesystem::file_size("c.db");
  size_t pages = size / pageSize;
  ASSERT_GT(pages, 10u);
  {
    // Zero bytes never decode to a valid page type: the key stream only
    // yields multiples of 4 and the types are 2, 5, 10 and 13.
    int fd = open("c.db", O_WRONLY);
    std::string zeros(pageSize, '\0');
    // Counting from 0, the page hit is the middle one: with 26 pages, number 13. That keeps clear
    // of the first page, which holds the header and schema, and is meant to spare the first and
    // last rows, looked for below.
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), off_t(pages / 2) * pageSize), ssize_t(pageSize));
    close(fd);
  }
  ShellRun r = shell({"nic", "-key", kKey, "c.db", ".dump"});
  EXPECT_EQ(r.result, 1);
  EXPECT_NE(r.err.find("database disk image is malformed"), std::string::npos);
  std::set<std::string> seen;
  int inserts = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("INSERT INTO \"c\"", 0) != 0) continue;
    ++inserts;
    // insert() reports false for a line already in the set, which would mean that the pass from
    // the end met rows the forward pass had written.
    EXPECT_TRUE(seen.insert(line).second) << "written twice: " << line.substr(0, 30);
  }
  EXPECT_GT(inserts, 0);
  EXPECT_LT(inserts, 1000);
  // Row 1 shows that the rows before the damage were written, and row 1000 that those after it
  // were reached too.
  EXPECT_NE(r.out.find("VALUES('0001"), std::string::npos);
  EXPECT_NE(r.out.find("VALUES('1000"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 8), "COMMIT;\n");
}

namespace {

// Reads through the storage layer and not the shell, so that a formatting error in the shell
// cannot hide itself by appearing on both sides of a comparison.
std::vector<kovatest::StoredValue> valuesIn(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(kova::storage::open(path.c_str(), &db, kKey.c_str()), SQLITE_OK);
  std::vector<kovatest::StoredValue> values = kovatest::readValues(db);
  kova::storage::close(db);
  return values;
}

}  // namespace

TEST(ShellDump, EveryValueReloadsExactly) {
  sqlite3* db = nullptr;
  ASSERT_EQ(kova::storage::open("v.db", &db, kKey.c_str()), SQLITE_OK);
  ASSERT_TRUE(kovatest::fillHardValues(db));
  const std::string engineBlob = kovatest::engineQuoteOfEveryByte(db);
  // With an empty string, the search for the blob further down would look for ",);" and say
  // nothing about it.
  ASSERT_FALSE(engineBlob.empty());
  kova::storage::close(db);
  const std::vector<kovatest::StoredValue> want = valuesIn("v.db");

  ShellRun plain = shell({"nic", "-key", kKey, "v.db", ".dump"});
  EXPECT_EQ(plain.result, 0);
  EXPECT_EQ(plain.err, "");
  const std::string text = plain.out.substr(plain.out.find('\n') + 1);  // after the echo of the command
  // SQL has no literal for infinity; 9.0e+999 is beyond the range of a double and reads back as
  // infinity.
  EXPECT_NE(text.find(",9.0e+999);\n"), std::string::npos);
  EXPECT_NE(text.find(",-9.0e+999);\n"), std::string::npos);
  EXPECT_NE(text.find(",-0.0);\n"), std::string::npos);
  // SQL text ends at a zero byte, so one inside a string has to be written as char(0).
  EXPECT_NE(text.find(",'AB'||char(0)||'CD');\n"), std::string::npos);
  // The blob is written as the engine's quote() writes it.
  EXPECT_NE(text.find("," + engineBlob + ");\n"), std::string::npos) << engineBlob;
  EXPECT_EQ(shell({"nic", "-key", kKey, "plain.db"}, text).result, 0);
  EXPECT_EQ(valuesIn("plain.db"), want);

  ASSERT_EQ(shell({"nic", "-key", kKey, "-dumpx", "v.dmp", "v.db"}).result, 0);
  EXPECT_EQ(shell({"nic", "-key", kKey, "-init", "v.dmp", "scrambled.db"}).result, 0);
  EXPECT_EQ(valuesIn("scrambled.db"), want);
}

// Patterns that match the same table more than once write it and each of
// its indexes, triggers and views once, so the dump reloads.
TEST(ShellDump, OverlappingPatternsWriteEachObjectOnce) {
  kovatest::writeFile("t.sql",
                      "CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\nCREATE INDEX t_a ON t(a);\n"
                      "CREATE TRIGGER t_tr AFTER INSERT ON t BEGIN SELECT 1; END;\nCREATE VIEW tv AS SELECT a FROM t;\n");
  ASSERT_EQ(shell({"nic", "-key", kKey, "-read", "\"t.sql\"", "t.db"}).result, 0);
  const std::string once =
      "BEGIN TRANSACTION;\nCREATE TABLE t(a);\nINSERT INTO \"t\" VALUES(1);\nCREATE INDEX t_a ON t(a);\n"
      "CREATE TRIGGER t_tr AFTER INSERT ON t BEGIN SELECT 1; END;\n";
  // LIKE ignores case, so T matches t a second time: table, index and trigger make 3 objects. t%
  // also matches the view tv, which makes 4.
  const struct {
    const char* command;
    const char* rest;  // after the trigger
    const char* objects;
  } cases[] = {{".dump t T\n", "", "3\n"},
               {".dump t% T% t\n", "CREATE VIEW tv AS SELECT a FROM t;\n", "4\n"}};
  for (const auto& c : cases) {
    ShellRun r = shell({"nic", "-key", kKey, "t.db"}, c.command);
    EXPECT_EQ(r.result, 0) << c.command;
    // The closing error count is not SQL and has to go before the text is loaded again.
    std::string dump = r.out.substr(0, r.out.rfind("Liczba bledow"));
    EXPECT_EQ(dump, once + c.rest + "COMMIT;\n") << c.command;
    // The database left by the previous case already has a table t, and CREATE TABLE would fail on
    // it.
    std::remove("fresh.db");
    EXPECT_EQ(shell({"nic", "-key", kKey, "fresh.db"}, dump).result, 0) << c.command;
    EXPECT_EQ(shell({"nic", "-key", kKey, "fresh.db", "SELECT count(*) FROM sqlite_master"}).out, c.objects);
  }
}
