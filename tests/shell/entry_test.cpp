// executeMain: argument passes, results, clean-up and the decided mends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "shell_harness.h"
#include "test_util.h"

using shelltest::ShellRun;
using shelltest::shell;

namespace {

// Runs that write with -key and query() share this one value, so what a test stored is read back
// under the key it was stored with.
const std::string kKey = "stacja-klucz";

// Reads the database back through a further run of the shell and keeps only its standard output.
// The result code and error text are dropped, so a query that fails shows up as unexpected text in
// the comparison. Each printed row keeps its newline, and a NULL prints as an empty row:
// group_concat over no rows gives "\n", not "".
std::string query(const std::string& db, const std::string& sql) {
  return shell({"nic", "-key", kKey, db, sql}).out;
}

}  // namespace

TEST(ShellEntry, StationReadVectorWithBlanksAndBackslashes) {
  mkdir("dir with blank", 0700);
  kovatest::writeFile("dir with blank/s.sql", "CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\nINSERT INTO t VALUES(2);\n");
  // The quotes are part of the argument itself, and the separator is a backslash although the file
  // was written with a forward slash. The script is found only if both are dealt with before it is
  // opened.
  const std::string path = "\"dir with blank\\s.sql\"";
  ShellRun r = shell({"nic", "-key", kKey, "-read", path, "st.db"});
  EXPECT_EQ(r.result, 0);
  // The preamble is built from the path exactly as passed, quotes and backslash included, so the
  // output is expected to show the raw argument and not the cleaned name.
  EXPECT_EQ(r.out, shelltest::readPreamble(path) + "Liczba bledow :0\nret 0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(query("st.db", "SELECT group_concat(a) FROM t"), "1,2\n");
  // The pointer is a global that outlives the call. A handle left in it after a run would point at
  // a closed connection.
  EXPECT_EQ(kova::shell::shellConnection, nullptr);
}

TEST(ShellEntry, UnquotedReadPathWithBlanksStillRuns) {
  mkdir("dir with blank", 0700);
  kovatest::writeFile("dir with blank/s.sql", "CREATE TABLE t(a);\nINSERT INTO t VALUES(7);\n");
  // The path is a single element of the argument vector, so its blanks need no quotes to hold it
  // together.
  ShellRun r = shell({"nic", "-key", kKey, "-read", "dir with blank/s.sql", "st.db"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(query("st.db", "SELECT a FROM t"), "7\n");

  ShellRun missing = shell({"nic", "-key", kKey, "-read", "no such dir/s.sql", "st.db"});
  // A script that can't be opened gives -1, which a caller can tell from the 1 of a script that
  // ran and failed.
  EXPECT_EQ(missing.result, -1);
}

TEST(ShellEntry, ActionPathsInSingleQuotes) {
  kovatest::writeFile("a b.sql", "CREATE TABLE t(a);\nINSERT INTO t VALUES(3);\n");
  ShellRun r = shell({"nic", "-key", kKey, "-read", "'a b.sql'", "st.db"});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(query("st.db", "SELECT a FROM t"), "3\n");

  ShellRun d = shell({"nic", "-key", kKey, "-dump", "'d b.sql'", "st.db"});
  // The dump is then looked for as d b.sql, without the quotes, so single quotes must be stripped
  // from an output path just as from an input path.
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(kovatest::readFile("d b.sql"), "BEGIN TRANSACTION;\nCREATE TABLE t(a);\nINSERT INTO \"t\" VALUES(3);\nCOMMIT;\n");
}

TEST(ShellEntry, ReadResults) {
  kovatest::writeFile("bad.sql", "CREATE TABLE t(a);\nINSERT INTO t VALUES(1);\nINSERT INTO\n  nope VALUES(2);\n");
  ShellRun r = shell({"nic", "-key", kKey, "-read", "\"bad.sql\"", "st.db"});
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "SQL error near line 3: no such table: nope\n");
  EXPECT_EQ(r.out, shelltest::readPreamble("\"bad.sql\"") + "Liczba bledow :1\nret 1\n");
  // Nothing of the script stayed.
  ShellRun check = shell({"nic", "-key", kKey, "st.db", "SELECT count(*) FROM sqlite_master"});
  // The CREATE and the first INSERT succeeded before the error, so a count of 0 means that they
  // were undone together with the failing statement.
  EXPECT_EQ(check.out, "0\n");

  ShellRun missing = shell({"nic", "-key", kKey, "-read", "\"none.sql\"", "st.db"});
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.err, "can't open \"none.sql\"\n");
}

TEST(ShellEntry, ResultsOfTheOtherPaths) {
  // One run with everything it should give back. In the separator row 25 characters are passed and
  // 19 come out between the 1 and the 2, so the expected text pins the length at which a separator
  // is cut.
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string out, err;
  } cases[] = {
      {{"nic", "-bogus", "st.db"}, 1, "", "nic: unknown option: -bogus\nUse -help for a list of options.\n"},
      {{"nic", "--html", "st.db", "SELECT 1"}, 0, "<TR><TD>1</TD>\n</TR>\n", ""},
      {{"nic", "st.db", "SELECT * FROM nope"}, 1, "", "SQL error: no such table: nope\n"},
      {{"nic", "st.db", ".tables"}, 0, "zFirstCmd[0]\nkeep\n", ""},
      {{"nic", "-separator", "0123456789012345678901234", "st.db", "SELECT 1, 2"}, 0,
       "101234567890123456782\n",
       ""},
      {{"nic", "nodir/x.db", "SELECT 1"}, 1, "", "Unable to open database \"nodir/x.db\": unable to open database file\n"},
  };
  // The .tables row expects to list keep, so the table has to be there before the loop starts.
  shell({"nic", "st.db", "CREATE TABLE keep(a)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ShellRun r = shell(c.args);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Every return closed the run's connection and forgot it.
    EXPECT_EQ(kova::shell::shellConnection, nullptr);
  }
}

TEST(ShellEntry, VersionHelpAndMissingArguments) {
  ShellRun v = shell({"nic", "-version"});
  EXPECT_EQ(v.result, 0);
  // Compared with what the linked library reports and not with a fixed text, so the test still
  // holds when the library is upgraded.
  EXPECT_EQ(v.out, std::string(sqlite3_libversion()) + "\n");

  const std::string usage =
      "Usage: nic [OPTIONS] FILENAME [SQL]\n"
      "FILENAME is the name of an SQLite database. A new database is created\n"
      "if the file does not previously exist.\n"
      "OPTIONS include:\n"
      "   -init filename       read/process named file\n"
      "   -echo                print commands before execution\n"
      "   -[no]header          turn headers on or off\n"
      "   -bail                stop after hitting an error\n"
      "   -interactive         force interactive I/O\n"
      "   -batch               force batch I/O\n"
      "   -column              set output mode to 'column'\n"
      "   -csv                 set output mode to 'csv'\n"
      "   -html                set output mode to HTML\n"
      "   -line                set output mode to 'line'\n"
      "   -list                set output mode to 'list'\n"
      "   -separator 'x'       set output field separator (|)\n"
      "   -nullvalue 'text'    set text string for NULL values\n"
      "   -version             show SQLite version\n";
  // The first two rows ask for help; the last three end on an option whose value is missing. All
  // five must give the same usage text on standard error. The vector type is spelled out because a
  // loop over bare nested braces has no type to deduce.
  for (auto args : std::vector<std::vector<std::string>>{
           {"nic", "-help", "st.db"}, {"nic", "--help"}, {"nic", "-read"}, {"nic", "-key"}, {"nic", "-separator"}}) {
    SCOPED_TRACE(args[1]);
    ShellRun r = shell(args);
    EXPECT_EQ(r.result, 1);  // the library returns where a command would exit
    EXPECT_EQ(r.err, usage);
  }
}

TEST(ShellEntry, OverlongActionPathIsRefusedWhole) {
  std::string longPath(300, 'a');
  for (const char* option : {"-read", "-dump", "-dumpx"}) {
    SCOPED_TRACE(option);
    ShellRun r = shell({"nic", option, longPath, "st.db"});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.err, std::string("nic: file name too long for ") + option + ": " + longPath + "\n");
    // No file may appear under the first 259 characters of the name either: a path that is too
    // long is refused, not shortened and then used.
    EXPECT_FALSE(kovatest::fileExists(longPath.substr(0, 259)));
  }
  // The refusal has to come before the database is opened, since opening and writing would leave
  // st.db behind.
  EXPECT_FALSE(kovatest::fileExists("st.db"));
}

