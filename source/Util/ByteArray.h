// Owned byte buffer with an explicit signed 32-bit length. No spare capacity
// and no terminator: every resize releases the old buffer and zero-fills a new
// one, so contents never survive it. Byte access, setBytes and the integer
// packing check no bounds (callers keep positions inside [0, length));
// getString and getInteger throw StringIndexOutOfBoundsException for the
// ranges they reject. One thread at a time.
#pragma once

#include <cstdint>

#include "Util/QelString.h"
#include "platform/export.h"

class KOVA_API ByteArray {
 public:
  ByteArray();
  ByteArray(int length);         // `length` zero bytes; below 1: empty
  ByteArray(const char* text);   // the bytes of `text` without its terminator; null: empty
  ByteArray(const ByteArray& array);
  virtual ~ByteArray();

  int getLength() const;
  // Releases the buffer; 1 or more allocates that many zero bytes.
  void setLength(int length);

  unsigned char getByte(int index) const;
  void setByte(unsigned char x, int index);
  char operator[](int index) const;  // signed: 0x80-0xFF read negative
  // Address of byte `index`; valid until the next resize, assignment or
  // destruction.
  char* getArray(int index) const;
  // Becomes a copy of *array (null: empty); itself: unchanged.
  void setArray(ByteArray* array);
  // c[startSource + k] -> position startArray + k for k < len.
  void setBytes(const char* c, int startSource, int startArray, int len);
  ByteArray& operator=(const ByteArray& array);

  bool equals(ByteArray* array) const;  // null: false
  bool equals(ByteArray array) const;

  // Logs a line feed, the bytes as "0x%.02X" separated by blanks, a line feed.
  void printf() const;

  int getInteger() const;
  // beginIndex < endIndex: little-endian over [begin, end); beginIndex >
  // endIndex: big-endian over [end, begin). Equal indexes throw (line 165).
  // Only the four lowest-order bytes of a longer range count.
  int getInteger(int beginIndex, int endIndex) const;
  // Always big-endian over the range between the indexes (lowest-order byte
  // at the upper end); positions past the fourth receive the sign bytes.
  void setInteger(int integer, int beginIndex, int endIndex);

  QelString getString() const;
  // The bytes [beginIndex, endIndex) as text, ending at the first zero byte.
  // Throws (lines 202, 205, 208) for beginIndex < 0, endIndex > length,
  // beginIndex > endIndex, tested in that order.
  QelString getString(int beginIndex, int endIndex) const;

 private:
  unsigned char* byteArray;
  int32_t length;
};
