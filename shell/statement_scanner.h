// Where a statement ends, as the engine's completeness test (sqlite3_complete)
// sees it, followed across pieces of text fed one after another: each byte is
// looked at once, however long the statement grows. A copy is cheap: the
// reader asks a copy whether the text with a ";" after it would be complete.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova::shell {

class StatementScanner {
 public:
  // Back to an empty text.
  void reset();
  // Scans the next `length` bytes of the text. Pieces may split the text
  // anywhere, inside a token too.
  void feed(const char* text, size_t length);

  // The text fed since reset() would pass sqlite3_complete(): its last token
  // is a ";" that ends a statement (outside strings, quoted names, comments
  // and trigger bodies), followed by nothing but blanks and comments.
  bool complete() const;

 private:
  enum class Lex : uint8_t { kCode, kQuote, kBlockComment, kBlockStar, kLineComment, kSlash, kDash, kWord };
  enum class Token : uint8_t { kSemi, kOther, kExplain, kCreate, kTemp, kTrigger, kEnd };
  enum class State : uint8_t { kStart, kSemi, kNormal, kExplain, kCreate, kTrigger, kTriggerSemi, kTriggerEnd };

  void token(Token t);
  bool insideQuote() const;  // inside a string, a quoted name or a "/*" comment
  State settled() const;  // the state once a token still being read has ended
  Token wordToken() const;

  Lex lex_ = Lex::kCode;
  State state_ = State::kStart;
  char quote_ = 0;  // the closing character while in kQuote
  static constexpr size_t kWordMax = 9;  // "TEMPORARY", the longest word that counts
  char word_[kWordMax] = {};
  size_t wordLength_ = 0;  // above kWordMax: too long to be one of them
};

}  // namespace kova::shell