TEST(ShellEntry, StartupScriptFromHomeAndInit) {
  kovatest::writeFile(kovatest::tempDir() + "/.sqliterc", ".mode csv\n");
  kovatest::writeFile("init.sql", ".separator ;\n");
  // The quotes around a b come from the csv mode set by the start-up script. The error count is
  // printed before the row because that script is finished before the SQL argument runs.
  EXPECT_EQ(shell({"nic", "st.db", "SELECT 1, 'a b'"}).out, "Liczba bledow :0\n1,\"a b\"\n");
  EXPECT_EQ(shell({"nic", "-init", "init.sql", "st.db", "SELECT 1, 2"}).out, "Liczba bledow :0\n1;2\n");
}

TEST(ShellEntry, StandardInputScript) {
  ShellRun r = shell({"nic", "st.db"}, "CREATE TABLE t(a);\nINSERT INTO t VALUES(7);\nSELECT a FROM t;\n");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, "7\nLiczba bledow :0\n");
  ShellRun bad = shell({"nic", "st.db"}, "SELECT 1;\nSELECT x FROM nope;\nSELECT 2;\n");
  EXPECT_EQ(bad.result, 1);
  // The row of the first SELECT is there and the 2 of the third is not: input from standard input
  // stops at its first error.
  EXPECT_EQ(bad.out, "1\nLiczba bledow :1\n");
  EXPECT_EQ(bad.err, "SQL error near line 2: no such table: nope\n");
}

