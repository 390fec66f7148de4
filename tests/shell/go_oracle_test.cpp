// "go" and "/" lines in scripts on standard input, with the stock sqlite3
// command as the oracle: each script runs through kovash on a scrambled
// station file and through `sqlite3 -bail` on a plain one, both starting from
// t(a,b), and the two must agree on success and on what the file holds after.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "shell_harness.h"
#include "test_util.h"

namespace {

const std::string kKey = "stacja-klucz";
// The working copies for our command and for the stock one. Both are overwritten before every
// script, so nothing may be kept in them from one script to the next.
const char kOurs[] = "st.db";
const char kStock[] = "p.db";

// What one command made of a script. For the stock side out stays empty, as only its success,
// error text and state are recorded.
struct Outcome {
  bool ok = false;
  std::string out, err;
  std::string state;  // user_version, schema, then every table's and view's rows
};

// Which tables and views there are, each with a select list that prints its
// rows with quote(), so that 1 and '1' differ; in hex, as names may hold
// new lines.
const char kObjects[] =
    "SELECT m.type, hex(m.name), hex((SELECT group_concat('quote(\"' || replace(p.name, '\"', '\"\"') || '\")',"
    " ' || '','' || ') FROM pragma_table_info(m.name) p)) FROM sqlite_master m WHERE m.type IN ('table', 'view')"
    " ORDER BY m.name";

// Turns pairs of hex digits back into bytes, so "676F" gives "go". An empty text gives an empty
// one and an odd last digit is ignored; anything but hex digits at the start of a pair makes stoi
// throw.
std::string unhex(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// What both files are asked after a script: the same text for both.
std::string stateQuery(const std::string& objects) {
  // The marker rows keep the sections apart in the output, so a difference in a report can be
  // traced to the version, the schema or one table.
  std::string sql =
      "SELECT '-- user_version'; PRAGMA user_version; SELECT '-- schema'; "
      "SELECT type, name, tbl_name, quote(sql) FROM sqlite_master ORDER BY type, name;";
  std::istringstream in(objects);
  std::string line;
  // Each line has the form type|hex name|hex select list. For "table|74|..." a is 5 and b is 8,
  // which gives the type "table" and the name 74, that is t. Hex holds no bars or new lines, so
  // splitting on them can't go wrong even for a table whose name spans lines.
  while (std::getline(in, line)) {
    size_t a = line.find('|'), b = a == std::string::npos ? a : line.find('|', a + 1);
    // A line without two bars is not an object row and is passed over.
    if (b == std::string::npos) continue;
    const std::string type = line.substr(0, a), hexName = line.substr(a + 1, b - a - 1);
    std::string quoted = "\"";
    // A double quote inside the name is doubled, as SQL asks of quoted names, so x"y becomes
    // "x""y".
    for (char ch : unhex(hexName)) quoted += ch == '"' ? "\"\"" : std::string(1, ch);
    quoted += "\"";
    // The heading writes the name as a hex blob cast to text, which needs no quoting. The rows of
    // a table are put in rowid order so that both commands list them alike; a view has no rowid to
    // sort by.
    sql += " SELECT '-- ' || CAST(X'" + hexName + "' AS TEXT); SELECT " + unhex(line.substr(b + 1)) + " FROM " +
           quoted + (type == "table" ? " ORDER BY rowid" : "") + ";";
  }
  return sql;
}

// Puts both files back to the same starting point. It returns void because ASSERT_EQ needs that,
// and a failed assertion leaves this function only: the caller carries on, and the next call tries
// to make the templates again since made is still false.
void freshFiles() {
  static bool made = false;
  if (!made) {
    // Both start from the same one table.
    ASSERT_EQ(shelltest::shell({"nic", "-key", kKey, "st0.db", "CREATE TABLE t(a,b)"}).result, 0);
    // The templates are made once per process with each command's own tool; later calls merely
    // copy their bytes, which is quicker than creating the table for each script.
    ASSERT_EQ(kovatest::runCommand({KOVA_STOCK_SQLITE3, "p0.db", "CREATE TABLE t(a,b)"}).exitCode, 0);
    made = true;
  }
  // A journal left by an interrupted run would be taken by SQLite as belonging to the fresh copy
  // and could be rolled back into it.
  for (const char* f : {"st.db-journal", "p.db-journal"}) std::remove(f);
  kovatest::writeFile(kOurs, kovatest::readFile("st0.db"));
  kovatest::writeFile(kStock, kovatest::readFile("p0.db"));
}

// The state of our file, and the stock file's asked the same way.
void readStates(Outcome& ours, Outcome& stock) {
  // The list of objects comes from our file alone and shapes the questions for both. A table only
  // the stock file has still shows in the schema section, and one only ours has makes the stock
  // query fail, so neither can slip by.
  shelltest::ShellRun objects = shelltest::shell({"nic", "-key", kKey, kOurs, kObjects});
  const std::string sql = stateQuery(objects.out);
  shelltest::ShellRun o = shelltest::shell({"nic", "-key", kKey, kOurs, sql});
  // A failed query becomes part of the state, so it shows in the comparison and in the report
  // instead of passing for an empty file.
  ours.state = o.out + (o.result == 0 ? "" : "(state query failed: " + o.err + ")");
  // The empty start-up script keeps a .sqliterc of the user running the tests from changing the
  // output.
  kovatest::CommandResult s = kovatest::runCommand({KOVA_STOCK_SQLITE3, "-init", "/dev/null", kStock, sql});
  stock.state = s.out + (s.exitCode == 0 ? "" : "(state query failed: " + s.err + ")");
}

struct Compared {
  Outcome ours, stock;
  // Error texts are left out because the two commands word them differently; what counts is
  // whether the script succeeded and what it left behind. A script that fails in both is agreement
  // as long as the files match.
  bool same() const { return ours.ok == stock.ok && ours.state == stock.state; }
};

// Resets the files, feeds the same script to both commands on standard input, then reads both
// files back. The order matters: the states must be read after both runs and before the next call
// overwrites the files.
Compared runBoth(const std::string& script) {
  freshFiles();
  Compared c;
  kovatest::CommandResult o = kovatest::runCommand({kovatest::binPath("kovash"), "-key", kKey, kOurs}, script);
  c.ours.ok = o.exitCode == 0;
  c.ours.out = o.out;
  c.ours.err = o.err;
  // Without -bail the stock command would carry on after an error, and the files would differ
  // after any script with a failing statement.
  kovatest::CommandResult s = kovatest::runCommand({KOVA_STOCK_SQLITE3, "-init", "/dev/null", "-bail", kStock}, script);
  c.stock.ok = s.exitCode == 0;
  c.stock.err = s.err;
  readStates(c.ours, c.stock);
  return c;
}

// Puts a line number before each line so that a report can be matched with the line in an error
// message: "a\nb" becomes "   1| a" and "   2| b", each with a newline.
std::string numbered(const std::string& script) {
  std::string out;
  int n = 1;
  size_t pos = 0;
  while (pos < script.size()) {
    size_t end = script.find('\n', pos);
    // A last line without a newline ends at the end of the text. pos then goes one past the size,
    // which ends the loop.
    if (end == std::string::npos) end = script.size();
    char head[16];
    std::snprintf(head, sizeof head, "%4d| ", n++);
    out += head + script.substr(pos, end - pos) + "\n";
    pos = end + 1;
  }
  return out;
}

std::string describe(const std::string& name, const std::string& script, const Compared& c) {
  std::string d = "---- " + name + "\n" + numbered(script);
  auto side = [&](const char* who, const Outcome& o) {
    d += std::string(who) + (o.ok ? ": succeeded" : ": failed") + "\n";
    // Error text that lacks a final newline gets one, so the state begins on a line of its own.
    if (!o.err.empty()) d += "  stderr: " + o.err + (o.err.back() == '\n' ? "" : "\n");
    d += o.state;
  };
  side("kovash", c.ours);
  side("sqlite3", c.stock);
  return d;
}

// Runs every script through both and fails with the first few that differ.
void expectAgreement(const std::vector<std::pair<std::string, std::string>>& scripts) {
  int differing = 0;
  std::string names, report;
  for (const auto& [name, script] : scripts) {
    Compared c = runBoth(script);
    if (c.same()) continue;
    names += "  " + name + "\n";
    // Every differing script is named but just the first four are shown in full. With six
    // differing scripts the message has six names and four reports.
    if (++differing <= 4) report += describe(name, script, c);
  }
  EXPECT_EQ(differing, 0) << differing << " of " << scripts.size() << " scripts differ:\n"
                          << names << "the first ones in full:\n" << report;
}

// ---- generated scripts ----

// A fixed generator, the same on every standard library.
class Rng {
 public:
  // The state must not be 0, since shifting and xoring 0 gives 0 for ever. The added 1 makes seed
  // 0 start from 1.
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    // The lowest 11 bits are dropped and the next 32 are returned, while the full 64 bits stay as
    // the state.
    return static_cast<uint32_t>(s_ >> 11);
  }
  // Gives 0 to n - 1. n must be above 0, as the remainder by 0 is undefined.
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  // below(100) gives 0 to 99, so 0 percent never happens and 100 percent always does.
  bool chance(int percent) { return below(100) < percent; }
  // Hands back a reference into the list, which must therefore not be empty and must outlive the
  // use of the result. The callers pass static lists.
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<size_t>(below(static_cast<int>(v.size())))]; }

 private:
  uint64_t s_;
};

