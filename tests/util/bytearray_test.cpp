/*
 * Pins down how ByteArray stores bytes, copies them, compares them and converts them to and from
 * integers, strings and a hex dump. bytesOf() and contents() translate between arrays and plain
 * vectors, so most expectations can list whole byte sequences. Failing calls go through attempt(),
 * which catches the exception and hands back its message, file and line for comparison; printed
 * output goes through capture(). The integer tests belong together: reading depends on the order
 * of the two indexes, writing does not.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Util/ByteArray.h"
#include "foundation_check.h"

using foundation::attempt;
using foundation::capture;
using foundation::str;

namespace {

// Bytes are set one by one, value first and index second, so that zero bytes can stand anywhere in
// the array.
ByteArray bytesOf(std::vector<unsigned char> v) {
  ByteArray a(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) a.setByte(v[i], static_cast<int>(i));
  return a;
}

// Reads through getByte(), which gives 0 to 255, so bytes from 0x80 up compare without sign
// trouble.
std::vector<unsigned char> contents(const ByteArray& a) {
  std::vector<unsigned char> v;
  for (int i = 0; i < a.getLength(); ++i) v.push_back(a.getByte(i));
  return v;
}

TEST(ByteArray, ConstructionAndResize) {
  EXPECT_EQ(ByteArray().getLength(), 0);
  EXPECT_EQ(ByteArray(0).getLength(), 0);
  EXPECT_EQ(ByteArray(-3).getLength(), 0);
  // The cast selects the text constructor; null counts as empty text, like the empty literal
  // below.
  EXPECT_EQ(ByteArray(static_cast<const char*>(nullptr)).getLength(), 0);
  EXPECT_EQ(ByteArray("").getLength(), 0);
  ByteArray abc("abc");
  EXPECT_EQ(contents(abc), (std::vector<unsigned char>{0x61, 0x62, 0x63}));
  EXPECT_EQ(str(abc.getString()), "abc");

  ByteArray a = bytesOf({1, 2, 3});
  // Resizing does not keep the old bytes: 1, 2, 3 become four zeros. A negative length counts as
  // 0.
  a.setLength(4);
  EXPECT_EQ(contents(a), (std::vector<unsigned char>{0, 0, 0, 0}));
  a.setLength(-1);
  EXPECT_EQ(a.getLength(), 0);

  ByteArray ff = bytesOf({0xFF});
  // The index operator gives the signed value of a byte and getByte() the unsigned one, so 0xFF
  // reads as -1 here and as 255 there.
  EXPECT_EQ(ff[0], -1);
  EXPECT_EQ(ff.getByte(0), 255);
  EXPECT_EQ(ff.getArray(0)[0], static_cast<char>(0xFF));
}

TEST(ByteArray, CopiesOwnTheirBytes) {
  ByteArray a = bytesOf({1, 2, 3});
  ByteArray copy(a);
  copy.setByte(9, 0);
  EXPECT_EQ(a.getByte(0), 1);

  ByteArray b;
  b = a;
  EXPECT_TRUE(b.equals(&a));
  // Equal contents at different addresses: the assignment made a buffer of its own, so neither
  // array can free or change the other's.
  EXPECT_NE(b.getArray(0), a.getArray(0));
  ByteArray& same = a;
  // Assigning an array to itself must keep its bytes. Releasing the old buffer before copying
  // would lose them.
  a = same;
  a.setArray(&a);
  EXPECT_EQ(contents(a), (std::vector<unsigned char>{1, 2, 3}));
  ByteArray c(7);
  c.setArray(&a);
  EXPECT_EQ(contents(c), contents(a));
  c.setArray(nullptr);
  EXPECT_EQ(c.getLength(), 0);

  ByteArray d(5);
  // The numbers are source offset, target offset and count: two bytes from offset 1, y and z, land
  // at 3 and 4. A negative count copies nothing.
  d.setBytes("xyz", 1, 3, 2);
  EXPECT_EQ(contents(d), (std::vector<unsigned char>{0, 0, 0, 'y', 'z'}));
  d.setBytes("xyz", 0, 0, -4);
  EXPECT_EQ(d.getByte(0), 0);
}

TEST(ByteArray, Equality) {
  ByteArray ab = bytesOf({1, 2}), abc = bytesOf({1, 2, 3}), ab2 = bytesOf({1, 2}), ac = bytesOf({1, 3});
  EXPECT_TRUE(ab.equals(&ab2));
  EXPECT_TRUE(ab.equals(ab2));
  // A common prefix is not enough; the lengths must agree, whichever side is the longer.
  EXPECT_FALSE(ab.equals(&abc));
  EXPECT_FALSE(abc.equals(ab));
  EXPECT_FALSE(ab.equals(&ac));
  ByteArray e1, e2(0);
  EXPECT_TRUE(e1.equals(&e2));
  EXPECT_FALSE(e1.equals(nullptr));
}

TEST(ByteArray, GetIntegerInBothByteOrders) {
  // The range covers the bytes from the smaller index up to, but not including, the larger. With
  // begin below end the first byte is the lowest, otherwise the highest. For AA 01 02 BB, (1, 3)
  // covers 01 02 and gives 0x0201, and (3, 1) covers the same bytes and gives 0x0102.
  const struct {
    std::vector<unsigned char> bytes;
    int begin, end;
    int expected;
  } cases[] = {
      {{0x34, 0x12}, 0, 2, 0x1234},
      {{0x34, 0x12}, 2, 0, 0x3412},
      {{0x00, 0x00, 0x01, 0x02}, 4, 0, 258},
      {{0x00, 0x00, 0x01, 0x02}, 0, 4, 0x02010000},
      {{0x78, 0x56, 0x34, 0x12}, 0, 4, 0x12345678},
      {{0x00, 0x00, 0x00, 0x80}, 0, 4, INT_MIN},  // a high top byte does not overflow
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0, -1},
      {{0xAA, 0x01, 0x02, 0xBB}, 1, 3, 0x0201},
      {{0xAA, 0x01, 0x02, 0xBB}, 3, 1, 0x0102},
      // Only the four lowest-order bytes of a longer range count.
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0, 6, 0x04030201},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 6, 0, 0x03040506},
  };
  for (const auto& c : cases) {
    ByteArray a = bytesOf(c.bytes);
    EXPECT_EQ(a.getInteger(c.begin, c.end), c.expected) << c.begin << "," << c.end;
  }
  EXPECT_EQ(bytesOf({0x01, 0x02}).getInteger(), 0x0201);

  // Equal indexes mean an empty range, which is an error rather than 0; the message carries the
  // begin index.
  auto t = attempt([] { bytesOf({0x34, 0x12}).getInteger(1, 1); });
  EXPECT_EQ(t.line, 165);
  EXPECT_EQ(t.file, "../source/Util/ByteArray");
  EXPECT_EQ(t.message, "String index out of range: 1");
  // Without arguments the range is the whole array, so an empty array ends in the same error with
  // index 0.
  t = attempt([] { ByteArray().getInteger(); });
  EXPECT_EQ(t.line, 165);
  EXPECT_EQ(t.message, "String index out of range: 0");
}

TEST(ByteArray, SetIntegerIsAlwaysBigEndian) {
  // The order of the indexes does not matter here: the lowest byte goes to the highest position. A
  // short range keeps the low bytes, so 0x12345678 written to (1, 3) leaves 56 78 at positions 1
  // and 2.
  const struct {
    int value, begin, end, size;
    std::vector<unsigned char> expected;
  } cases[] = {
      {258, 0, 4, 4, {0x00, 0x00, 0x01, 0x02}},
      {258, 4, 0, 4, {0x00, 0x00, 0x01, 0x02}},
      {-1, 0, 2, 2, {0xFF, 0xFF}},
      {5, 2, 2, 2, {0x00, 0x00}},
      {0x12345678, 1, 3, 4, {0x00, 0x56, 0x78, 0x00}},
      {INT_MIN, 0, 4, 4, {0x80, 0x00, 0x00, 0x00}},
      // Past the fourth byte come the sign bytes.
      {-2, 0, 6, 6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {0x01020304, 6, 0, 6, {0x00, 0x00, 0x01, 0x02, 0x03, 0x04}},
      // Equal indexes write nothing, down to the bottom of the int range.
      {5, INT_MIN, INT_MIN, 2, {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    ByteArray a(c.size);
    a.setInteger(c.value, c.begin, c.end);
    EXPECT_EQ(contents(a), c.expected) << c.value << " " << c.begin << "," << c.end;
  }
  // Round trip only from the upper index down.
  for (int v : {0, 1, 258, -1, INT_MIN, INT_MAX, 0x7F80FF01}) {
    ByteArray a(4);
    a.setInteger(v, 4, 0);
    // Writing puts the highest byte first, and only the (4, 0) order reads it that way. Reading
    // 258 back with (0, 4) would give 0x02010000.
    EXPECT_EQ(a.getInteger(4, 0), v);
  }
}

TEST(ByteArray, GetStringRanges) {
  ByteArray a = bytesOf({0x61, 0x00, 0x62});
  // The text ends at the first zero byte inside the range, so the 0x62 behind it is not seen.
  EXPECT_EQ(str(a.getString(0, 3)), "a");
  EXPECT_EQ(str(a.getString(1, 3)), "");
  EXPECT_EQ(str(a.getString(2, 3)), "b");
  // Begin may equal the length; the result is empty but still has a buffer.
  EXPECT_EQ(str(a.getString(3, 3)), "");
  EXPECT_NE(a.getString(3, 3).c_str(), nullptr);
  EXPECT_EQ(str(ByteArray().getString()), "");
  // The tests run in a fixed order: begin below 0, end past the length, begin past end. So (-1, 9)
  // reports begin although end is wrong too. The last test reports end minus begin, as in 0 - 3 =
  // -3.
  const struct {
    int begin, end, line, index;
  } fails[] = {{-1, 2, 202, -1}, {0, 4, 205, 4}, {2, 1, 208, -1}, {-1, 9, 202, -1}, {3, 0, 208, -3},
             {1, INT_MIN, 208, INT_MAX}};  // the index wraps around in 32 bits
  for (const auto& f : fails) {
    auto t = attempt([&] { a.getString(f.begin, f.end); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.line, f.line);
    EXPECT_EQ(t.file, "../source/Util/ByteArray");
    EXPECT_EQ(t.message, "String index out of range: " + std::to_string(f.index));
  }
}

TEST(ByteArray, HexDumpToTheLog) {
  EXPECT_EQ(capture([] { bytesOf({0x00, 0x0A, 0xFF}).printf(); }), "\n0x00 0x0A 0xFF\n");
  EXPECT_EQ(capture([] { bytesOf({0x01, 0xAB}).printf(); }), "\n0x01 0xAB\n");
  // An empty array prints a single line break, without the closing one that follows the bytes
  // above.
  EXPECT_EQ(capture([] { ByteArray().printf(); }), "\n");
}

}  // namespace
