// SQL literals for the dumps: each value written so that the engine reads
// it back as the same value, of the same type, byte for byte.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace kova::shell {

// Text between single quotes, inner quotes doubled. A text holding zero
// bytes is written as quoted pieces joined with char(0, ...), so that the
// pieces stay plain text for a code-page conversion of the whole dump.
void appendTextLiteral(std::string& out, const char* text, size_t length);

// X'...' with the engine's upper-case digits.
void appendBlobLiteral(std::string& out, const unsigned char* bytes, size_t length);

// Reals, checked against the parser of the connection that reloads them.
// Not for use by more than one thread at a time.
class RealLiterals {
 public:
  explicit RealLiterals(sqlite3* db) : db_(db) {}
  ~RealLiterals() { sqlite3_finalize(parse_); }
  RealLiterals(const RealLiterals&) = delete;
  RealLiterals& operator=(const RealLiterals&) = delete;

  // The text of the engine's quote() where the engine reads that back as
  // `value` (sign included), else 9.0e+999, -9.0e+999, -0.0, or an exact
  // product of an integer and powers of two. NaN, which the engine stores
  // as NULL, is NULL.
  void append(std::string& out, double value);

  sqlite3* db() const { return db_; }

 private:
  // Whether the engine reads `text` as exactly `value`.
  bool readsBack(const char* text, double value);

  sqlite3* db_;
  sqlite3_stmt* parse_ = nullptr;
};

}  // namespace kova::shell