// One token of a statement; `division` marks a "/" operator, which may stand
// alone on its line.
struct Tok {
  std::string text;
  bool division = false;
};
using Toks = std::vector<Tok>;

// Builds a random script in two stages. change(), trigger(), view() and other() first make a
// statement as a list of tokens without any layout; statement() then writes the tokens with random
// blanks, new lines and comments, and end() closes it with a semicolon or a go line. Every choice
// comes from rng_ in a fixed order, so a seed stands for one script and an added or moved draw
// changes all that follows.
class ScriptMaker {
 public:
  explicit ScriptMaker(uint64_t seed) : rng_(seed) {}

  std::string script() {
    text_.clear();
    // Two to seven units. The last one is told so, because only it may leave the input without a
    // final newline.
    const int n = 2 + rng_.below(6);
    for (int i = 0; i < n; ++i) unit(i == n - 1);
    return text_;
  }

 private:
  void add(Toks& to, const Toks& more) { to.insert(to.end(), more.begin(), more.end()); }

  // Texts holding what would mean something outside a string: go lines, lone slashes, semicolons,
  // comment openers and a doubled quote. Each is one token, so statement() can't split it or put a
  // comment inside.
  std::string literal() {
    static const std::vector<std::string> kLiterals = {
        "'x\ngo\ny'", "'p\n/\nq'", "'semi;\ngo'", "'-- not a comment'", "'/* nor this'", "'it''s'",
        "'GO'", "'/'", "' / '", "'a;b'", "'\n/\n'"};
    return rng_.pick(kLiterals);
  }

