#include "shell/statement_scanner.h"

#include <cstring>

namespace kova::shell {

namespace {

// The completeness test's own classes: \v is no blank to it, and every byte
// from 0x80 on belongs to a word.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

// The bytes that can begin a ";", a quote or a comment.
bool opensSomething(unsigned char c) {
  switch (c) {
    case ';':
    case '\'':
    case '"':
    case '`':
    case '[':
    case '/':
    case '-':
      return true;
    default:
      return false;
  }
}

// Moves `i` past the next `c` in z[i, length); false (i at the end) without one.
bool passTo(unsigned char c, const unsigned char* z, size_t& i, size_t length) {
  const void* found = memchr(z + i, c, length - i);
  if (!found) {
    i = length;
    return false;
  }
  i = static_cast<size_t>(static_cast<const unsigned char*>(found) - z) + 1;
  return true;
}

bool sameWord(const char* word, size_t length, const char* upper) {
  if (strlen(upper) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

void StatementScanner::reset() { *this = StatementScanner(); }

StatementScanner::Token StatementScanner::wordToken() const {
  if (wordLength_ > kWordMax) return Token::kOther;
  if (sameWord(word_, wordLength_, "EXPLAIN")) return Token::kExplain;
  if (sameWord(word_, wordLength_, "CREATE")) return Token::kCreate;
  if (sameWord(word_, wordLength_, "TEMP") || sameWord(word_, wordLength_, "TEMPORARY")) return Token::kTemp;
  if (sameWord(word_, wordLength_, "TRIGGER")) return Token::kTrigger;
  if (sameWord(word_, wordLength_, "END")) return Token::kEnd;
  return Token::kOther;
}

// One token that is neither blank nor comment.
void StatementScanner::token(Token t) {
  if (t == Token::kSemi && state_ != State::kTrigger && state_ != State::kTriggerSemi) {
    state_ = State::kSemi;
    return;
  }
  switch (state_) {
    case State::kStart:
    case State::kSemi:
      state_ = t == Token::kExplain ? State::kExplain : t == Token::kCreate ? State::kCreate : State::kNormal;
      break;
    case State::kNormal:
      break;
    case State::kExplain:
      // EXPLAIN QUERY PLAN CREATE TRIGGER: other tokens keep it, keywords end it.
      if (t == Token::kCreate)
        state_ = State::kCreate;
      else if (t != Token::kOther)
        state_ = State::kNormal;
      break;
    case State::kCreate:
      if (t == Token::kTrigger)
        state_ = State::kTrigger;
      else if (t != Token::kTemp)
        state_ = State::kNormal;
      break;
    case State::kTrigger:
      if (t == Token::kSemi) state_ = State::kTriggerSemi;
      break;
    case State::kTriggerSemi:
      if (t == Token::kEnd)
        state_ = State::kTriggerEnd;
      else if (t != Token::kSemi)
        state_ = State::kTrigger;
      break;
    case State::kTriggerEnd:
      state_ = State::kTrigger;  // "END" not followed by ";"
      break;
  }
}

void StatementScanner::feed(const char* text, size_t length) {
  const unsigned char* z = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    switch (lex_) {
      case Lex::kQuote:
        if (passTo(static_cast<unsigned char>(quote_), z, i, length)) lex_ = Lex::kCode;
        continue;
      case Lex::kBlockComment:
        if (passTo('*', z, i, length)) lex_ = Lex::kBlockStar;
        continue;
      case Lex::kBlockStar:
        if (z[i] == '/')
          lex_ = Lex::kCode;
        else if (z[i] != '*')
          lex_ = Lex::kBlockComment;
        ++i;
        continue;
      case Lex::kLineComment:
        if (passTo('\n', z, i, length)) lex_ = Lex::kCode;
        continue;
      case Lex::kSlash:
        lex_ = Lex::kCode;
        if (z[i] == '*') {
          lex_ = Lex::kBlockComment;
          ++i;
          continue;
        }
        token(Token::kOther);
        continue;  // c is looked at again as code
      case Lex::kDash:
        lex_ = Lex::kCode;
        if (z[i] == '-') {
          lex_ = Lex::kLineComment;
          ++i;
          continue;
        }
        token(Token::kOther);
        continue;
      case Lex::kWord:
        if (isWordByte(z[i])) {
          if (wordLength_ < kWordMax) word_[wordLength_] = static_cast<char>(z[i]);
          if (wordLength_ <= kWordMax) ++wordLength_;
          ++i;
          continue;
        }
        lex_ = Lex::kCode;
        token(wordToken());
        continue;
      case Lex::kCode:
        break;
    }
    if (state_ == State::kNormal || state_ == State::kTrigger) {
      // Here only a ";" changes the state: pass over the bytes that cannot
      // begin one, a quote or a comment.
      while (i < length && !opensSomething(z[i])) ++i;
      if (i == length) break;
    }
    // Code: one byte starts the next token.
    const unsigned char c = z[i];
    ++i;
    if (isBlank(c)) continue;
    switch (c) {
      case ';':
        token(Token::kSemi);
        break;
      case '\'':
      case '"':
      case '`':
        token(Token::kOther);
        lex_ = Lex::kQuote;
        quote_ = static_cast<char>(c);
        break;
      case '[':
        token(Token::kOther);
        lex_ = Lex::kQuote;
        quote_ = ']';
        break;
      case '/':
        lex_ = Lex::kSlash;
        break;
      case '-':
        lex_ = Lex::kDash;
        break;
      default:
        if (isWordByte(c)) {
          lex_ = Lex::kWord;
          word_[0] = static_cast<char>(c);
          wordLength_ = 1;
        } else {
          token(Token::kOther);
        }
    }
  }
}

StatementScanner::State StatementScanner::settled() const {
  if (lex_ != Lex::kWord && lex_ != Lex::kSlash && lex_ != Lex::kDash) return state_;
  StatementScanner ended = *this;
  ended.lex_ = Lex::kCode;
  ended.token(lex_ == Lex::kWord ? wordToken() : Token::kOther);
  return ended.state_;
}

bool StatementScanner::complete() const { return !insideQuote() && settled() == State::kSemi; }

bool StatementScanner::insideQuote() const {
  return lex_ == Lex::kQuote || lex_ == Lex::kBlockComment || lex_ == Lex::kBlockStar;
}

}  // namespace kova::shell
