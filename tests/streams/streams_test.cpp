/*
 * Pins down how the data streams read and write a ByteArray through a cursor: line ends, byte
 * order, texts, and what happens at the edges of the array. A test fills an array with bytes(),
 * puts a stream on its address and compares the result, often with the cursor that In and Out make
 * visible. The stream works on the caller's array, so the array is declared first and outlives it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Exception/StringIndexOutOfBoundsException.h"
#include "IO/DataInputStream.h"
#include "IO/DataOutputStream.h"

namespace {

ByteArray bytes(const std::string& s) {
  ByteArray a(static_cast<int>(s.size()));
  // The cast keeps bytes above 0x7F positive where char is signed: '\xFF' goes in as 255, not -1.
  for (size_t i = 0; i < s.size(); ++i) a.setByte(static_cast<unsigned char>(s[i]), static_cast<int>(i));
  return a;
}

std::string text(const QelString& q) { return q.c_str() ? std::string(q.c_str(), q.length()) : std::string(); }

std::string contents(ByteArray& a) {
  std::string s;
  for (int i = 0; i < a.getLength(); ++i) s += static_cast<char>(a.getByte(i));
  return s;
}

// Exposes the cursor.
struct In : DataInputStream {
  using DataInputStream::DataInputStream;
  int pos() const { return index; }
};
struct Out : DataOutputStream {
  using DataOutputStream::DataOutputStream;
  int pos() const { return index; }
};

}  // namespace

TEST(DataInputStream, ReadLineSplitsAtLfAndCrLf) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
    int endPos;  // cursor after the last line read
  } cases[] = {
      {"x\ny\r\nz", {"x", "y", ""}, 6},  // the z has no line end: consumed, reads empty
      {"x\n\ny\n", {"x", "", "y"}, 5},
      {"x\ry\n", {"x\ry"}, 4},           // a lone CR stays in the line
      {"a\r\r\nb\n", {"a\r\r", "b"}, 6},  // the byte after a CR is not a line end
      {"\r", {""}, 1},
      {std::string("x\0y\nq\n", 6), {"x", "q"}, 6},  // text ends at the zero byte
      {"", {"", ""}, 0},
  };
  // In "a\r\r\nb\n" the CR at 1 is followed by another CR, so both are text; the LF at 3 then ends
  // the line on its own and neither CR is dropped.
  for (const Case& c : cases) {
    ByteArray a = bytes(c.data);
    In in(&a);
    for (const std::string& want : c.lines) EXPECT_EQ(text(in.readLine()), want) << c.data;
    EXPECT_EQ(in.pos(), c.endPos) << c.data;
    EXPECT_FALSE(in.isAvailable()) << c.data;
    EXPECT_TRUE(in.isAvailable(0)) << c.data;
  }
  // A zero byte ends the text, not the line: the cursor stands after the LF.
  ByteArray a = bytes(std::string("x\0y\nq", 5));
  In in(&a);
  EXPECT_EQ(text(in.readLine()), "x");
  EXPECT_EQ(in.pos(), 4);
}

TEST(DataStreams, LittleEndianIntegers) {
  struct Case {
    std::string data;
    int value;
  } cases[] = {
      {std::string("\xFF\x00\x00\x00", 4), 255},
      {std::string("\x80\x01\x00\x00", 4), 384},
      {"\xFF\xFF\xFF\xFF", -1},
      {"\xFE\xFF\xFF\xFF", -2},
      {std::string("\x00\x00\x00\x80", 4), INT_MIN},
      {"\xFF\xFF\xFF\x7F", INT_MAX},
      {"\x78\x56\x34\x12", 0x12345678},
  };
  // One table serves both directions: 80 01 00 00 reads as 0x80 + 0x01 * 256 = 384, and writing
  // 384 must give the same four bytes.
  for (const Case& c : cases) {
    ByteArray in = bytes(c.data);
    EXPECT_EQ(DataInputStream(&in).readInt(), c.value) << c.value;
    ByteArray out(4);
    Out o(&out);
    o.writeInt(c.value);
    EXPECT_EQ(contents(out), c.data) << c.value;
    EXPECT_EQ(o.pos(), 4);
  }
  // readLong: eight bytes, the two little-endian halves added modulo 2^32.
  struct Long {
    std::string data;
    int32_t value;
  } longs[] = {
      {std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8), 3},
      {std::string("\xFF\xFF\xFF\xFF\x01\x00\x00\x00", 8), 0},
      {std::string("\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 8), -1},
  };
  // The second half is not a high word: 1 and 2 give 3, and FFFFFFFF plus 1 wraps to 0. The cursor
  // still passes all eight bytes.
  for (const Long& c : longs) {
    ByteArray in = bytes(c.data);
    In s(&in);
    EXPECT_EQ(s.readLong(), c.value);
    EXPECT_EQ(s.pos(), 8);
  }
}

TEST(DataInputStream, BytesTextsAndCursor) {
  ByteArray a = bytes(std::string("\xFFxy\0abc", 7));
  In in(&a);
  EXPECT_EQ(in.readByte(), -1);
  // Takes three bytes, x, y and the zero: the text stops at the zero, but the cursor goes from 1
  // to 4.
  EXPECT_EQ(text(in.readString(3)), "xy");
  EXPECT_EQ(in.pos(), 4);
  EXPECT_EQ(text(in.readString(0)), "");
  char b[3] = {0, 0, 0};
  in.readBytes(b, 0);
  EXPECT_EQ(in.pos(), 4);
  in.readBytes(b, 3);
  EXPECT_EQ(std::string(b, 3), "abc");
  in.incCount(-2);
  EXPECT_EQ(in.readByte(), 'b');

  ByteArray other = bytes("q\n");
  // Reading restarts at 0 in the new array; the old position, 6, is not carried over.
  in.setArray(&other);
  EXPECT_EQ(in.getArray(), &other);
  EXPECT_EQ(in.pos(), 0);
  EXPECT_EQ(text(in.readLine()), "q");
}

TEST(DataStreams, NothingOutsideTheArray) {
  // Each read needs more bytes than are left: it throws and consumes nothing.
  ByteArray a = bytes("abcd");
  struct Case {
    const char* what;
    int skip;
    void (*read)(DataInputStream&);
  } cases[] = {
      {"readByte at end", 4, [](DataInputStream& s) { s.readByte(); }},
      {"readInt with 3 left", 1, [](DataInputStream& s) { s.readInt(); }},
      {"readLong with 4 left", 0, [](DataInputStream& s) { s.readLong(); }},
      {"readBytes 5 of 4", 0, [](DataInputStream& s) { char b[8]; s.readBytes(b, 5); }},
      {"readString 2 of 1", 3, [](DataInputStream& s) { s.readString(2); }},
      {"readByte before start", -1, [](DataInputStream& s) { s.readByte(); }},
      {"readByte far out", 1 << 30, [](DataInputStream& s) { s.readByte(); }},
  };
  for (const Case& c : cases) {
    In in(&a);
    // incCount accepts these positions, even -1 and 1 << 30, without throwing; it is the read
    // after it that checks the bounds. A cursor still at c.skip shows that the failed read
    // consumed no part of its bytes.
    in.incCount(c.skip);
    EXPECT_THROW(c.read(in), StringIndexOutOfBoundsException) << c.what;
    EXPECT_EQ(in.pos(), c.skip) << c.what;
  }
  // readLine gives the end-of-data value past the end, and no stream without
  // an array reads anything.
  In past(&a);
  past.incCount(9);
  EXPECT_EQ(text(past.readLine()), "");
  In none;
  EXPECT_FALSE(none.isAvailable());
  EXPECT_EQ(text(none.readLine()), "");
  EXPECT_THROW(none.readByte(), StringIndexOutOfBoundsException);

  // Writes that do not fit throw and leave the array as it was.
  ByteArray out = bytes("....");
  Out o(&out);
  o.writeString(QelString("ab"));
  EXPECT_EQ(o.pos(), 2);
  // Two bytes are left, and the next three writes need four, three and three. None may store the
  // part that would fit: the array must still hold "ab.." with the cursor at 2.
  EXPECT_THROW(o.writeInt(7), StringIndexOutOfBoundsException);
  EXPECT_THROW(o.writeString(QelString("xyz")), StringIndexOutOfBoundsException);
  ByteArray three = bytes("123");
  EXPECT_THROW(o.writeByteArray(&three), StringIndexOutOfBoundsException);
  EXPECT_EQ(contents(out), "ab..");
  EXPECT_EQ(o.pos(), 2);
  o.incCount(2);
  EXPECT_THROW(o.writeByte('z'), StringIndexOutOfBoundsException);
  Out unset;
  EXPECT_THROW(unset.writeByte('z'), StringIndexOutOfBoundsException);
}

TEST(DataOutputStream, WritesBytesTextsAndArrays) {
  ByteArray out(8);
  Out o(&out);
  o.writeByte('\xAB');
  // Adds just the three characters, with no length or terminator, so the cursor goes from 1 to 4.
  o.writeString(QelString("xyz"));
  EXPECT_EQ(o.pos(), 4);
  ByteArray empty;
  o.writeByteArray(&empty);
  EXPECT_EQ(o.pos(), 4);
  ByteArray two = bytes(std::string("\0\x01", 2));
  o.writeByteArray(&two);
  // Skips byte 6, which keeps the zero the new array started with; the '!' then lands in byte 7,
  // the last one.
  o.incCount(1);
  o.writeByte('!');
  EXPECT_EQ(contents(out), std::string("\xABxyz\0\x01\0!", 8));
}
