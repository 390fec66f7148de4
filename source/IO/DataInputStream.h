// A read cursor over a ByteArray that it does not own: the caller keeps the
// array alive for as long as the stream reads it.
#pragma once

#include <cstdint>

#include "Util/ByteArray.h"
#include "Util/QelString.h"
#include "platform/export.h"

class KOVA_API DataInputStream {
 public:
  DataInputStream();
  explicit DataInputStream(ByteArray* buf);
  virtual ~DataInputStream();

  // Replaces the array and starts it at position 0.
  void setArray(ByteArray* buf);
  ByteArray* getArray();

  // The reads below throw StringIndexOutOfBoundsException, consuming nothing,
  // when the bytes they take do not all lie inside the array.
  char readByte();
  // `len` bytes into `b`; `len` of 0 or less reads nothing.
  void readBytes(char* b, int len);
  // The next line without its LF or CR LF. A last line without a line end is
  // consumed and reads as the empty text, as does the end of the data.
  QelString readLine();
  // Four bytes, little-endian; the inverse of DataOutputStream::writeInt.
  int readInt();
  // Eight bytes: the sum of their two little-endian halves, modulo 2^32.
  int32_t readLong();
  // `len` bytes as text, ending at the first zero byte among them.
  QelString readString(int len);

  // Moves the cursor; nothing is checked until the next read.
  void incCount(int count);
  // At least one byte is left.
  bool isAvailable();
  // At least `count` bytes are left.
  bool isAvailable(int count);

 protected:
  ByteArray* buf;
  int index;

 private:
  int arrayLength() const;
  // Throws unless [index, index + count) lies inside the array.
  void require(long long count) const;
};
