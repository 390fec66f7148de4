// Dot commands: parsing, abbreviations, argument counts, exact output.
#include <gtest/gtest.h>

#include <string>

#include "shell/shell_internal.h"
#include "shell_harness.h"
#include "test_util.h"

using shelltest::ShellRun;
using shelltest::shell;

namespace {

// Feeds scripts of dot commands to the shell and compares the result, stdout and stderr with exact
// texts. One table of cases runs against a single small database, each case in a shell run of its
// own, so files and settings left by an earlier case can reach a later one. A second test calls
// the escape and on/off parsers directly, without a shell. The helpers build the repeated parts of
// the expected text, and this help text must match byte for byte.
const char kHelp[] =
    ".bail ON|OFF           Stop after hitting an error.  Default OFF\n"
    ".databases             List names and files of attached databases\n"
    ".dump ?TABLE? ...      Dump the database in an SQL text format\n"
    ".echo ON|OFF           Turn command echo on or off\n"
    ".exit                  Exit this program\n"
    ".explain ON|OFF        Turn output mode suitable for EXPLAIN on or off.\n"
    ".header(s) ON|OFF      Turn display of headers on or off\n"
    ".help                  Show this message\n"
    ".import FILE TABLE     Import data from FILE into TABLE\n"
    ".indices TABLE         Show names of all indices on TABLE\n"
    ".load FILE ?ENTRY?     Load an extension library\n"
    ".mode MODE ?TABLE?     Set output mode where MODE is one of:\n"
    "                         csv      Comma-separated values\n"
    "                         column   Left-aligned columns.  (See .width)\n"
    "                         html     HTML <table> code\n"
    "                         insert   SQL insert statements for TABLE\n"
    "                         line     One value per line\n"
    "                         list     Values delimited by .separator string\n"
    "                         tabs     Tab-separated values\n"
    "                         tcl      TCL list elements\n"
    ".nullvalue STRING      Print STRING in place of NULL values\n"
    ".output FILENAME       Send output to FILENAME\n"
    ".output stdout         Send output to the screen\n"
    ".prompt MAIN CONTINUE  Replace the standard prompts\n"
    ".quit                  Exit this program\n"
    ".read FILENAME         Execute SQL in FILENAME\n"
    ".schema ?TABLE?        Show the CREATE statements\n"
    ".separator STRING      Change separator used by output mode and .import\n"
    ".show                  Show the current values for various settings\n"
    ".tables ?PATTERN?      List names of tables matching a LIKE pattern\n"
    ".timeout MS            Try opening locked tables for MS milliseconds\n"
    ".width NUM NUM ...     Set column widths for \"column\" mode\n";

std::string unknown(const std::string& word) {
  return "unknown command or invalid arguments:  \"" + word + "\". Enter \".help\" for help\n";
}

// Covers output with echo, explain and headers off. A case that turns one of them on has to spell
// out those lines itself, as the explain case does.
std::string show(const std::string& mode, const std::string& rest) {
  return "     echo: off\n  explain: off\n  headers: off\n     mode: " + mode + "\n" + rest;
}

}  // namespace

