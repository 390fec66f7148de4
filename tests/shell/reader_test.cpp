// The script reader under ".read": marks, "go" lines, scrambled records,
// ".exit", and what counts as a failure.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shell_harness.h"
#include "test_util.h"

using shelltest::ShellRun;
using shelltest::shell;

namespace {

// Opens st.db and also scrambles the scripts. It has 12 bytes, which the wrong-key test matches
// with another key of 12.
const std::string kKey = "stacja-klucz";

// The quotes around s.sql are part of the argument, and readerLines must hand readPreamble the
// same quoted text. The database st.db outlives the call, so a test that leaves a table behind has
// to drop it before the next script creates it again.
ShellRun readScript(const std::string& bytes, const std::string& key = kKey) {
  kovatest::writeFile("s.sql", bytes);
  return shell({"nic", "-key", key, "-read", "\"s.sql\"", "st.db"});
}

// Looks at the table in a separate run, so it sees only what the script's run committed.
std::string tableT() { return shell({"nic", "-key", kKey, "st.db", "SELECT group_concat(a) FROM t"}).out; }

// What the reader prints between the run's preamble and "ret".
std::string readerLines(const ShellRun& r) {
  std::string pre = shelltest::readPreamble("\"s.sql\"");
  std::string out = r.out;
  // Output that does not begin with the preamble is left whole, so the comparison that follows
  // fails and shows all of it.
  if (out.compare(0, pre.size(), pre) == 0) out.erase(0, pre.size());
  return out;
}

}  // namespace

