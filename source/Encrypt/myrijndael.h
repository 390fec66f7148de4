// A text-keyed AES whose output has exactly the length of its input: whole
// 16-byte blocks are AES-ECB, a tail of 1 to 15 bytes is XORed with the last
// cipher block of the call (AES of a zero block when there is none). The log
// file and the language file depend on this exact stream.
//
// encode and decode build the key schedule themselves on every call, so one
// object serves both directions in any order, but one thread at a time.
#pragma once

#include "Encrypt/rijndael.h"
#include "platform/export.h"

class QelString;
class ByteArray;

class KOVA_API MyRijndael : public Rijndael {
 public:
  // A zeroed 16-byte key; meant to be assigned later.
  MyRijndael();
  // The first 16, 24 or 32 bytes of `k` (by `keyLength`), right-padded with
  // '0'. Any other `keyLength` leaves the key zeroed and makes encode and
  // decode leave the data unchanged.
  MyRijndael(QelString k, Rijndael::KeyLength keyLength);
  MyRijndael(ByteArray k, Rijndael::KeyLength keyLength);
  ~MyRijndael();

  // In place over block[startIndex, startIndex + count); count <= 0 or a null
  // block does nothing. When the cipher cannot be set up the bytes stay as they are.
  void encode(char* block, int startIndex, int count);
  void decode(char* block, int startIndex, int count);

  // 16, 24 or 32; -3 for a value outside KeyLength.
  int getKeyLen(Rijndael::KeyLength keyLength);

 private:
  void prepareKey(const char* text, int length, Rijndael::KeyLength len);
  // Makes sure the base holds the forward schedule of `key`; false when the
  // key length is not one of the three.
  bool forwardSchedule();

  Rijndael::KeyLength keyLength;
  unsigned char key[32];
};
