// AES block cipher (128/192/256-bit keys) with whole-block operations in ECB,
// CBC and CFB1 and PKCS#7-padded operations in ECB and CBC.
//
// Result codes: 0 init succeeded, or nothing to do (null input, length <= 0);
// a positive result is a length (bits for the block operations, bytes for the
// padded ones); negative results are the error codes below. Input and output
// may be the same buffer in every operation. One object is used by one thread
// at a time; the operations change neither the state nor the IV.
#pragma once

#include <cstdint>

#include "platform/export.h"

class KOVA_API Rijndael {
 public:
  // The values cross the exported interface; a fixed underlying type keeps
  // every int a caller passes a valid value to check.
  enum Mode : int { ECB = 0, CBC = 1, CFB1 = 2 };
  enum Direction : int { Encrypt = 0, Decrypt = 1 };
  enum KeyLength : int { Key16Bytes = 0, Key24Bytes = 1, Key32Bytes = 2 };
  enum State : int { Valid = 0, Invalid = 1 };

  enum {
    RE_UNSUPPORTED_MODE = -1,
    RE_UNSUPPORTED_DIRECTION = -2,
    RE_UNSUPPORTED_KEY_LENGTH = -3,
    RE_BAD_KEY = -4,
    RE_NOT_INITIALIZED = -5,
    RE_BAD_DIRECTION = -6,
    RE_CORRUPTED_DATA = -7,
  };

  Rijndael();
  ~Rijndael();

  // Builds the key schedule. A null `initVector` means 16 zero bytes. On
  // failure the state stays Invalid and every block operation returns -5.
  // In CFB1 the schedule stays the forward one for both directions (CFB
  // decrypts with the forward cipher), so blockDecrypt in CFB1 works after an
  // init for either direction.
  int init(Mode mode, Direction dir, const unsigned char* key, KeyLength keyLen,
           unsigned char* initVector);

  // `inputLen` counts bits; only whole 128-bit blocks are processed. Each call
  // starts from the IV given to init.
  int blockEncrypt(const unsigned char* input, int inputLen, unsigned char* outBuffer);
  int blockDecrypt(const unsigned char* input, int inputLen, unsigned char* outBuffer);

  // `outBuffer` needs (inputOctets / 16 + 1) * 16 bytes. Returns the bytes written.
  int padEncrypt(const unsigned char* input, int inputOctets, unsigned char* outBuffer);
  // Returns the plaintext length, or -7 for a length that is not a multiple of
  // 16 or bad padding (the blocks before the last are written all the same).
  int padDecrypt(const unsigned char* input, int inputOctets, unsigned char* outBuffer);

 protected:
  void keySched(unsigned char key[][4]);
  void keyEncToDec();
  // One block from `a` to `b`; the two may be the same buffer.
  void encrypt(const unsigned char* a, unsigned char* b);
  void decrypt(const unsigned char* a, unsigned char* b);

  State m_state;
  Mode m_mode;
  Direction m_direction;
  unsigned char m_initVector[16];
  uint32_t m_uRounds;
  unsigned char m_expandedKey[15][4][4];

 private:
  void cfb1(const unsigned char* input, int blocks, unsigned char* outBuffer, bool decrypting);
};