  // A value: a number, a division, a text, an expression over a column.
  Toks value(bool columns) {
    int n = 1 + rng_.below(20);
    // Without columns the choice stops at case 4, since the last two name a and b and would fail
    // where there is no row to read them from, as in VALUES.
    switch (rng_.below(columns ? 7 : 5)) {
      case 0:
        return {{std::to_string(n)}};
      case 1:
        // The divisor is 1 to 4 and so never 0. With n = 3 this is 12 / 1 up to 12 / 4. Braced
        // lists are evaluated from left to right, which keeps the order of the draws fixed.
        return {{std::to_string(n * 4)}, {"/", true}, {std::to_string(1 + rng_.below(4))}};
      case 2:
        return {{"("}, {std::to_string(n * 6)}, {"/", true}, {"3"}, {")"}};
      case 3:
        return {{literal()}};
      case 4:
        // Brings in an END that closes an expression, so that an END inside a trigger body is not
        // always the end of the trigger.
        return {{"CASE"}, {"WHEN"}, {std::to_string(n)}, {">"}, {"5"}, {"THEN"}, {std::to_string(n)},
                {"ELSE"}, {"0"}, {"END"}};
      case 5:
        return {{"a"}, {"/", true}, {"2"}};
      default:
        return {{"b"}, {"+"}, {std::to_string(n)}};
    }
  }

  Toks condition() {
    switch (rng_.below(3)) {
      case 0:
        return {{"a"}, {">"}, {std::to_string(rng_.below(10))}};
      case 1:
        return {{"rowid"}, {"="}, {std::to_string(1 + rng_.below(4))}};
      default:
        return {{"b"}, {"<>"}, {std::to_string(rng_.below(3))}};
    }
  }

