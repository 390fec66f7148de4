// The row printer's eight modes, as chosen by the dot commands.
#include <gtest/gtest.h>

#include <string>

#include "shell_harness.h"

using shelltest::ShellRun;
using shelltest::shell;

TEST(ShellPrinter, OutputModes) {
  // The second column of the automatic-width case is 22 wide, the length of 'a very long value
  // here', so the single letter 'z' needs 21 blanks after it.
  const std::string pad = std::string(21, ' ');
  struct Case {
    const char* name;
    std::string script;
    // Compared byte for byte, trailing blanks included. In column mode a given width of 0 falls
    // back to the automatic one, so 'n' gets 10, while the given 100 leaves 'm' followed by 99
    // blanks. A longer value in a later row is cut instead of widening its column: 'longer than
    // ten chars' becomes 'longer tha'.
    std::string out;
  } cases[] = {
      {"list with headers", ".header on\nSELECT 1 AS a, 'x' AS b;\n", "a|b\n1|x\n"},
      {"list, separator and null text", ".separator ' :: '\n.nullvalue -\nSELECT 1, NULL, 'z';\n", "1 :: - :: z\n"},
      {"line", ".mode line\n.nullvalue NIL\nSELECT 1 AS a, 'xyz' AS longname UNION ALL SELECT 2, NULL;\n",
       "       a = 1\nlongname = xyz\n\n       a = 2\nlongname = NIL\n"},
      {"line, short names", ".mode lines\nSELECT 1 AS a;\n", "    a = 1\n"},
      {"line, an empty result does not count as a row",
       "PRAGMA empty_result_callbacks=ON;\n.mode line\nSELECT 1 AS a WHERE 0; SELECT 2 AS a;\n", "    a = 2\n"},
      {"column, automatic widths",
       ".mode column\n.header on\nSELECT 'abc' AS a, 'a very long value here' AS b UNION ALL "
       "SELECT 'longer than ten chars', 'z';\n",
       "a           b                     \n"
       "----------  ----------------------\n"
       "abc         a very long value here\n"
       "longer tha  z" + pad + "\n"},
      {"column, given widths", ".mode column\n.header on\n.width 3 0 100\nSELECT 'abcdef' AS name, 1 AS n, 2 AS m;\n",
       "nam  n           m" + std::string(99, ' ') + "\n--- " + std::string(" ") + std::string(10, '-') + "  " +
           std::string(93, '-') + std::string(7, ' ') + "\nabc  1           2" + std::string(99, ' ') + "\n"},
      {"html", ".mode html\n.header on\n.nullvalue N\nSELECT 'a<b&c>' AS x, NULL AS y;\n",
       "<TR><TH>x</TH><TH>y</TH></TR>\n<TR><TD>a&lt;b&amp;c></TD>\n<TD>N</TD>\n</TR>\n"},
      {"insert", ".mode insert \"my tab\"\nSELECT '007', '1.5e3', '.5', NULL, 'it''s', 3, '-2', '1e', ' 1';\n",
       "INSERT INTO 'my tab' VALUES(007,1.5e3,'.5',NULL,'it''s',3,-2,'1e',' 1');\n"},
      {"insert, plain table name", ".mode i\n.header on\nSELECT 1;\n", "INSERT INTO table VALUES(1);\n"},
      {"tcl", ".mode tcl\n.header on\nSELECT 'a\tb' AS x, CAST(x'E95C' AS TEXT) AS y;\n",
       "\"x\"|\"y\"|\n\"a\\tb\"|\"\\351\\\\\"|\n"},
      {"csv", ".mode csv\n.header on\n.nullvalue NUL\nSELECT 'a,b' AS c1, 'a b' AS c2, 'q\"x' AS c3, '' AS c4, NULL AS c5, "
              "CAST(x'B9' AS TEXT) AS c6;\n",
       "c1,c2,c3,c4,c5,c6\na,b,\"a b\",\"q\"\"x\",\"\",NUL,\"\xB9\"\n"},
      {"tabs", ".mode ta\nSELECT 1, 2;\n", "1\t2\n"},
      {"unknown mode keeps the mode", ".mode bogus\nSELECT 1, 2;\n", "1|2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is a new run on the same file, so mode, separator and null text must be back at
    // their defaults. The last case relies on this: it expects list output right after the tabs
    // case.
    ShellRun r = shell({"nic", "m.db"}, c.script);
    EXPECT_EQ(r.result, 0);
    // The error count closes the run and stays 0 even for the unknown mode, whose message goes to
    // standard error and is checked after the loop.
    EXPECT_EQ(r.out, c.out + "Liczba bledow :0\n");
  }
  EXPECT_EQ(shell({"nic", "m.db"}, ".mode bogus\n").err,
            "mode should be one of: column csv html insert line list tabs tcl\n");
}