TEST(ShellEntry, InputEndingInsideItsTransactionIsAFailure) {
  // A script that opens a transaction and ends without closing it. The table and row it made must
  // be gone afterwards unless later input commits them.
  const std::string cut = "BEGIN TRANSACTION;\nCREATE TABLE t(a);\nINSERT INTO \"t\" VALUES(1);\n";
  kovatest::writeFile("cut.sql", cut);
  kovatest::writeFile("begin.sql", "BEGIN;\n");
  kovatest::writeFile("s.sql", "CREATE TABLE t(a);\n");
  const std::string lost = "Error: incomplete transaction rolled back\n";
  // The rows differ in where the open BEGIN comes from and in what could still close it. With
  // -init cut.sql followed by COMMIT on standard input the work is kept, so the check belongs at
  // the end of all input and not at the end of each script. At the prompt the work is lost too,
  // but without an error.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int result;
    std::string err;
    std::string tables;  // names in st.db afterwards
  } cases[] = {
      {"standard input", {"nic", "-key", kKey, "st.db"}, cut, 1, lost, "\n"},
      {"start-up script", {"nic", "-key", kKey, "-init", "cut.sql", "st.db", "SELECT 1"}, "", 1, lost, "\n"},
      {"start-up script around -read", {"nic", "-key", kKey, "-init", "begin.sql", "-read", "s.sql", "st.db"}, "", 1,
       lost, "\n"},
      {"completed on standard input", {"nic", "-key", kKey, "-init", "cut.sql", "st.db"}, "COMMIT;\n", 0, "", "t\n"},
      {"at the prompt", {"nic", "-key", kKey, "-interactive", "st.db"}, cut, 0, "", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun r = shell(c.args, c.input);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(query("st.db", "SELECT group_concat(name) FROM sqlite_master"), c.tables);
    // The completed case leaves t behind. Without the drop the next case would meet an existing
    // table and fail for the wrong reason.
    shell({"nic", "-key", kKey, "st.db", "DROP TABLE IF EXISTS t"});
  }
  ShellRun cutRead = shell({"nic", "-key", kKey, "-init", "begin.sql", "-read", "s.sql", "st.db"});
  // "ret 1\n" is six characters long, so this compares the very end of the output. Output shorter
  // than that would make substr throw.
  EXPECT_EQ(cutRead.out.substr(cutRead.out.size() - 6), "ret 1\n");
}

