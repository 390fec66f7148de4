#include "Encrypt/myrijndael.h"

#include <cstring>

#include "Util/ByteArray.h"
#include "Util/QelString.h"

MyRijndael::MyRijndael() : keyLength(Key16Bytes), key{} {}

MyRijndael::MyRijndael(QelString k, Rijndael::KeyLength len) : keyLength(len), key{} {
  prepareKey(k.c_str(), k.length(), len);
}

MyRijndael::MyRijndael(ByteArray k, Rijndael::KeyLength len) : keyLength(len), key{} {
  prepareKey(k.getLength() > 0 ? k.getArray(0) : nullptr, k.getLength(), len);
}

MyRijndael::~MyRijndael() {}

void MyRijndael::prepareKey(const char* text, int length, Rijndael::KeyLength len) {
  keyLength = len;
  const int n = getKeyLen(len);
  if (n < 0) return;  // stays zeroed; encode/decode refuse it
  std::memset(key, '0', static_cast<size_t>(n));
  if (text && length > 0) std::memcpy(key, text, static_cast<size_t>(length < n ? length : n));
}

int MyRijndael::getKeyLen(Rijndael::KeyLength len) {
  switch (len) {
    case Key16Bytes: return 16;
    case Key24Bytes: return 24;
    case Key32Bytes: return 32;
  }
  return RE_UNSUPPORTED_KEY_LENGTH;
}

void MyRijndael::encode(char* block, int startIndex, int count) {
  if (!block || count <= 0) return;
  if (init(CBC, Encrypt, key, keyLength, nullptr) != 0) return;
  unsigned char* p = reinterpret_cast<unsigned char*>(block) + startIndex;
  unsigned char feedback[16] = {};
  encrypt(feedback, feedback);
  int left = count;
  for (; left >= 16; left -= 16, p += 16) {
    encrypt(p, p);
    std::memcpy(feedback, p, 16);
  }
  for (int i = 0; i < left; ++i) p[i] ^= feedback[i];
}

void MyRijndael::decode(char* block, int startIndex, int count) {
  if (!block || count <= 0) return;
  if (init(CBC, Encrypt, key, keyLength, nullptr) != 0) return;
  unsigned char* p = reinterpret_cast<unsigned char*>(block) + startIndex;
  unsigned char feedback[16] = {};
  encrypt(feedback, feedback);
  // One expansion serves both: the forward schedule made the feedback block,
  // its conversion decrypts the blocks.
  keyEncToDec();
  m_direction = Decrypt;
  int left = count;
  for (; left >= 16; left -= 16, p += 16) {
    std::memcpy(feedback, p, 16);
    decrypt(p, p);
  }
  for (int i = 0; i < left; ++i) p[i] ^= feedback[i];
}