  // A statement that changes t, usable at the top and in a trigger body.
  Toks change(bool inBody) {
    Toks s;
    // Inside a trigger only UPDATE and DELETE are drawn. At the top INSERT has two of the six
    // cases, so that t tends to have rows for the others to work on.
    switch (rng_.below(inBody ? 2 : 6)) {
      case 0:
        s = {{"UPDATE"}, {"t"}, {"SET"}, {"b"}, {"="}};
        add(s, value(true));
        s.push_back({"WHERE"});
        if (inBody) {
          // In a trigger the update is tied to the row that fired it. trigger() relies on this
          // exact token when it has to turn new into old.
          add(s, {{"rowid"}, {"="}, {"new.rowid"}});
        } else {
          add(s, condition());
        }
        return s;
      case 1:
        s = {{"DELETE"}, {"FROM"}, {"t"}, {"WHERE"}};
        // The minus and the 1 are separate tokens, so a new line or a comment may come between
        // them.
        add(s, inBody ? Toks{{"a"}, {"="}, {"-"}, {"1"}} : condition());
        return s;
      case 2:
      case 3:
        s = {{rng_.chance(30) ? "REPLACE" : "INSERT"}, {"INTO"}, {"t"}, {"VALUES"}, {"("}};
        add(s, value(false));
        s.push_back({","});
        add(s, value(false));
        s.push_back({")"});
        return s;
      case 4:
        s = {{"INSERT"}, {"INTO"}, {"t"}, {"SELECT"}};
        add(s, value(true));
        // Copies the rows with a rowid below 3, so that repeated statements of this kind add a row
        // or two and don't double the table each time.
        add(s, {{","}, {"b"}, {"FROM"}, {"t"}, {"WHERE"}, {"rowid"}, {"<"}, {"3"}});
        return s;
      default:
        // A statement that opens with WITH, so that go lines are also followed by a word other
        // than INSERT, UPDATE or DELETE.
        s = {{"WITH"}, {"c"}, {"("}, {"x"}, {")"}, {"AS"}, {"("}, {"SELECT"}};
        add(s, value(false));
        add(s, {{")"}, {"INSERT"}, {"INTO"}, {"t"}, {"SELECT"}, {"x"}, {","}, {"0"}, {"FROM"}, {"c"}});
        return s;
    }
  }

  Toks trigger() {
    // The number is counted up across triggers, views and savepoints, so no two in a script share
    // a name and no CREATE fails on a duplicate. The event is the token at index 4, which the loop
    // below looks at; a token put in before it would break that.
    Toks s = {{"CREATE"}, {"TRIGGER"}, {"tr" + std::to_string(++objects_)}, {"AFTER"},
              {rng_.chance(70) ? "INSERT" : "DELETE"}, {"ON"}, {"t"}, {"BEGIN"}};
    const int n = 1 + rng_.below(2);
    for (int i = 0; i < n; ++i) {
      Toks body = change(true);
      // A DELETE trigger has no new row.
      if (s[4].text == "DELETE")
        for (Tok& k : body)
          if (k.text == "new.rowid") k.text = "old.rowid";
      add(s, body);
      // Each statement of the body ends with its own semicolon, while the END after it gets none:
      // end() supplies the one for the whole trigger.
      s.push_back({";"});
    }
    s.push_back({"END"});
    return s;
  }

  Toks view() {
    Toks s = {{"CREATE"}, {"VIEW"}, {"v" + std::to_string(++objects_)}, {"AS"}, {"SELECT"}};
    add(s, value(true));
    // The value stands before AS h, so a division in it puts a slash in the middle of a view's
    // definition.
    add(s, {{"AS"}, {"h"}, {","}, {"b"}, {"FROM"}, {"t"}});
    return s;
  }

  Toks other() {
    switch (rng_.below(3)) {
      case 0:
        return {{"PRAGMA"}, {"user_version"}, {"="}, {std::to_string(rng_.below(50))}};
      case 1:
        // Prints a row and changes nothing in the file, whereas ANALYZE adds its statistics table,
        // which then takes part in the comparison.
        return {{"VALUES"}, {"("}, {"1"}, {","}, {"2"}, {")"}};
      default:
        return {{"ANALYZE"}};
    }
  }