TEST(ShellCommands, TableOfCommands) {
  // Creates the tables and the index that all the cases below share. The listing and schema cases
  // depend on exactly these three objects.
  shell({"nic", "m.db"}, "CREATE TABLE abc(x);\nCREATE TABLE abd(y);\nCREATE INDEX ix ON abc(x);\n");
  const std::string dir = kovatest::tempDir();
  std::string sixty = ".width";
  std::string widths;
  for (int i = 1; i <= 60; ++i) {
    sixty += " " + std::to_string(i);
    // The command and its arguments are capped at fifty words. With .width taking the first, 49 of
    // the 60 numbers survive, so the expected list stops at 49.
    if (i <= 49) widths += std::to_string(i) + " ";
  }
  std::string dbPath = dir + "/m.db";
  // The path column is exactly 58 wide: a 20-character path gets 38 blanks, while a 70-character
  // one is cut to its first 58 and gets none.
  std::string dbRow = "0    main             " + dbPath.substr(0, 58) + std::string(58 - std::min<size_t>(58, dbPath.size()), ' ') + "\n";
  // The expected stdout leaves out the closing error count, which the loop appends. Some
  // expectations carry rules of their own. The width list prints up to the first zero, so 5 0 7
  // shows as 5. Single quotes keep a backslash literal, while bare and double-quoted words resolve
  // it. Turning explain off must bring back csv, headers off and empty widths, even after .explain
  // was given twice.
  struct Case {
    const char* name;
    std::string script;
    std::string out, err;
  } cases[] = {
      {".e alone is exit", ".e\nSELECT 1;\n", "", ""},
      {".e with an argument is echo", ".e on\nSELECT 1;\n", "SELECT 1;\n1\n", ""},
      {".h alone is help", ".h\n", "", kHelp},
      {".h with an argument is headers", ".header on\n.h off\nSELECT 1 AS a;\n", "1\n", ""},
      {".t alone is nothing", ".t\n", "", unknown("t")},
      {"exact word too long", ".exits\n", "", unknown("exits")},
      {"wrong argument count", ".nullvalue a b\n.read a b\n.output\n", "", unknown("nullvalue") + unknown("read") + unknown("output")},
      {"tables", ".tables\n.ta bd\n", "abc  abd\nabd\n", ""},
      {"indices", ".indices abc\n.ind ab_\n.indices nope\n", "ix\nix\n", ""},
      {"schema of a table", ".schema ABC\n", "CREATE TABLE abc(x);\nCREATE INDEX ix ON abc(x);\n", ""},
      {"schema", ".s\n", "CREATE TABLE abc(x);\nCREATE TABLE abd(y);\nCREATE INDEX ix ON abc(x);\n", ""},
      {"schema of the master table", ".schema sqlite_master\n",
       "CREATE TABLE sqlite_master (\n  type text,\n  name text,\n  tbl_name text,\n  rootpage integer,\n  sql text\n);\n",
       ""},
      {"show after width, escapes and quotes", ".width 5 0 7\n.separator \\t\n.nullvalue 'a\\t'\n.show\n",
       show("list", "nullvalue: \"a\\\\t\"\n   output: stdout\nseparator: \"\\t\"\n    width: 5 \n"), ""},
      {"double quotes resolve escapes", ".nullvalue \"x\\101\\n\"\n.sh\n",
       show("list", "nullvalue: \"xA\\n\"\n   output: stdout\nseparator: \"|\"\n    width: \n"), ""},
      {"explain saves and restores", ".mode csv\n.explain\n.explain on\n.show\n.explain off\n.show\n",
       "     echo: off\n  explain: on\n  headers: on\n     mode: column\nnullvalue: \"\"\n   output: stdout\n"
       "separator: \",\"\n    width: 4 14 10 10 33 \n" +
           show("csv", "nullvalue: \"\"\n   output: stdout\nseparator: \",\"\n    width: \n"),
       ""},
      {"mode abbreviations", ".mode t\n.show\n", show("tcl", "nullvalue: \"\"\n   output: stdout\nseparator: \"|\"\n    width: \n"), ""},
      {"fifty words at most", sixty + "\n.show\n",
       show("list", "nullvalue: \"\"\n   output: stdout\nseparator: \"|\"\n    width: " + widths + "\n"), ""},
      {"output to a file and back", ".output o.txt\nSELECT 1;\n.show\n.output stdout\nSELECT 2;\n", "2\n", ""},
      {"output that cannot be opened", ".output nodir/o.txt\nSELECT 3;\n", "3\n", "can't write to \"nodir/o.txt\"\n"},
      {"databases", ".databases\n",
       "seq  name             file" + std::string(54, ' ') + "\n---  ---------------  " + std::string(58, '-') + "\n" + dbRow, ""},
      {"import errors", ".separator ''\n.import x abc\n.separator ,\n.import none abc\n.import o.txt nope\n", "",
       "non-null separator required for import\ncannot open file: none\nError: no such table: nope\n"},
      {"timeout and bail", ".timeout 50\n.bail on\n", "", ""},
      {"quit", ".q\nSELECT 1;\n", "", ""},
      {"shellstatic outside the commands", "SELECT shellstatic() IS NULL;\n", "1\n", ""},
  };
  // Order matters: the file written by the output case is what the import case later names as
  // o.txt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun r = shell({"nic", "m.db"}, c.script);
    EXPECT_EQ(r.result, 0);
    // The count stays 0 and the result 0 even where stderr has text, because a refused dot command
    // is not counted as a script error.
    EXPECT_EQ(r.out, c.out + "Liczba bledow :0\n");
    EXPECT_EQ(r.err, c.err);
  }
  // While .output points at the file, both the query result and the .show text go there, and .show
  // names the file. The later SELECT 2 is absent because output had returned to stdout.
  EXPECT_EQ(kovatest::readFile("o.txt"),
            "1\n" + show("list", "nullvalue: \"\"\n   output: o.txt\nseparator: \"|\"\n    width: \n"));
  // Set by the "timeout and bail" case; the runs after it did not reset it.
  EXPECT_EQ(kova::shell::shellBail, 1);  // kept for later runs
}

TEST(ShellCommands, EscapesAndOnOff) {
  struct Case {
    std::string in, out;
  } escapes[] = {{"a\\nb", "a\nb"}, {"\\t\\r", "\t\r"}, {"\\101\\0102", "A\x08" "2"}, {"\\q\\\\", "q\\"}, {"end\\", "end"},
                 {"\\777", "\xFF"}};
  // An octal escape takes at most three digits: \0102 is character 8 followed by a plain 2. \777
  // is 511, of which the low byte, 255, remains. An unknown escape loses its backslash, and so
  // does a lone one at the end.
  for (const Case& c : escapes) {
    std::string text = c.in;
    // The text is rewritten in place and gets shorter, but the string object keeps its old length.
    // The check therefore reads through c_str() up to the new terminator.
    kova::shell::resolveEscapes(text.data());
    EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
  }
  struct OnOff {
    std::string in;
    int value;
  } onOff[] = {{"on", 1}, {"YES", 1}, {"off", 0}, {"2", 2}, {"x", 0}, {"On", 1}};
  // Words match in either case, a number comes back as its own value, so "2" gives 2, and an
  // unknown word such as "x" counts as off.
  for (const OnOff& c : onOff) {
    std::string text = c.in;
    EXPECT_EQ(kova::shell::parseOnOff(text.data()), c.value) << c.in;
  }
}
