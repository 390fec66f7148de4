#include "shell/sql_literal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kova::shell {

namespace {

// The engine refuses expressions deeper than 1000 and functions of more
// than 127 arguments: a chain of || grows one level per term.
constexpr size_t kFlatTerms = 32;
constexpr size_t kZerosPerChar = 64;

void appendQuotedPiece(std::string& out, const char* z, size_t n) {
  out += '\'';
  for (const char* end = z + n; z < end;) {
    const char* q = static_cast<const char*>(memchr(z, '\'', static_cast<size_t>(end - z)));
    if (!q) {
      out.append(z, static_cast<size_t>(end - z));
      break;
    }
    out.append(z, static_cast<size_t>(q - z) + 1);
    out += '\'';
    z = q + 1;
  }
  out += '\'';
}

// Up to kFlatTerms terms in one chain; more are grouped in parentheses, so
// the depth grows with the logarithm of the count.
void join(std::string& out, const std::vector<std::string>& terms, size_t lo, size_t hi) {
  size_t n = hi - lo;
  if (n <= kFlatTerms) {
    for (size_t i = lo; i < hi; ++i) {
      if (i > lo) out += "||";
      out += terms[i];
    }
    return;
  }
  size_t group = (n + kFlatTerms - 1) / kFlatTerms;
  for (size_t i = lo; i < hi; i += group) {
    if (i > lo) out += "||";
    out += '(';
    join(out, terms, i, std::min(hi, i + group));
    out += ')';
  }
}

}  // namespace

void appendTextLiteral(std::string& out, const char* text, size_t length) {
  if (!text) length = 0;
  if (length == 0 || !memchr(text, 0, length)) {
    appendQuotedPiece(out, text ? text : "", length);
    return;
  }
  std::vector<std::string> terms;
  const char* end = text + length;
  for (const char* p = text; p < end;) {
    std::string term;
    if (*p) {
      const char* zero = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
      if (!zero) zero = end;
      appendQuotedPiece(term, p, static_cast<size_t>(zero - p));
      p = zero;
    } else {
      term = "char(0";
      ++p;
      for (size_t k = 1; p < end && !*p && k < kZerosPerChar; ++k, ++p) term += ",0";
      term += ')';
    }
    terms.push_back(std::move(term));
  }
  join(out, terms, 0, terms.size());
}

void appendBlobLiteral(std::string& out, const unsigned char* bytes, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "X'";
  for (size_t k = 0; k < length; ++k) {
    out += kHex[bytes[k] >> 4];
    out += kHex[bytes[k] & 15];
  }
  out += '\'';
}

void RealLiterals::append(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NULL";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "9.0e+999" : "-9.0e+999";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The texts of the engine's quote(): 15 significant digits, else 20; each
  // only where the engine's parser gives the value back, which it does not
  // for some of the smallest magnitudes.
  char text[40];
  for (const char* format : {"%!.15g", "%!.20e"}) {
    sqlite3_snprintf(sizeof text, text, format, value);
    if (readsBack(text, value)) {
      out += text;
      return;
    }
  }
  // value = mantissa * 2^exponent: an integer below 2^53 and products or
  // quotients by powers of two, each of which the engine computes exactly.
  int exponent = 0;
  double fraction = std::frexp(std::fabs(value), &exponent);
  auto mantissa = static_cast<long long>(std::ldexp(fraction, 53));
  exponent -= 53;
  while (!(mantissa & 1)) {
    mantissa >>= 1;
    ++exponent;
  }
  out += value < 0 ? "(-" : "(";
  out += std::to_string(mantissa);
  out += ".0";
  while (exponent != 0) {
    int step = std::min(std::abs(exponent), 62);
    out += exponent < 0 ? '/' : '*';
    out += std::to_string(1LL << step);
    exponent += exponent < 0 ? step : -step;
  }
  out += ')';
}

bool RealLiterals::readsBack(const char* text, double value) {
  if (!parse_ && sqlite3_prepare_v2(db_, "SELECT CAST(?1 AS REAL)", -1, &parse_, nullptr) != SQLITE_OK) return false;
  bool same = false;
  if (sqlite3_bind_text(parse_, 1, text, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(parse_) == SQLITE_ROW) {
    double back = sqlite3_column_double(parse_, 0);
    same = memcmp(&back, &value, sizeof value) == 0;
  }
  sqlite3_reset(parse_);
  sqlite3_clear_bindings(parse_);
  return same;
}

}  // namespace kova::shell