  // Writes the tokens of one statement, split at random token boundaries,
  // comments between some of them.
  void statement(const Toks& s, bool inTrigger) {
    // True between the BEGIN of a trigger and its last END. There a lone slash is part of the
    // body, so it is tried half the time.
    bool body = false;
    for (size_t i = 0; i < s.size(); ++i) {
      const Tok& k = s[i];
      if (i > 0) {
        // Outside a body a lone slash can end the statement, as the go lines of end() do. The
        // halves would mostly fail and stop the script early, so this is kept to one division in a
        // hundred. chance() is drawn for divisions alone, because && stops at the first false.
        const bool alone = k.division && rng_.chance(body ? 50 : 1);
        if (alone) {
          text_ += "\n" + std::string(rng_.chance(50) ? "/" : " / ") + "\n";
          // The right operand is written here at once, so i moves on to it and the loop's own step
          // then goes past it. For 8 / 2 this writes a new line, the slash on its own line and
          // then the 2.
          ++i;
          if (i < s.size()) text_ += s[i].text;
          continue;
        }
        // Otherwise a division stays on the line before it, so that it only
        // stands alone where chosen to.
        int r = k.division ? 0 : rng_.below(100);
        // A division has r set to 0 and so follows a blank. A new line may still come after it, as
        // in "8 /" and then "2", but the slash shares its line with the 8. For other tokens it is
        // 60 in 100 for a blank, 25 for a new line and 15 for some comment.
        if (r < 60) {
          text_ += " ";
        } else if (r < 85) {
          text_ += "\n";
        } else if (r < 90) {
          text_ += " /* c */ ";
        } else if (r < 95) {
          // The newline belongs to the comment: without it the rest of the statement would be
          // commented out.
          text_ += " -- note\n";
        } else {
          text_ += rng_.chance(50) ? "\n/* a comment\ngo\n/\n*/ " : " /* spans\n lines */\n";
        }
      }
      text_ += k.text;
      if (inTrigger && k.text == "BEGIN") body = true;
      // The END of a CASE is not the last token, so it leaves body true; only the END that closes
      // the trigger is.
      if (inTrigger && k.text == "END" && i + 1 == s.size()) body = false;
    }
  }

  // How one statement ends: ";" or a go line, with what may come after that.
  void end(bool last) {
    static const std::vector<std::string> kGo = {"go", "GO", "Go", "/", " / ", "\tgo  ", "go -- over",
                                                 "/ /* done */", "GO /* x */ -- y", "  /"};
    // 35 in 100 end with a semicolon and a new line, 10 with a semicolon on a line shared with the
    // next statement, 5 with a semicolon and then a go line, and 50 with a go line alone. For the
    // last statement nothing can share its line, so those 10 fall to the branch after it.
    int r = rng_.below(100);
    if (r < 35) {
      text_ += rng_.chance(20) ? "; -- after\n" : ";\n";
    } else if (r < 45 && !last) {
      text_ += "; ";
      return;
    } else if (r < 50) {
      text_ += ";\n" + rng_.pick(kGo) + "\n";  // nothing gathered: passed over
    } else {
      // The new line comes first because the statement's text may still be open on this line, and
      // the word has to stand on a line of its own.
      text_ += "\n" + rng_.pick(kGo);
      if (last && rng_.chance(30)) return;  // the input ends without a newline
      text_ += "\n";
    }
    if (last) return;
    // A second draw for what comes between two statements: a blank line, a comment, a spare go
    // line, a block comment that closes on the next statement's line, or one that holds go lines
    // itself. In 73 of 100 cases there is nothing.
    r = rng_.below(100);
    if (r < 8) {
      text_ += "\n";
    } else if (r < 14) {
      text_ += "-- between\n";
    } else if (r < 18) {
      text_ += rng_.pick(kGo) + "\n";
    } else if (r < 24) {
      text_ += "/* opens here\nand closes on the statement's line */ ";
    } else if (r < 27) {
      text_ += "/* go\n/\n*/\n";
    }
  }

  void unit(bool last) {
    int r = rng_.below(100);
    // Of 100 units about 12 are transactions or savepoints, 12 triggers, 8 views, 8 others and 60
    // single changes.
    if (r < 12) {
      // A transaction, or a savepoint, around a few changes.
      const bool savepoint = rng_.chance(50);
      const std::string name = "sp" + std::to_string(++objects_);
      // BEGIN is written with inTrigger false here, so it opens a transaction and does not count
      // as the start of a trigger body.
      statement(savepoint ? Toks{{"SAVEPOINT"}, {name}} : Toks{{"BEGIN"}}, false);
      end(false);
      const int n = 1 + rng_.below(3);
      for (int i = 0; i < n; ++i) {
        statement(change(false), false);
        end(false);
      }
      if (savepoint) {
        statement(rng_.chance(50) ? Toks{{"RELEASE"}, {name}} : Toks{{"RELEASE"}, {"SAVEPOINT"}, {name}}, false);
      } else {
        // END in this place closes the transaction, the same word that ends a CASE or a trigger
        // elsewhere.
        statement({{rng_.chance(50) ? "END" : "COMMIT"}}, false);
      }
    } else if (r < 24) {
      statement(trigger(), true);
    } else if (r < 32) {
      statement(view(), false);
    } else if (r < 40) {
      statement(other(), false);
    } else {
      statement(change(false), false);
    }
    // Closes the unit's final statement, which for a transaction is its COMMIT, END or RELEASE.
    // The statements before it were ended with false, so nothing but the very last one can end the
    // input.
    end(last);
  }