TEST(ShellEntry, SetStreamsNullKeepsDescriptorTwoTaken) {
  // Descriptor 2 belongs to the whole test process. The copy lets the end of the test put the real
  // standard error back for the tests that follow.
  int saved = dup(2);
  setStreams(nullptr);
  // open returns the lowest free descriptor. Had setStreams(nullptr) merely closed 2, this file
  // would get that number and the text written to stderr next would land in it.
  int fd = open("next.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_NE(fd, 2);
  fprintf(stderr, "lost\n");
  fflush(stderr);
  close(fd);
  EXPECT_EQ(kovatest::readFile("next.txt"), "");

  setStreams("errors.log");
  fprintf(stderr, "one\n");
  setStreams("errors.log");
  fprintf(stderr, "two\n");
  fflush(stderr);
  // The second call names the same file again, and "one" must survive it: the log is appended to,
  // not emptied.
  EXPECT_EQ(kovatest::readFile("errors.log"), "one\ntwo\n");
  dup2(saved, 2);
  close(saved);
}

TEST(ShellEntry, ExtensionsLoadOnlyThroughDotLoad) {
  ShellRun sql = shell({"nic", "st.db", "SELECT load_extension('./none')"});
  // The SQL function is refused outright, whereas .load gets as far as looking for the file. Its
  // message therefore names the file and says nothing of authorization, and the run still ends
  // with 0.
  EXPECT_EQ(sql.result, 1);
  EXPECT_EQ(sql.err, "SQL error: not authorized\n");
  ShellRun dot = shell({"nic", "st.db"}, ".load ./none\n");
  EXPECT_EQ(dot.result, 0);
  EXPECT_NE(dot.err.find("none"), std::string::npos);
  EXPECT_EQ(dot.err.find("not authorized"), std::string::npos);
}

TEST(ShellEntry, DumpScriptSeamAcceptsTheDumpFrame) {
  kovatest::writeFile("d.sql",
                      "BEGIN TRANSACTION;\nCREATE TABLE t(a);\nINSERT INTO \"t\" VALUES(1);\nCOMMIT;\n");
  // As a plain script the dump's own BEGIN fails and nothing is applied.
  ShellRun plain = shell({"nic", "-key", kKey, "-read", "\"d.sql\"", "st.db"});
  EXPECT_EQ(plain.result, 1);
  // The message shows that -read already holds a transaction open around the script, so a BEGIN
  // inside it is a nested one.
  EXPECT_EQ(plain.err, "SQL error near line 1: cannot start a transaction within a transaction\n");

  struct Case {
    const char* name;
    std::string script;
    int result;
    std::string tables;  // group_concat(name) of sqlite_master afterwards
  } cases[] = {
      {"a dump", "BEGIN TRANSACTION;\nCREATE TABLE t(a);\nINSERT INTO \"t\" VALUES(1);\nCOMMIT;\n", 0, "t\n"},
      // Anything after the closing COMMIT fails the whole dump.
      {"a statement after the COMMIT", "BEGIN TRANSACTION;\nCREATE TABLE u(a);\nCOMMIT;\nDROP TABLE t;\n", 1, "t\n"},
      // With nothing gathered a go line has nothing to end: the dump's BEGIN
      // is still its first statement.
      {"a go line first", "go\n/\nBEGIN TRANSACTION;\nCREATE TABLE v(a);\nCOMMIT;\n", 0, "t,v\n"},
  };
  // The rows build on one st.db, so their order matters: t from the first stays for the second,
  // whose u must not appear, and the third adds v to give "t,v".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovatest::writeFile("d.sql", c.script);
    ShellRun seam = shelltest::shellDumpScript({"nic", "-key", kKey, "-read", "\"d.sql\"", "st.db"});
    EXPECT_EQ(seam.result, c.result) << seam.err;
    EXPECT_EQ(query("st.db", "SELECT group_concat(name) FROM sqlite_master"), c.tables);
  }
  // The row is still there, so the DROP TABLE after the COMMIT in the second script left no trace.
  EXPECT_EQ(query("st.db", "SELECT a FROM t"), "1\n");
}
