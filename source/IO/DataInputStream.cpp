/*
 * Reads bytes, little-endian integers, text and lines from a borrowed ByteArray through one shared
 * cursor, index. Reads of a known positive size call require before they touch the array or the
 * cursor, so a failed read leaves the position unchanged. readLine has no known size and tests the
 * end itself.
 */
#include "IO/DataInputStream.h"

#include <cstdint>
#include <cstring>

#include "Exception/StringIndexOutOfBoundsException.h"

namespace {
const char kUnit[] = "../source/IO/DataInputStream";
}

DataInputStream::DataInputStream() : buf(nullptr), index(0) {}

DataInputStream::DataInputStream(ByteArray* b) : buf(b), index(0) {}

DataInputStream::~DataInputStream() {}

void DataInputStream::setArray(ByteArray* b) {
  buf = b;
  index = 0;
}

ByteArray* DataInputStream::getArray() { return buf; }

int DataInputStream::arrayLength() const { return buf ? buf->getLength() : 0; }

// The sum is formed in 64 bits, so a cursor near INT32_MAX cannot wrap. A missing array counts as
// length 0. The exception carries the negative cursor or else the end wanted: 4 bytes at index 8
// of a 10-byte array report 12.
void DataInputStream::require(long long count) const {
  long long end = static_cast<long long>(index) + count;
  if (index < 0) throw StringIndexOutOfBoundsException(kUnit, __LINE__, index);
  if (end > arrayLength()) throw StringIndexOutOfBoundsException(kUnit, __LINE__, static_cast<int>(end));
}

char DataInputStream::readByte() {
  require(1);
  return static_cast<char>(buf->getByte(index++));
}

void DataInputStream::readBytes(char* b, int len) {
  if (len <= 0) return;
  require(len);
  std::memcpy(b, buf->getArray(index), static_cast<size_t>(len));
  index += len;
}

QelString DataInputStream::readLine() {
  int length = arrayLength();
  if (index < 0) require(0);  // throws
  int start = index;
  if (start >= length) return QelString("");  // the end of the data
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buf->getArray(0));
  // stop stays at start unless a line end is found, which is why an unfinished last line reads as
  // empty.
  int stop = start;
  while (index < length) {
    unsigned char b = p[index++];
    if (b == '\r') {
      if (index >= length) break;  // a CR at the very end: no line end
      // The byte after a CR is consumed with it and never ends the line itself.
      if (p[index++] == '\n') {
        // For "ab" CR LF read from 0, index is now 4, so stop is 2 and both end bytes are left
        // out.
        stop = index - 2;
        break;
      }
    } else if (b == '\n') {
      stop = index - 1;
      break;
    }
  }
  return buf->getString(start, stop);
}

int DataInputStream::readInt() {
  require(4);
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<unsigned>(buf->getByte(index++)) << (8 * k);
  return static_cast<int>(v);
}

int32_t DataInputStream::readLong() {
  // All eight bytes are checked first; otherwise the second readInt could throw after the first
  // had moved the cursor.
  require(8);
  uint32_t low = static_cast<uint32_t>(readInt());
  uint32_t high = static_cast<uint32_t>(readInt());
  // The high half is added, not shifted: halves 1 and 2 give 3.
  return static_cast<int32_t>(low + high);
}

QelString DataInputStream::readString(int len) {
  if (len <= 0) return QelString("");
  require(len);
  int start = index;
  index += len;
  return buf->getString(start, start + len);
}

void DataInputStream::incCount(int count) {
  long long moved = static_cast<long long>(index) + count;
  // Saturate rather than overflow; a cursor that far out fails its next read.
  index = moved > INT32_MAX ? INT32_MAX : moved < INT32_MIN ? INT32_MIN : static_cast<int>(moved);
}

bool DataInputStream::isAvailable() { return index >= 0 && index < arrayLength(); }

bool DataInputStream::isAvailable(int count) {
  return index >= 0 && static_cast<long long>(index) + count <= arrayLength();
}