TEST(ShellReader, MarksGoLinesAndIncompleteStatements) {
  struct Case {
    const char* name;
    std::string script;
    int result;
    std::string lines;  // standard output of the reader
    std::string table;  // group_concat(a) of t afterwards, "" when t is missing
  } cases[] = {
      {"utf8 mark", "\xEF\xBB\xBF" "CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\n", 0,
       "file encode UTF-8\nLiczba bledow :0\nret 0\n", "1\n"},
      {"utf16 big endian", "\xFE\xFF\0C\0R", 1,
       "file encode UTF-16 Big Endian\nREAD BREAK\nLiczba bledow :1\nret 1\n", ""},
      {"utf16 little endian", "\xFF\xFE" "C\0R\0", 1,
       "file encode UTF-16 Little Endian\nREAD BREAK\nLiczba bledow :1\nret 1\n", ""},
      {"go lines", "CREATE TABLE t(a)\ngo\nINSERT INTO t VALUES(1)\n  /  \nINSERT INTO t\nVALUES(2)\n GO -- end\n", 0,
       "Liczba bledow :0\nret 0\n", "1,2\n"},
      // A script cut short is not applied at all.
      {"incomplete last statement", "CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\nINSERT INTO t\n", 1,
       "Incomplete SQL: INSERT INTO t\nLiczba bledow :1\nret 1\n", ""},
      {"exit inside", "CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\n.exit\nINSERT INTO t VALUES(2);\n", 0,
       "Liczba bledow :0\nret 0\n", "1\n"},
      {"comments and blanks", "-- head\n\n/* a\n b */\nCREATE TABLE t(a);\n-- tail\n", 0, "Liczba bledow :0\nret 0\n",
       "\n"},
      {"failing dot command", "CREATE TABLE t(a);\n.read nothing-here.sql\n", 1, "Liczba bledow :1\nret 1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string db = "st.db";
    ShellRun r = readScript(std::string(c.script));
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(readerLines(r), c.lines);
    ShellRun t = shell({"nic", "-key", kKey, db, "SELECT group_concat(a) FROM t"});
    EXPECT_EQ(t.result == 0 ? t.out : "", c.table);
    shell({"nic", "-key", kKey, db, "DROP TABLE IF EXISTS t"});
  }
}

// A go line ends the statement before it exactly when that statement with a
// ";" after it would be complete: outside strings, comments and trigger
// bodies. Nothing after it is looked at, so a division alone on a line ends
// the text before it, as in the stock command.
TEST(ShellReader, GoLineEndsAStatementThatASemicolonWouldComplete) {
  struct Case {
    const char* name;
    std::string script;
    int result;
    std::string err;
    std::string table;  // group_concat(a, '|') of t afterwards
  } cases[] = {
      {"inside a string", "CREATE TABLE t(a);\nINSERT INTO t VALUES('x\ngo\n/\ny');\n", 0, "", "x\ngo\n/\ny\n"},
      {"inside a comment", "CREATE TABLE t(a);\nINSERT INTO t /* note\ngo\n*/ VALUES(1);\n", 0, "", "1\n"},
      {"after a line comment", "CREATE TABLE t(a);\nINSERT INTO t VALUES(1) -- note\ngo\nINSERT INTO t VALUES(2);\n", 1,
       "SQL error near line 2: near \"go\": syntax error\n", ""},
      {"inside a trigger body",
       "CREATE TABLE t(a);\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN\nUPDATE t SET a = a\n/\n2 WHERE rowid = new.rowid;\n"
       "END;\nINSERT INTO t VALUES(8);\n",
       0, "", "4\n"},
      {"division in a view",
       "CREATE TABLE t(a);\nINSERT INTO t VALUES(8);\nCREATE VIEW v AS SELECT a\n/\n2 AS h FROM t;\n", 1,
       "SQL error near line 5: near \"2\": syntax error\n", ""},
      {"inside parentheses", "CREATE TABLE t(a);\nINSERT INTO t VALUES((6\n/\n3));\n", 1,
       "SQL error near line 2: near \";\": syntax error\n", ""},
      {"between statements", "CREATE TABLE t(a)\ngo\nINSERT INTO t VALUES(1)\n/\nINSERT INTO t VALUES(2)\nGO\n", 0, "",
       "1|2\n"},
      {"several in a row, blank lines between",
       "CREATE TABLE t(a)\ngo\n  GO\nINSERT INTO t VALUES(1)\n /\n\n-- c\n  /  -- x\n/* a\ngo\n*/\nINSERT INTO t VALUES(2);\n", 0,
       "", "1|2\n"},
      {"before a block comment that closes on the next statement's line",
       "CREATE TABLE t(a)\ngo\nINSERT INTO t VALUES(1)\n/\n/* a comment\nover lines */ INSERT INTO t VALUES(2);\n", 0, "",
       "1|2\n"},
      {"after a trigger's END", "CREATE TABLE t(a)\ngo\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN\n"
       "UPDATE t SET a = a + 1;\nEND\ngo\nINSERT INTO t VALUES(1)\ngo\n", 0, "", "2\n"},
      {"a table named go", "CREATE TABLE t(a);\nCREATE TABLE go(a);\nINSERT INTO\ngo\nSELECT 1;\n", 1,
       "SQL error near line 3: near \";\": syntax error\n", ""},
      {"statements that begin with words that can be names",
       "CREATE TABLE t(a);\nINSERT INTO t SELECT 6\n/\nPRAGMA user_version = 3\n/\nREPLACE INTO t VALUES(2)\n/\n"
       "WITH x AS (SELECT 5) INSERT INTO t SELECT * FROM x\ngo\nVALUES(1)\n/\nANALYZE\n/\n", 0, "", "6|2|5\n"},
      // A statement that fails before a "go" fails as it always did, with its
      // own message and line.
      {"failing statement before go",
       "CREATE TABLE t(a)\ngo\nINSERT INTO nope VALUES(1)\ngo\nINSERT INTO t VALUES(2)\ngo\n", 1,
       "SQL error near line 3: no such table: nope\n", ""},
      {"failing statement before go, then a semicolon",
       "CREATE TABLE t(a)\ngo\nINSERT INTO nope VALUES(1)\ngo\nINSERT INTO t VALUES(2);\n", 1,
       "SQL error near line 3: no such table: nope\n", ""},
      {"dot command after go", "CREATE TABLE t(a)\ngo\n.read missing.sql\n", 1, "can't open \"missing.sql\"\n", ""},
      {"syntax error before go", "CREATE TABLE t(a)\ngo\nINSERT INTO t VALUES(1) x\ngo\n", 1,
       "SQL error near line 3: near \"x\": syntax error\n", ""},
      // What the engine passes over between statements is no token of the next.
      {"vertical tab and form feed between statements",
       "CREATE TABLE t(a);\v\nINSERT INTO t VALUES(1);\f\v\r\n\vINSERT INTO t VALUES(2);\n", 0, "", "1|2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun r = readScript(c.script);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, c.err);
    ShellRun t = shell({"nic", "-key", kKey, "st.db", "SELECT group_concat(a, '|') FROM t"});
    EXPECT_EQ(t.result == 0 ? t.out : "", c.table);
    shell({"nic", "-key", kKey, "st.db", "DROP VIEW IF EXISTS v; DROP TABLE IF EXISTS t"});
  }
}

// The dot command follows the three mark bytes directly, so it is recognised only if the mark is
// taken off first. Its own line is not echoed.
TEST(ShellReader, EchoPrintsLinesAfterTheMark) {
  ShellRun r = readScript("\xEF\xBB\xBF.echo on\nCREATE TABLE t(a);\n");
  EXPECT_EQ(readerLines(r), "file encode UTF-8\nCREATE TABLE t(a);\nLiczba bledow :0\nret 0\n");
}

TEST(ShellReader, ScrambledScriptRightAndWrongKey) {
  std::vector<std::string> records = {"\xEF\xBB\xBF" "CREATE TABLE t(a);\n", "", "INSERT INTO t VALUES('x y');\n",
                                      "INSERT INTO t VALUES(2);\n"};
  ShellRun ok = readScript(shelltest::scrambledScript(records, kKey));
  EXPECT_EQ(ok.result, 0);
  EXPECT_EQ(readerLines(ok), "zakodowany plik\nfile encode UTF-8\nLiczba bledow :0\nret 0\n");
  EXPECT_EQ(tableT(), "x y,2\n");

  // Another key of the same length: the texts decode to other bytes.
  shell({"nic", "-key", kKey, "st.db", "DROP TABLE t"});
  ShellRun wrong = readScript(shelltest::scrambledScript(records, "zupelnie-inn"));
  EXPECT_EQ(wrong.result, 1);
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM sqlite_master"}).out, "0\n");
}

TEST(ShellReader, BrokenScrambledFilesFailWhole) {
  std::string good = shelltest::scrambledScript({"CREATE TABLE t(a);\n", "INSERT INTO t VALUES(1);\n"}, kKey);
  struct Case {
    const char* name;
    std::string file;
    std::string lines;
  } cases[] = {
      {"length out of range", good + std::string("\x00\x0F\x42\x41", 4) + "x",
       "zakodowany plik\n1000001\n0-F-42-41\nLiczba bledow :1\nret 1\n"},
      {"negative length", good + std::string("\xFF\xFF\xFF\xFE", 4), "zakodowany plik\n-2\nFF-FF-FF-FE\nLiczba bledow :1\nret 1\n"},
      {"ends inside the length", good + std::string("\x00\x00", 2), "zakodowany plik\nLiczba bledow :1\nret 1\n"},
      {"ends inside the text", good + std::string("\x00\x00\x00\x30", 4) + "abc",
       "zakodowany plik\nLiczba bledow :1\nret 1\n"},
      {"statement left open", shelltest::scrambledScript({"CREATE TABLE t(a);\n", "INSERT INTO t\n"}, kKey),
       "zakodowany plik\nIncomplete SQL: INSERT INTO t\n\nLiczba bledow :1\nret 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun r = readScript(c.file);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(readerLines(r), c.lines);
    EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM sqlite_master"}).out, "0\n");
  }
}

TEST(ShellReader, NestedReadUsesASavepoint) {
  kovatest::writeFile("inner-ok.sql", "INSERT INTO t VALUES(2);\n");
  kovatest::writeFile("inner-bad.sql", "INSERT INTO t VALUES(3);\nINSERT INTO nope VALUES(4);\n");
  // The inner script's end does not end the outer transaction: a later
  // failure of the outer script takes the inner rows back too.
  ShellRun later = readScript("CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\n.read inner-ok.sql\nSELECT * FROM nope;\n");
  EXPECT_EQ(later.result, 1);
  EXPECT_EQ(later.err, "SQL error near line 4: no such table: nope\n");
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM sqlite_master"}).out, "0\n");

  ShellRun ok = readScript("CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\n.read inner-ok.sql\nINSERT INTO t VALUES(5);\n");
  EXPECT_EQ(ok.result, 0);
  EXPECT_EQ(ok.err, "");
  // Row 2 comes from the inner script, and row 5 shows that the outer one went on after it.
  EXPECT_EQ(tableT(), "1,2,5\n");
  shell({"nic", "-key", kKey, "st.db", "DROP TABLE t"});

  ShellRun bad = readScript("CREATE TABLE t(a);\n.read inner-bad.sql\nINSERT INTO t VALUES(5);\n");
  // A failing inner script fails the outer one too: the table made before the .read is gone as
  // well.
  EXPECT_EQ(bad.result, 1);
  EXPECT_EQ(bad.err, "SQL error near line 2: no such table: nope\n");
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM sqlite_master"}).out, "0\n");
}

TEST(ShellReader, FailingNestedReadLeavesTheOuterTransactionsWork) {
  kovatest::writeFile("init.sql", "BEGIN;\nCREATE TABLE t(a);\n.read inner.sql\n");
  kovatest::writeFile("inner.sql", "INSERT INTO t VALUES(1);\nINSERT INTO nope VALUES(2);\n");
  ShellRun r = shell({"nic", "-key", kKey, "-init", "init.sql", "st.db"}, "COMMIT;\n");
  EXPECT_EQ(r.result, 0);  // the start-up script's count is not the run's
  EXPECT_EQ(r.err, "SQL error near line 2: no such table: nope\n");
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM t"}).out, "0\n");
}

TEST(ShellReader, ImportInsideAScript) {
  // The second line ends in CR LF. The joined values "1a,2b" below would show a CR left in the
  // last column.
  kovatest::writeFile("rows.txt", "1::a\n2::b\r\n");
  kovatest::writeFile("short.txt", "1::a\n2\n");
  ShellRun ok = readScript("CREATE TABLE t(a, b);\n.separator ::\n.import rows.txt t\n");
  EXPECT_EQ(ok.result, 0);
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT group_concat(a || b) FROM t"}).out, "1a,2b\n");
  shell({"nic", "-key", kKey, "st.db", "DROP TABLE t"});

  ShellRun bad = readScript("CREATE TABLE t(a, b);\n.separator ::\n.import short.txt t\nINSERT INTO t VALUES(9, 9);\n");
  EXPECT_EQ(bad.result, 1);
  EXPECT_EQ(bad.err, "short.txt line 2: expected 2 columns of data but found 1\n");
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM sqlite_master"}).out, "0\n");

  // Outside a transaction: the import rolls back alone and the run goes on.
  ShellRun alone = shell({"nic", "-key", kKey, "st.db"},
                    "CREATE TABLE u(a, b);\n.separator ::\n.import short.txt u\n.import rows.txt u\n");
  EXPECT_EQ(alone.result, 0);
  // Only the two rows of rows.txt are there. Had the valid first line of short.txt stayed, the
  // count would be 3.
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM u"}).out, "2\n");
}

TEST(ShellReader, FailedCommitIsAFailure) {
  // Deferred foreign keys are checked at COMMIT: a script that cannot be
  // committed was not applied and must not report success.
  kovatest::writeFile(kovatest::tempDir() + "/.sqliterc", "PRAGMA foreign_keys=ON;\n");
  ShellRun r = readScript(
      "CREATE TABLE p(id INTEGER PRIMARY KEY);\n"
      "CREATE TABLE c(pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);\n"
      "INSERT INTO c VALUES(5);\n");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "Error: FOREIGN KEY constraint failed\n");
  // The last 23 characters are the 17 of the count line and the 6 of "ret 1". No statement failed,
  // so the count is 0 and only the return value tells of the failed commit.
  EXPECT_EQ(r.out.substr(r.out.size() - 23), "Liczba bledow :0\nret 1\n");
  // (the start-up script's own count comes first)
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM sqlite_master"}).out, "Liczba bledow :0\n0\n");
}

// ".read" holds the script's transaction: a script that ends it itself and
// then fails would leave part of its work applied.
// Each such statement is refused before it takes effect, however it is
// followed: one error line, counted, and the whole reading rolled back.
TEST(ShellReader, AScriptCannotEndTheTransactionOfRead) {
  kovatest::writeFile("inner-commit.sql", "INSERT INTO t VALUES(4);\nCOMMIT;\n");
  kovatest::writeFile("inner-rollback-begin.sql", "INSERT INTO t VALUES(4);\nROLLBACK; BEGIN;\n");
  kovatest::writeFile("inner-release-read.sql", "INSERT INTO t VALUES(4);\nRELEASE kova_read_2;\n");
  kovatest::writeFile("inner-outer-savepoint.sql", "INSERT INTO t VALUES(4);\nROLLBACK TO a;\n");
  kovatest::writeFile("inner-release-outer.sql", "RELEASE SAVEPOINT \"A\";\n");
  kovatest::writeFile("inner-own-savepoint.sql", "SAVEPOINT a;\nINSERT INTO t VALUES(4);\nROLLBACK TO a;\nRELEASE a;\n");
  kovatest::writeFile("row.txt", "7\n");
  auto refused = [](int line) {
    return "SQL error near line " + std::to_string(line) + ": a script read by .read must not end its transaction\n";
  };
  struct Case {
    const char* name;
    std::string script;
    int result;
    std::string table;  // group_concat(a) of t afterwards
    std::string err;
  } cases[] = {
      {"commit then a failure", "INSERT INTO t VALUES(1);\nCOMMIT;\nINSERT INTO nope VALUES(2);\n", 1, "0\n", refused(2)},
      {"end, the last statement", "INSERT INTO t VALUES(1);\nEND TRANSACTION;\n", 1, "0\n", refused(2)},
      {"commit inside one line", "INSERT INTO t VALUES(1); COMMIT; INSERT INTO t VALUES(2);\n", 1, "0\n", refused(1)},
      {"rollback, then statements on their own",
       "INSERT INTO t VALUES(1);\nROLLBACK;\nINSERT INTO t VALUES(3);\nINSERT INTO nope VALUES(2);\n", 1, "0\n",
       refused(2)},
      {"rollback, then an import", "ROLLBACK;\n.import row.txt t\n", 1, "0\n", refused(1)},
      {"rollback and begin on one line", "INSERT INTO t VALUES(1);\nROLLBACK; BEGIN;\nINSERT INTO t VALUES(2);\n", 1,
       "0\n", refused(2)},
      {"commit and begin on one line", "INSERT INTO t VALUES(1);\nCOMMIT TRANSACTION; BEGIN TRANSACTION;\n", 1, "0\n",
       refused(2)},
      {"end and begin on one line", "INSERT INTO t VALUES(1);\nEND; BEGIN;\n", 1, "0\n", refused(2)},
      {"commit in a nested script", "INSERT INTO t VALUES(1);\n.read inner-commit.sql\n", 1, "0\n", refused(2)},
      {"rollback and begin in a nested script", "INSERT INTO t VALUES(1);\n.read inner-rollback-begin.sql\n", 1, "0\n",
       refused(2)},
      {"release of a nested read's savepoint", "INSERT INTO t VALUES(1);\n.read inner-release-read.sql\n", 1, "0\n",
       refused(2)},
      {"rollback to the outer script's savepoint", "SAVEPOINT a;\nINSERT INTO t VALUES(1);\n.read inner-outer-savepoint.sql\n",
       1, "0\n", refused(2)},
      {"release of the outer script's savepoint", "SAVEPOINT a;\nINSERT INTO t VALUES(1);\n.read inner-release-outer.sql\n",
       1, "0\n", refused(1)},
      {"savepoints of its own", "SAVEPOINT a;\nINSERT INTO t VALUES(5);\nRELEASE a;\nSAVEPOINT b;\n"
       "INSERT INTO t VALUES(6);\nROLLBACK TO b;\nRELEASE b;\n", 0, "0,5\n", ""},
      // EXPLAIN only describes the statement: nothing ends.
      {"explained commit, rollback and release", "INSERT INTO t VALUES(1);\nEXPLAIN COMMIT;\nEXPLAIN ROLLBACK;\n"
       "EXPLAIN RELEASE kova_read_1;\nEXPLAIN QUERY PLAN END;\nINSERT INTO t VALUES(2);\n", 0, "0,1,2\n", ""},
      {"a nested script's savepoint of the outer one's name",
       "SAVEPOINT a;\nINSERT INTO t VALUES(1);\n.read inner-own-savepoint.sql\nRELEASE a;\n", 0, "0,1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell({"nic", "-key", kKey, "st.db"}, "DROP TABLE IF EXISTS t;\nCREATE TABLE t(a);\nINSERT INTO t VALUES(0);\n");
    ShellRun r = readScript(c.script);
    EXPECT_EQ(r.result, c.result) << r.err;
    EXPECT_EQ(r.err, c.err);
    const std::string count = "Liczba bledow :" + std::to_string(c.result) + "\nret " + std::to_string(c.result) + "\n";
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), count.size())), count);
    EXPECT_EQ(tableT(), c.table);
  }
}

