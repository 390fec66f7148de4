/*
 * Parses decimal and hexadecimal text into a 32-bit integer, prints integers back as text, and
 * tests bits of a wrapped value. parseInt walks the characters through digit, which picks the
 * decimal or hexadecimal reader by radix, and a failed check leaves through fail as an exception.
 * Parsing and printing are static and share no state; only isBite reads the wrapped field.
 */
#include "Util/Integer.h"

#include <cstdio>

#include "Exception/NumberFormatException.h"
#include "Util/ByteArray.h"

namespace {

const char kFile[] = "../source/Util/Integer";
// Each check in parseInt passes its own number, so failures with the same message are still thrown
// with different positions.
constexpr int kLineNull = 20;
constexpr int kLineRadixLow = 24;
constexpr int kLineRadixHigh = 29;
constexpr int kLineFirstDigit = 52;
constexpr int kLineLaterDigit = 62;
constexpr int kLineMultiplyOverflow = 66;
constexpr int kLineAddOverflow = 71;
constexpr int kLineEmpty = 77;
constexpr int kLineSignAlone = 85;

const char kForInputString[] = "For input string";

[[noreturn]] void fail(int line, const char* message) {
  throw NumberFormatException(kFile, line, QelString(message));
}

}  // namespace

Integer::Integer() : integer(0) {}

Integer::Integer(int integer) : integer(integer) {}

Integer::~Integer() {}

int Integer::parseInt(QelString s) { return parseInt(s, 10); }

int Integer::parseInt(QelString s, int radix) {
  if (s == static_cast<char*>(nullptr)) fail(kLineNull, "null");
  if (radix < 2) fail(kLineRadixLow, "radix less than Character.MIN_RADIX");
  if (radix > 32) fail(kLineRadixHigh, "s");
  const int max = s.length();
  if (max <= 0) fail(kLineEmpty, kForInputString);

  bool negative = false;
  int i = 0;
  int64_t limit = -2147483647LL;
  if (s.charAt(0) == '-') {
    negative = true;
    limit = -2147483648LL;
    i = 1;
  }
  // Division truncates toward zero: -2147483647 / 10 gives -214748364. "2147483648" passes this
  // bound with -214748364, becomes -2147483640, and then fails because that is below limit + 8 =
  // -2147483639.
  const int64_t multmin = limit / radix;
  // Accumulated as a negative number so that the most negative value fits.
  int64_t result = 0;
  if (i < max) {
    const int d = digit(static_cast<char>(s.charAt(i++)), radix);
    if (d < 0) fail(kLineFirstDigit, kForInputString);
    result = -d;
  }
  while (i < max) {
    const int d = digit(static_cast<char>(s.charAt(i++)), radix);
    if (d < 0) fail(kLineLaterDigit, kForInputString);
    if (result < multmin) fail(kLineMultiplyOverflow, kForInputString);
    result *= radix;
    if (result < limit + d) fail(kLineAddOverflow, kForInputString);
    result -= d;
  }
  if (negative) {
    // i exceeds 1 only once a digit followed the sign, so "-" alone fails.
    if (i > 1) return static_cast<int>(result);
    fail(kLineSignAlone, kForInputString);
  }
  return static_cast<int>(-result);
}

QelString Integer::toString(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", i);
  return QelString(text);
}

QelString Integer::toHexString(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(i));
  return QelString(text);
}

ByteArray* Integer::toByteArray(int) { return new ByteArray(); }

// A flag of 0 gives true for any value; 6 contains 2 but not 3, since 6 & 3 is 2.
bool Integer::isBite(int flag) { return (integer & flag) == flag; }

int Integer::digit(char z, int radix) {
  if (radix == 10) return decimal(z);
  if (radix == 16) return hexdecimal(z);
  return -1;
}

int Integer::decimal(char z) { return (z >= '0' && z <= '9') ? z - '0' : -1; }

int Integer::hexdecimal(char z) {
  if (z >= '0' && z <= '9') return z - '0';
  if (z >= 'A' && z <= 'F') return z - 'A' + 10;
  if (z >= 'a' && z <= 'f') return z - 'a' + 10;
  if (z >= 0x00 && z <= 0x0F) return z;
  return -1;
}