  Rng rng_;
  std::string text_;
  int objects_ = 0;
};

std::vector<std::pair<std::string, std::string>> generated(uint64_t seed, int count) {
  std::vector<std::pair<std::string, std::string>> scripts;
  for (int i = 0; i < count; ++i) {
    // A new maker for each script, so its text does not depend on the scripts before it. Seed 1
    // uses 1000 to 1099 and seed 2 uses 2000 to 2099 for a count of 100; more than 1000 scripts
    // per seed would repeat those of the next.
    ScriptMaker maker(seed * 1000 + static_cast<uint64_t>(i));
    // The name carries both numbers, which is enough to make the same script again from a failure
    // report.
    scripts.emplace_back("seed " + std::to_string(seed) + " script " + std::to_string(i), maker.script());
  }
  return scripts;
}

}  // namespace

TEST(ShellGoOracle, WrittenScripts) {
  // The rows state no expected outcome, since the stock command decides it. A script may well
  // fail, as the one with an unknown table does, and still pass here if both commands fail and
  // leave the same content. To add a case, a name and a script are enough.
  const std::vector<std::pair<std::string, std::string>> scripts = {
      // After statements, in their spellings.
      {"go after statements", "INSERT INTO t VALUES(1,0)\ngo\nINSERT INTO t VALUES(2,0)\nGO\nINSERT INTO t\nVALUES(3,0)\n/\n"},
      {"spellings of the line",
       "INSERT INTO t VALUES(1,0)\n  gO  \nINSERT INTO t VALUES(2,0)\n\t/\t\nINSERT INTO t VALUES(3,0)\n /\n"},
      {"comments on the go line", "INSERT INTO t VALUES(1,0)\ngo -- one\nINSERT INTO t VALUES(2,0)\n/ /* two */\n"
                                  "INSERT INTO t VALUES(3,0)\nGO /* a */ -- b\n"},
      {"a go line that opens a comment", "INSERT INTO t VALUES(1,0)\ngo /* open\nclose */\nINSERT INTO t VALUES(2,0);\n"},
      {"go on the statement's own line", "INSERT INTO t VALUES(1,0);   go\nINSERT INTO t VALUES(2,0);\n"},
      {"lines ending in CR LF", "INSERT INTO t VALUES(1,0)\r\ngo\r\nINSERT INTO t VALUES(2,0)\r\n/\r\n"},
      {"go alone before anything", "go\n/\nINSERT INTO t VALUES(1,0);\ngo\n  /\nINSERT INTO t VALUES(2,0)\ngo\n"},
      {"go after a statement that ends in a line comment",
       "INSERT INTO t VALUES(1,0) -- note\ngo\nINSERT INTO t VALUES(2,0);\n"},
      {"go after a statement that ends in a block comment",
       "INSERT INTO t VALUES(1,0) /* note */\ngo\nINSERT INTO t VALUES(2,0);\n"},
      // Before comments of both kinds.
      {"before a line comment", "INSERT INTO t VALUES(1,0)\n/\n-- between\nINSERT INTO t VALUES(2,0)\n/\n"},
      {"before a block comment", "INSERT INTO t VALUES(1,0)\ngo\n/* between */\nINSERT INTO t VALUES(2,0)\ngo\n"},
      {"before a block comment closing on the next statement's line",
       "INSERT INTO t VALUES(1,0)\n/\n/* a comment\nover lines */ INSERT INTO t VALUES(2,0);\n"},
      {"before a block comment holding go lines", "INSERT INTO t VALUES(1,0)\ngo\n/* a\ngo\n/\n*/\ngo\n"
                                                  "INSERT INTO t VALUES(2,0)\ngo\n"},
      {"after a line comment on its own line", "INSERT INTO t VALUES(1,0)\n-- note\ngo\nINSERT INTO t VALUES(2,0);\n"},
      {"after a comment alone", "/* a\n b */\ngo\nINSERT INTO t VALUES(1,0)\ngo\n"},
      // Before statements that begin with words that also go on expressions.
      {"before END", "BEGIN\ngo\nINSERT INTO t VALUES(1,0)\ngo\nEND\ngo\nINSERT INTO t VALUES(2,0)\n/\n"},
      {"before PRAGMA", "INSERT INTO t SELECT 6, 0\n/\nPRAGMA user_version = 3\n/\nINSERT INTO t VALUES(2,0)\n/\n"},
      {"before REPLACE", "INSERT INTO t VALUES(1,0)\n/\nREPLACE INTO t VALUES(2,0)\n/\n"},
      {"before replace() and REPLACE", "INSERT INTO t SELECT 12\n/\nreplace('4','4','2'), 0\n/\nREPLACE INTO t VALUES(99,0);\n"},
      {"before WITH", "INSERT INTO t VALUES(1,0)\ngo\nWITH c(x) AS (SELECT 5) INSERT INTO t SELECT x, 0 FROM c\ngo\n"},
      {"before VALUES", "INSERT INTO t VALUES(1,0)\n/\nVALUES(1,2)\n/\nINSERT INTO t VALUES(2,0);\n"},
      {"before ANALYZE", "INSERT INTO t VALUES(1,0)\n/\nANALYZE\n/\nINSERT INTO t VALUES(2,0);\n"},
      {"END after what could be a division", "INSERT INTO t VALUES(1,0);\nBEGIN;\nUPDATE t SET b = 8\n/\nEND\n/\n"
                                             "INSERT INTO t VALUES(2,0);\n"},
      {"WITH after what could be a division",
       "INSERT INTO t VALUES(1,0);\nUPDATE t SET b = 6\n/\nWITH c(x) AS (SELECT 3) INSERT INTO t SELECT x, 0 FROM c\n/\n"},
      {"VALUES after what could be a division", "INSERT INTO t VALUES(1,0);\nUPDATE t SET b = 6\n/\nVALUES(2)\n/\n"
                                                "INSERT INTO t VALUES(2,0);\n"},
      {"ANALYZE after what could be a division", "INSERT INTO t VALUES(1,0);\nUPDATE t SET b = 6\n/\nANALYZE\n/\n"},
      {"before a failing statement", "INSERT INTO t VALUES(1,0)\ngo\nINSERT INTO nope VALUES(1)\ngo\nINSERT INTO t VALUES(2,0)\ngo\n"},
      // Inside strings and trigger bodies a go line is text.
      {"inside a string", "INSERT INTO t VALUES('x\ngo\n/\ny', 0);\n"},
      {"inside a string, then a go line", "INSERT INTO t VALUES('x\n/\ny', 0)\n/\nINSERT INTO t VALUES(2,0)\ngo\n"},
      {"inside quoted names", "CREATE TABLE \"x\ngo\"(a)\ngo\nCREATE TABLE [y\n/\n](a)\n/\nCREATE TABLE `z\ngo\n`(a)\ngo\n"
                              "INSERT INTO \"x\ngo\" VALUES(4)\ngo\nCREATE VIEW v AS SELECT a / 2 AS \"h\"\"\n/\n\" FROM `x\ngo`\n/\n"},
      {"inside a trigger body",
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\nUPDATE t SET b = a\n/\n2 WHERE rowid = new.rowid;\ngo\nEND\ngo\n"
       "INSERT INTO t VALUES(8,0)\ngo\n"},
      {"a go line right after BEGIN of a trigger", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\ngo\n"
                                                  "UPDATE t SET b = 1;\nEND;\nINSERT INTO t VALUES(1,0);\n"},
      {"after a trigger's END", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\nUPDATE t SET b = b + 1;\nEND\n/\n"
                                "INSERT INTO t VALUES(1,0)\n/\n"},
      // Several statements on one line.
      {"several on a line", "INSERT INTO t VALUES(1,0); INSERT INTO t VALUES(2,0)\ngo\nINSERT INTO t VALUES(3,0); "
                            "INSERT INTO t\nVALUES(4,0)\n/\n"},
      {"several on a line, the last one cut", "INSERT INTO t VALUES(1,0); INSERT INTO t\ngo\nINSERT INTO t VALUES(3,0);\n"},
      {"several on a line, one failing", "INSERT INTO t VALUES(1,0); INSERT INTO nope VALUES(1); INSERT INTO t "
                                         "VALUES(2,0)\ngo\nINSERT INTO t VALUES(3,0)\ngo\n"},
      // A division alone on its line.
      {"division in an expression", "INSERT INTO t VALUES(6\n/\n3, 0);\nINSERT INTO t VALUES(1,0);\n"},
      {"division in parentheses", "INSERT INTO t VALUES((6\n/\n3), 0);\n"},
      {"division in a view", "INSERT INTO t VALUES(8,0);\nCREATE VIEW v AS SELECT a\n/\n2 AS h FROM t;\n"},
      {"division in an update", "INSERT INTO t VALUES(8,0);\nUPDATE t SET b = a\n/\n2;\n"},
      {"a name go", "CREATE TABLE go(a);\nINSERT INTO\ngo\nVALUES(1);\nINSERT INTO t SELECT a, 0 FROM go;\n"},
      // At the end of the input.
      {"go at the end", "INSERT INTO t VALUES(1,0)\ngo"},
      {"slash at the end", "INSERT INTO t VALUES(1,0)\n/\n\n"},
      {"go lines only at the end", "INSERT INTO t VALUES(1,0);\ngo\n/\n"},
  };
  expectAgreement(scripts);
}