// The reader's own checks keep the storage layer's refusal of WAL mode.
TEST(ShellReader, WalModeStaysRefused) {
  ShellRun r = shell({"nic", "-key", kKey, "st.db"}, "CREATE TABLE t(a);\nPRAGMA journal_mode=WAL;\n");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "SQL error near line 2: not authorized\n");
  EXPECT_FALSE(kovatest::fileExists("st.db-wal"));
}

// A ";" followed only by blanks and comments ends the statement on its line,
// through every way in; a "go" or "/" line after it has nothing left to end.
TEST(ShellReader, AStatementEndsWhereItIsComplete) {
  const std::string script =
      "CREATE TABLE t(a); -- make\n"
      "go\n"
      "INSERT INTO t VALUES(1); -- note\n"
      "INSERT INTO t VALUES(2); /* c */\n"
      "go\n"
      "INSERT INTO t VALUES(3);   /* a\n b */\n"
      "/\n"
      "INSERT INTO t VALUES(4); -- x\n";
  kovatest::writeFile("s.sql", script);
  kovatest::writeFile("outer.sql", ".read s.sql\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"-read", {"nic", "-key", kKey, "-read", "\"s.sql\"", "st.db"}, ""},
      {".read", {"nic", "-key", kKey, "-read", "\"outer.sql\"", "st.db"}, ""},
      {"standard input", {"nic", "-key", kKey, "st.db"}, script},
      {"-init", {"nic", "-key", kKey, "-init", "s.sql", "st.db"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun r = shell(c.args, c.input);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Incomplete SQL"), std::string::npos) << r.out;
    EXPECT_EQ(tableT(), "1,2,3,4\n");
    shell({"nic", "-key", kKey, "st.db", "DROP TABLE IF EXISTS t"});
  }
}

