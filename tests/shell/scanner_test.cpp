// The reader's statement scanner against the engine's completeness test:
// fed in pieces, it must agree with sqlite3_complete() of the text so far.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "shell/statement_scanner.h"

using kova::shell::StatementScanner;

namespace {

// Feeds `text` in the pieces `cuts` makes and compares after each piece.
void expectAgreement(const std::string& text, const std::vector<size_t>& cuts) {
  StatementScanner scanner;
  size_t at = 0;
  for (size_t cut : cuts) {
    scanner.feed(text.data() + at, cut - at);
    at = cut;
    const std::string gathered = text.substr(0, at);
    ASSERT_EQ(scanner.complete(), sqlite3_complete(gathered.c_str()) == 1) << "[" << gathered << "]";
    // What the reader asks at a go line: the text with a ";" right after it.
    StatementScanner withSemicolon = scanner;
    withSemicolon.feed(";", 1);
    ASSERT_EQ(withSemicolon.complete(), sqlite3_complete((gathered + ";").c_str()) == 1) << "[" << gathered << "]";
  }
}

// Cuts after every line, as the reader feeds a script, and at the end.
std::vector<size_t> lineCuts(const std::string& text) {
  std::vector<size_t> cuts;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') cuts.push_back(i + 1);
  if (cuts.empty() || cuts.back() != text.size()) cuts.push_back(text.size());
  return cuts;
}

}  // namespace

TEST(StatementScanner, AgreesWithTheEngineOnTrickyTexts) {
  const char* const texts[] = {
      "", "  \n", ";", "SELECT 1;", "SELECT 1", "SELECT 1; -- note", "SELECT 1; /* c */", "SELECT 1; /* c",
      "SELECT 1; --", "SELECT 1;\n-- a\n/* b */\n", "SELECT 1; SELECT", "SELECT 'a;b'", "SELECT 'a;b';",
      "SELECT 'it''s;';", "SELECT \"a;\";", "SELECT `a;`;", "SELECT [a;];", "SELECT [a;", "SELECT 'x\ngo\ny';",
      "SELECT 1 /* ; */", "SELECT 1 -- ;\n", "SELECT 1 -- ;\n;", "SELECT 8\n/\n2;", "SELECT 1;/", "SELECT 1;-",
      "SELECT 1 /*/ ;", "SELECT 1 /**/;", "SELECT 1 /*** ;**/;", "SELECT 1 --;", "x'00';",
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1;",
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END", "create trigger x; end -- c\n;",
      "create trigger x; end /*c*/;", "create trigger x; x end;", "create trigger x; ; end;", "create trigger x; end x;",
      "CREATE TEMP TRIGGER x; END;", "CREATE TEMPORARY TRIGGER x;", "CREATE TEMP TEMPORARY TRIGGER x;",
      "CREATE\nTEMP\nTRIGGER x;\nEND;", "create/**/trigger x;", "create--c\ntrigger x;", "EXPLAIN CREATE TRIGGER x;",
      "EXPLAIN QUERY PLAN CREATE TRIGGER x;", "explain explain create trigger x;", "explain temp create trigger x;",
      "explain ( create trigger x;", "create explain trigger x;", "create x trigger x;", "x; create trigger x;",
      "create$ trigger x;", "create1 trigger x;", "create_ trigger x;", "create trigger_ x;", "9end;",
      "create trigger x; 9end;", "create trigger x; end9;", "create trigger x;\xc3\xa9nd;",
      "create\vtrigger x;", "create\ftrigger x;", "create\rtrigger x;", "create\x01trigger x;",
      "CREATE TRIGGER t BEGIN SELECT CASE WHEN 1 THEN 2 END; END;", "CREATE TRIGGER t BEGIN SELECT 'END;'; END;",
      "CREATE VIEW v AS SELECT 1; CREATE TRIGGER t BEGIN", "END;", "TRIGGER;", "TEMPORARYX TRIGGER;",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::string text = t;
    expectAgreement(text, lineCuts(text));
    std::vector<size_t> everyByte;
    for (size_t i = 1; i <= text.size(); ++i) everyByte.push_back(i);
    expectAgreement(text, everyByte);
  }
}

// Generated texts of the tokens that matter to the test, with blanks and
// comments between them, fed in random pieces.
TEST(StatementScanner, AgreesWithTheEngineOnGeneratedTexts) {
  const char* const tokens[] = {
      "CREATE", "create", "TEMP", "Temporary", "TRIGGER", "trigger", "END", "End", "EXPLAIN", "explain", ";", ";",
      "'a;b'", "\"q\"", "`b`", "[c;]", "'it''s'", "x", "9", "(", ")", "/", "-", "*", "BEGIN", "endx", "_end",
      "go", "\xc3\xa9", "$x", "'open", "/* open", "[open", "\"open", "\x01", "\x98"};
  const char* const separators[] = {" ", "", "\n", "\t", "/* c */", "-- c\n", "\r\n", "\f", "\v", "  "};
  std::mt19937 random(20240611);
  for (int n = 0; n < 50000; ++n) {
    std::string text;
    for (int k = static_cast<int>(random() % 12); k > 0; --k) {
      text += tokens[random() % (sizeof tokens / sizeof *tokens)];
      text += separators[random() % (sizeof separators / sizeof *separators)];
    }
    std::vector<size_t> cuts;
    for (size_t at = 0; at < text.size();) {
      at += 1 + random() % (text.size() - at);
      cuts.push_back(at);
    }
    SCOPED_TRACE(text);
    expectAgreement(text, cuts);
    if (HasFatalFailure()) return;
  }
}
