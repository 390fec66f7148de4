/*
 * Writes bytes, little-endian integers, texts and whole arrays into a borrowed ByteArray at one
 * shared cursor. Each multi-byte write checks its full size first and then goes through writeByte,
 * which stores one byte and advances the cursor.
 */
#include "IO/DataOutputStream.h"

#include <cstdint>

#include "Exception/StringIndexOutOfBoundsException.h"

namespace {
const char kUnit[] = "../source/IO/DataOutputStream";
}

DataOutputStream::DataOutputStream() : buf(nullptr), index(0) {}

DataOutputStream::DataOutputStream(ByteArray* b) : buf(b), index(0) {}

DataOutputStream::~DataOutputStream() {}

void DataOutputStream::require(long long count) const {
  long long end = static_cast<long long>(index) + count;
  if (index < 0) throw StringIndexOutOfBoundsException(kUnit, __LINE__, index);
  if (end > (buf ? buf->getLength() : 0))
    throw StringIndexOutOfBoundsException(kUnit, __LINE__, static_cast<int>(end));
}

void DataOutputStream::writeByte(char byte) {
  require(1);
  buf->setByte(static_cast<unsigned char>(byte), index);
  incCount(1);
}

void DataOutputStream::writeInt(int v) {
  // writeByte checks again for itself, but only this check keeps a value that does not fit from
  // being stored in part.
  require(4);
  uint32_t u = static_cast<uint32_t>(v);
  // Lowest byte first: 513 is stored as 1, 2, 0, 0.
  for (int k = 0; k < 4; ++k) writeByte(static_cast<char>((u >> (8 * k)) & 0xFF));
}

void DataOutputStream::writeString(QelString string) {
  int n = string.length();
  if (n <= 0) return;
  require(n);
  const char* s = string.c_str();
  for (int i = 0; i < n; ++i) writeByte(s[i]);
}

void DataOutputStream::writeByteArray(ByteArray* byteArray) {
  if (!byteArray) return;
  int n = byteArray->getLength();
  if (n <= 0) return;
  require(n);
  for (int i = 0; i < n; ++i) writeByte(static_cast<char>(byteArray->getByte(i)));
}

void DataOutputStream::incCount(int count) {
  // Added in 64 bits and clamped to the int range, so a large move cannot wrap back into the
  // array.
  long long moved = static_cast<long long>(index) + count;
  index = moved > INT32_MAX ? INT32_MAX : moved < INT32_MIN ? INT32_MIN : static_cast<int>(moved);
}