// What is left at the end of the input inside a statement was cut short: a
// failure, with the line where that statement began. At the prompt it is
// only shown.
TEST(ShellReader, InputEndingInsideAStatementFails) {
  struct Tail {
    const char* name;
    std::string text;  // the script's last statement, from its line 2
  } tails[] = {
      {"no semicolon", "INSERT INTO t VALUES(2)\n"},
      {"trigger without END", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\nINSERT INTO t VALUES(3);\n"},
      {"open string", "INSERT INTO t VALUES('x;\n"},
      {"open quoted name", "INSERT INTO \"t;\n"},
      {"open comment", "INSERT INTO t VALUES(2); /* c\n"},
      // A "go" line in a trigger body is part of it, and so is all after it.
      {"go inside a trigger body",
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\nINSERT INTO t VALUES(3);\ngo\nINSERT INTO t VALUES(4);\ngo\n"},
  };
  const std::string failure = "SQL error near line 2: incomplete input\n";
  for (const Tail& t : tails) {
    SCOPED_TRACE(t.name);
    const std::string script = "INSERT INTO t VALUES(1);\n" + t.text;
    std::string open = t.text;
    open.pop_back();
    kovatest::writeFile("s.sql", script);
    struct Way {
      const char* name;
      std::vector<std::string> args;
      std::string input;
      int result;
      std::string err;
      std::string table;  // t afterwards
    } ways[] = {
        {"-read", {"nic", "-key", kKey, "-read", "\"s.sql\"", "st.db"}, "", 1, failure, "0\n"},
        {"standard input", {"nic", "-key", kKey, "st.db"}, script, 1, failure, "0,1\n"},
        {"-init", {"nic", "-key", kKey, "-init", "s.sql", "st.db"}, "", 1, failure, "0,1\n"},
        {"at the prompt", {"nic", "-key", kKey, "-interactive", "st.db"}, script, 0, "", "0,1\n"},
    };
    for (const Way& w : ways) {
      SCOPED_TRACE(w.name);
      shell({"nic", "-key", kKey, "st.db"}, "DROP TABLE IF EXISTS t;\nCREATE TABLE t(a);\nINSERT INTO t VALUES(0);\n");
      ShellRun r = shell(w.args, w.input);
      EXPECT_EQ(r.result, w.result);
      EXPECT_EQ(r.err, w.err);
      EXPECT_NE(r.out.find("Incomplete SQL: " + open + "\n"), std::string::npos) << r.out;
      EXPECT_EQ(tableT(), w.table);
    }
  }
}

// A statement that fails after a "go" line in its trigger body is named by
// the line where the trigger began.
TEST(ShellReader, GoLineInsideATriggerBodyFailsAtTheTriggersLine) {
  ShellRun r = readScript(
      "CREATE TABLE t(a);\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN\nINSERT INTO t VALUES(1);\ngo\nSELECT 1;\nEND;\n"
      "INSERT INTO t VALUES(2);\n");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "SQL error near line 2: near \"go\": syntax error\n");
  EXPECT_EQ(shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM sqlite_master"}).out, "0\n");
}

namespace {

// CPU time of one run of the shell in this thread, the least of `tries`.
double cpuSeconds(const std::vector<std::string>& args, const std::string& input, int tries = 3) {
  double best = 1e30;
  for (int i = 0; i < tries; ++i) {
    std::remove("st.db");
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    ShellRun r = shell(args, input);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    EXPECT_EQ(r.result, 0) << r.err.substr(0, 200);
    best = std::min(best, double(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9);
  }
  return best;
}

// A dump holding one text of `bytes` bytes in lines that end in ";".
std::string notesDump(size_t bytes) {
  std::string dump = "BEGIN TRANSACTION;\nCREATE TABLE t(a);\nINSERT INTO \"t\" VALUES('";
  for (int i = 0; dump.size() < bytes; ++i) dump += (i ? "\n" : "") + std::string("note ") + std::to_string(i) + ";";
  return dump + "');\nCOMMIT;\n";
}

// One string holding `n` "/" lines: each is asked whether it ends the
// statement, and none does.
std::string slashLinesInAString(int n) {
  std::string s = "CREATE TABLE t(a);\nINSERT INTO t VALUES('8";
  for (int i = 0; i < n; ++i) s += "\n/\n2";
  return s + "');\n";
}

// `n` nested savepoints, then their releases, innermost first.
std::string nestedSavepoints(int n) {
  std::string s = "CREATE TABLE t(a);\n";
  for (int i = 0; i < n; ++i) s += "SAVEPOINT s" + std::to_string(i) + ";\n";
  for (int i = n - 1; i >= 0; --i) s += "RELEASE s" + std::to_string(i) + ";\n";
  return s;
}

// `n` statements, each ended by `end` ("go" on a line of its own, or ";").
std::string statements(int n, const std::string& end) {
  std::string s = "CREATE TABLE t(a, b)" + end + "\n";
  for (int i = 1; i < n; ++i) s += "INSERT INTO t VALUES(" + std::to_string(i) + ", 'abonent')" + end + "\n";
  return s;
}

}  // namespace

// Reading costs in proportion to the input: four times the input takes about
// four times as long (not sixteen), and a "go" line costs what a ";" costs.
TEST(ShellReader, ReadingTimeFollowsTheInputSize) {
  const std::vector<std::string> standardInput = {"nic", "-key", kKey, "st.db"};
  const std::vector<std::string> read = {"nic", "-key", kKey, "-read", "\"s.sql\"", "st.db"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string small, large;  // the script, or standard input
    double limit;              // time of large over time of small at most
  } cases[] = {
      {"a dump's text of \";\" lines", standardInput, notesDump(100000), notesDump(400000), 8},
      {"\"/\" lines in one string", read, slashLinesInAString(10000), slashLinesInAString(40000), 8},
      {"nested savepoints", read, nestedSavepoints(10000), nestedSavepoints(40000), 8},
      {"go lines in place of \";\"", read, statements(20000, ";"), statements(20000, "\ngo"), 1.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto time = [&](const std::string& text) {
      if (c.args == read) kovatest::writeFile("s.sql", text);
      return cpuSeconds(c.args, c.args == read ? "" : text);
    };
    double small = time(c.small), large = time(c.large);
    EXPECT_LT(large, c.limit * small) << "small " << small << " s, large " << large << " s";
  }
}
