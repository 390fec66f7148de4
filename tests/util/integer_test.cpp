/*
 * Checks Integer: parsing text in a given radix, printing in decimal and hex, and testing bits.
 * Parsing is driven by a table in which each rejected text names the line value its exception must
 * carry, so a row shows which check refused it and not just that it failed. attempt() turns the
 * exception into plain data for that comparison. Separate tests cover strings without a buffer and
 * the way back from printed decimal to number.
 */
#include <gtest/gtest.h>

#include <climits>
#include <typeinfo>

#include "Exception/NumberFormatException.h"
#include "Util/ByteArray.h"
#include "Util/Integer.h"
#include "foundation_check.h"

using foundation::attempt;
using foundation::str;

namespace {

struct ParseCase {
  const char* text;
  int radix;
  int line;  // 0: parses to `value`
  int value;
};

// Gives the message that belongs to a throw position. Three positions have a text of their own;
// the remaining ones in the table share the last.
const char* messageOfLine(int line) {
  switch (line) {
    case 20: return "null";
    case 24: return "radix less than Character.MIN_RADIX";
    case 29: return "s";
    default: return "For input string";
  }
}

TEST(Integer, ParsesAndRejectsByTheRadixRules) {
  // 52 refuses the first character and 62 a later one. 66 and 71 are both overflow: 2147483648
  // passes 66, as 214748364 times ten still fits, and fails at 71 when the 8 is added, while
  // 99999999999 is already too large to be multiplied again and stops at 66.
  const ParseCase cases[] = {
      {"0", 10, 0, 0},
      {"-0", 10, 0, 0},
      {"007", 10, 0, 7},
      {"2147483647", 10, 0, INT_MAX},
      {"-2147483648", 10, 0, INT_MIN},
      {"2147483648", 10, 71, 0},
      {"99999999999", 10, 66, 0},
      {"-2147483649", 10, 71, 0},
      {"", 10, 77, 0},
      {"-", 10, 85, 0},
      {"+5", 10, 52, 0},
      {"12a", 10, 62, 0},
      {" 1", 10, 52, 0},
      {"1 ", 10, 62, 0},
      {"1-", 10, 62, 0},
      {"ff", 16, 0, 255},
      {"-FF", 16, 0, -255},
      {"aBcD", 16, 0, 0xABCD},
      {"7fffffff", 16, 0, INT_MAX},
      {"80000000", 16, 66, 0},
      {"-80000000", 16, 0, INT_MIN},
      {"-80000001", 16, 71, 0},
      {"0x10", 16, 62, 0},
      {"g", 16, 52, 0},
      {"\x01\x02", 16, 0, 18},  // control bytes 0x00-0x0F count as hex digits
      {"\x0f", 16, 0, 15},
      {"\x10", 16, 52, 0},
      {"\xb9", 16, 52, 0},  // bytes from 0x80 up are never digits
      {"101", 2, 52, 0},    // only radix 10 and 16 have digits
      {"-", 2, 85, 0},
      {"", 8, 77, 0},
      {"1", 32, 52, 0},
      {"1", 1, 24, 0},
      {"1", -16, 24, 0},
      {"1", 33, 29, 0},
      {"", 1, 24, 0},  // the radix is tested before the length
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "' radix " + std::to_string(c.radix));
    // No row expects this number, so a call that returned without giving a value would be noticed.
    int value = -12345;
    auto t = attempt([&] { value = Integer::parseInt(QelString(c.text), c.radix); });
    if (c.line == 0) {
      EXPECT_FALSE(t.thrown) << t.message << " line " << t.line;
      EXPECT_EQ(value, c.value);
    } else {
      ASSERT_TRUE(t.thrown);
      EXPECT_EQ(t.type, typeid(NumberFormatException).name());
      EXPECT_EQ(t.line, c.line);
      EXPECT_EQ(t.message, messageOfLine(c.line));
      EXPECT_EQ(t.file, "../source/Util/Integer");
    }
  }
}

TEST(Integer, OneArgumentFormIsDecimal) {
  EXPECT_EQ(Integer::parseInt(QelString("-123")), -123);
  EXPECT_EQ(attempt([] { Integer::parseInt(QelString("ff")); }).line, 52);
  EXPECT_EQ(attempt([] { Integer::parseInt(QelString("1f")); }).line, 62);
}

TEST(Integer, StringWithoutBufferIsNullOnlyWhenMadeInTheCall) {
  // The temporary becomes the parameter itself, without a copy, and so arrives with no buffer.
  // That is tested before the radix: 1 and 99 are out of range, yet still report null.
  for (int radix : {10, 16, 1, 99}) {
    auto t = attempt([&] { Integer::parseInt(QelString(), radix); });
    EXPECT_EQ(t.line, 20) << radix;
    EXPECT_EQ(t.message, "null");
  }
  // A copy of a default-made string has a buffer and is the empty text.
  QelString none;
  EXPECT_EQ(attempt([&] { Integer::parseInt(none, 10); }).line, 77);
  // The one-argument form reports the empty text even for a temporary.
  EXPECT_EQ(attempt([] { Integer::parseInt(QelString()); }).line, 77);
}

TEST(Integer, PrintsDecimalAndHex) {
  // Hex output shows the 32-bit pattern without a sign, so -5 becomes fffffffb. That does not
  // parse back in radix 16, where values above 7fffffff are refused; the way back is tested in
  // decimal only.
  const struct {
    int value;
    const char* dec;
    const char* hex;
  } cases[] = {
      {0, "0", "0"},     {-5, "-5", "fffffffb"},  {255, "255", "ff"},
      {-1, "-1", "ffffffff"}, {INT_MIN, "-2147483648", "80000000"}, {INT_MAX, "2147483647", "7fffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str(Integer::toString(c.value)), c.dec);
    EXPECT_EQ(str(Integer::toHexString(c.value)), c.hex);
    // What is printed in decimal parses back.
    EXPECT_EQ(Integer::parseInt(Integer::toString(c.value)), c.value);
  }
}

TEST(Integer, BitTestsAndEmptyByteArray) {
  const struct {
    int value, flag;
    bool set;
  } cases[] = {{6, 2, true}, {6, 3, false}, {6, 0, true}, {-1, INT_MIN, true}, {0, 1, false}};
  // All bits of the flag must be set: 6 & 3 is 2, not 3, so that row is false. A flag of 0 asks
  // for nothing and is true.
  for (const auto& c : cases) EXPECT_EQ(Integer(c.value).isBite(c.flag), c.set) << c.value << " " << c.flag;

  ByteArray* a = Integer::toByteArray(0x12345678);
  // Fatal, because the pointer is used next. The array belongs to the caller, who deletes it
  // below.
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getLength(), 0);
  delete a;
}

}  // namespace
