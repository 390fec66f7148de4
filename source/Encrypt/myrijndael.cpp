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

bool MyRijndael::forwardSchedule() {
  // The forward schedule starts with the key itself and the rest follows from
  // it, so a valid Encrypt schedule that starts with our key is ours: the
  // logger then skips one key expansion per record. The skip is taken only
  // where init(CBC, Encrypt, key, no IV) would leave nothing different, so a
  // mode or IV a host set through init does not outlive the call.
  static const unsigned char kZeroIv[16] = {};
  const int n = getKeyLen(keyLength);
  if (n > 0 && m_state == Valid && m_mode == CBC && m_direction == Encrypt &&
      std::memcmp(m_initVector, kZeroIv, sizeof kZeroIv) == 0 &&
      m_uRounds == static_cast<uint32_t>(n / 4 + 6) && std::memcmp(m_expandedKey, key, static_cast<size_t>(n)) == 0)
    return true;
  return init(CBC, Encrypt, key, keyLength, nullptr) == 0;
}

void MyRijndael::encode(char* block, int startIndex, int count) {
  if (!block || count <= 0) return;
  if (!forwardSchedule()) return;  // bad key length: leave the data alone
  unsigned char* p = reinterpret_cast<unsigned char*>(block) + startIndex;
  // The tail's feedback is the last cipher block, or AES of a zero block
  // when the range holds no whole block.
  unsigned char feedback[16] = {};
  if (count < 16) encrypt(feedback, feedback);
  int left = count;
  for (; left >= 16; left -= 16, p += 16) encrypt(p, p);
  if (left && count >= 16) std::memcpy(feedback, p - 16, 16);
  for (int i = 0; i < left; ++i) p[i] ^= feedback[i];
}

void MyRijndael::decode(char* block, int startIndex, int count) {
  if (!block || count <= 0) return;
  if (!forwardSchedule()) return;
  unsigned char* p = reinterpret_cast<unsigned char*>(block) + startIndex;
  unsigned char feedback[16] = {};
  if (count < 16) encrypt(feedback, feedback);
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
