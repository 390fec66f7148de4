// A write cursor over a ByteArray of fixed length that it does not own.
// Writing never resizes the array: whoever makes it sizes it for everything
// that will be written.
#pragma once

#include "Util/ByteArray.h"
#include "Util/QelString.h"
#include "platform/export.h"

class KOVA_API DataOutputStream {
 public:
  DataOutputStream();
  explicit DataOutputStream(ByteArray* buf);
  virtual ~DataOutputStream();

  // The writes below throw StringIndexOutOfBoundsException, writing nothing,
  // when the bytes they store do not all fit inside the array.
  void writeByte(char byte);
  // Four bytes, little-endian.
  void writeInt(int v);
  // The bytes of the text, with no length before and no zero after them.
  void writeString(QelString string);
  void writeByteArray(ByteArray* byteArray);

  // Moves the cursor; nothing is checked until the next write.
  void incCount(int count);

 protected:
  ByteArray* buf;
  int index;

 private:
  void require(long long count) const;
};