// A few hundred generated scripts, in batches the test runner can spread.
class ShellGoOracleGenerated : public ::testing::TestWithParam<int> {};

// The parameter is the seed, so each instance runs its own hundred scripts and can be run or
// repeated alone.
TEST_P(ShellGoOracleGenerated, AgreesWithTheStockCommand) { expectAgreement(generated(GetParam(), 100)); }

// Range leaves out its end, so the seeds are 1, 2 and 3, which makes 300 scripts.
INSTANTIATE_TEST_SUITE_P(Seeds, ShellGoOracleGenerated, ::testing::Range(1, 4));

// Where we depart from the stock command on purpose: an error names the line
// its statement began on, and input that ends inside a statement fails.
TEST(ShellGoOracle, ErrorLinesAndIncompleteEnd) {
  struct Case {
    const char* name;
    std::string script;
    std::string out;   // what our standard output holds
    std::string err;   // and our standard error
    std::string rows;  // t after our run
    bool stockOk;      // the stock command runs what it has
  } cases[] = {
      {"error after a go line", "INSERT INTO t VALUES(1,0)\ngo\n\nINSERT INTO t\nVALUES(1)\ngo\n", "",
       "SQL error near line 4: table t has 2 columns but 1 values were supplied\n", "1|0\n", false},
      {"error in a statement after a string", "INSERT INTO t VALUES('a\ngo\nb', 0)\n/\nINSERT INTO nope VALUES(1);\n",
       "", "SQL error near line 5: no such table: nope\n", "'a\ngo\nb'|0\n", false},
      {"cut inside a statement", "INSERT INTO t VALUES(1,0);\nINSERT INTO t\nVALUES(2,0)\n",
       "Incomplete SQL: INSERT INTO t\nVALUES(2,0)\n", "SQL error near line 2: incomplete input\n", "1|0\n", true},
      {"cut after a trigger's END", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\nUPDATE t SET b = 1;\nEND\n",
       "Incomplete SQL: CREATE TRIGGER tr AFTER INSERT ON t BEGIN\nUPDATE t SET b = 1;\nEND\n", "SQL error near line 1: incomplete input\n", "", true},
      {"cut inside a string", "INSERT INTO t VALUES(1,0)\ngo\nINSERT INTO t VALUES('x\ngo\n",
       "Incomplete SQL: INSERT INTO t VALUES('x\ngo\n", "SQL error near line 3: incomplete input\n", "1|0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compared r = runBoth(c.script);
    EXPECT_FALSE(r.ours.ok);
    // Both texts are looked for anywhere in the output, so other lines around them do no harm and
    // an empty expected text always matches.
    EXPECT_NE(r.ours.out.find(c.out), std::string::npos) << r.ours.out;
    EXPECT_NE(r.ours.err.find(c.err), std::string::npos) << r.ours.err;
    // Reads the file runBoth left behind, before the next script replaces it. quote() shows a text
    // with its quotes, and a table without rows prints nothing at all, hence the empty rows of the
    // trigger case.
    EXPECT_EQ(shelltest::shell({"nic", "-key", kKey, kOurs, "SELECT quote(a), b FROM t ORDER BY rowid"}).out,
              c.rows);
    // The stock command's result is pinned as well, so a newer one that treats cut input
    // differently is noticed here. It succeeds on two of the cut scripts and fails on the one cut
    // inside a string.
    EXPECT_EQ(r.stock.ok, c.stockOk) << r.stock.err;
  }
}
