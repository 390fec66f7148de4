/*
 * Checks the AES class Rijndael against published vectors and then its own calling rules. init
 * fixes the mode, direction, key and initialisation vector, and must succeed before any other call
 * works. The block calls take a length in bits and handle whole blocks only, while the padded
 * calls take bytes and add or remove PKCS#7 padding. Success returns the processed length in the
 * call's own unit, 0 means there was nothing to do, and a negative value names the error. The run
 * helper sets up a new object for each use, so the vector tests share no cipher state.
 */
#include <gtest/gtest.h>

#include <string>

#include "Encrypt/rijndael.h"
#include "hex.h"

using namespace enctest;

namespace {

// Ordered by size: 16, 24 and 32 bytes, two hex digits to a byte. The index doubles as the
// KeyLength value, so the order must not change.
const char* const kKeys[3] = {
    "2b7e151628aed2a6abf7158809cf4f3c",
    "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
    "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
};
// 64 bytes, that is four blocks, shared by the ECB, CBC and CFB1 tests.
const char kPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";

struct Vector {
  Rijndael::Mode mode;
  int key;  // index into kKeys and KeyLength value
  const char* cipher;
};

// Four-block vectors of the NIST modes publication.
const Vector kModeVectors[] = {
    {Rijndael::ECB, 0,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {Rijndael::ECB, 1,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {Rijndael::ECB, 2,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {Rijndael::CBC, 0,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {Rijndael::CBC, 1,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {Rijndael::CBC, 2,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

std::string run(Rijndael::Mode mode, Rijndael::Direction dir, const std::string& key, int keyLen,
                const std::string& in, bool inPlace) {
  Rijndael r;
  std::string iv = unhex(kIv);
  EXPECT_EQ(r.init(mode, dir, u(key), static_cast<Rijndael::KeyLength>(keyLen), u(iv)), 0);
  // In place, the output starts as a copy of the input and serves as both source and target. This
  // catches a mode that overwrites a cipher block it still needs for chaining.
  std::string out = inPlace ? in : std::string(in.size(), '\0');
  const unsigned char* src = inPlace ? u(out) : u(in);
  int bits = static_cast<int>(in.size()) * 8;
  int rc = dir == Rijndael::Encrypt ? r.blockEncrypt(src, bits, u(out)) : r.blockDecrypt(src, bits, u(out));
  // All callers pass whole blocks, so the full bit count must come back.
  EXPECT_EQ(rc, bits);
  return out;
}

}  // namespace

TEST(Rijndael, StandardExampleVectorsForEveryKeySize) {
  const char* cipher[3] = {"69c4e0d86a7b0430d8cdb78070b4c55a", "dda97ca4864cdfe06eaf70a0ec0d7191",
                           "8ea2b7ca516745bfeafc49904b496089"};
  const std::string key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string plain = unhex("00112233445566778899aabbccddeeff");
  for (int k = 0; k < 3; ++k) {
    // k = 0, 1, 2 takes the first 16, 24 or 32 bytes of the one long key.
    std::string kk = key.substr(0, 16 + 8 * k);
    EXPECT_EQ(hex(run(Rijndael::ECB, Rijndael::Encrypt, kk, k, plain, false)), cipher[k]) << k;
    EXPECT_EQ(run(Rijndael::ECB, Rijndael::Decrypt, kk, k, unhex(cipher[k]), false), plain) << k;
  }
}

TEST(Rijndael, ModeVectorsBothDirectionsAndInPlace) {
  const std::string plain = unhex(kPlain);
  for (const Vector& v : kModeVectors) {
    const std::string key = unhex(kKeys[v.key]);
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << v.mode << " key " << v.key << " inPlace " << inPlace);
      EXPECT_EQ(hex(run(v.mode, Rijndael::Encrypt, key, v.key, plain, inPlace)), v.cipher);
      EXPECT_EQ(hex(run(v.mode, Rijndael::Decrypt, key, v.key, unhex(v.cipher), inPlace)), kPlain);
    }
  }
}

TEST(Rijndael, Cfb1VectorsAndRoundTrip) {
  // The first 16 bits of the publication's CFB1 vectors; later bits depend
  // only on earlier ones, so a whole block that starts with them will do.
  const char* first16[3] = {"68b3", "9359", "9029"};
  const std::string plain = unhex(kPlain).substr(0, 32);
  for (int k = 0; k < 3; ++k) {
    const std::string key = unhex(kKeys[k]);
    for (bool inPlace : {false, true}) {
      std::string c = run(Rijndael::CFB1, Rijndael::Encrypt, key, k, plain, inPlace);
      // Two bytes are the 16 bits for which a published value is given; the round trip below
      // covers the rest.
      EXPECT_EQ(hex(c.substr(0, 2)), first16[k]) << k;
      EXPECT_EQ(run(Rijndael::CFB1, Rijndael::Decrypt, key, k, c, inPlace), plain) << k;
      // Decryption is the forward cipher, so an object set up to encrypt decrypts too.
      Rijndael r;
      std::string iv = unhex(kIv), out(32, '\0');
      ASSERT_EQ(r.init(Rijndael::CFB1, Rijndael::Encrypt, u(key), static_cast<Rijndael::KeyLength>(k), u(iv)), 0);
      EXPECT_EQ(r.blockDecrypt(u(c), 256, u(out)), 256);
      EXPECT_EQ(out, plain);
    }
  }
}

TEST(Rijndael, WholeBlocksOnlyAndEachCallStartsFromTheIv) {
  const std::string key = unhex(kKeys[0]), plain = unhex(kPlain);
  std::string iv = unhex(kIv);
  Rijndael r;
  ASSERT_EQ(r.init(Rijndael::CBC, Rijndael::Encrypt, u(key), Rijndael::Key16Bytes, u(iv)), 0);
  std::string out(64, 'x');
  // 100 bits are less than one block of 128, so nothing is processed and the output keeps its
  // filler.
  EXPECT_EQ(r.blockEncrypt(u(plain), 100, u(out)), 0);
  EXPECT_EQ(out, std::string(64, 'x'));
  // 300 bits hold two whole blocks; the remaining 44 bits are ignored and the output past byte 32
  // stays untouched.
  EXPECT_EQ(r.blockEncrypt(u(plain), 300, u(out)), 256);
  // Entry 3 is CBC with the 16-byte key, and 64 hex digits are its first two blocks. Reordering
  // the table would break this index.
  EXPECT_EQ(hex(out.substr(0, 32)), std::string(kModeVectors[3].cipher).substr(0, 64));
  EXPECT_EQ(out.substr(32), std::string(32, 'x'));
  std::string again(32, '\0');
  // Had the object kept its chaining state, this call would continue from the last cipher block
  // and give other bytes.
  EXPECT_EQ(r.blockEncrypt(u(plain), 256, u(again)), 256);
  EXPECT_EQ(again, out.substr(0, 32));
  // A null input or a negative length counts as nothing to do, not as an error.
  EXPECT_EQ(r.blockEncrypt(nullptr, 256, u(again)), 0);
  EXPECT_EQ(r.blockEncrypt(u(plain), -128, u(again)), 0);
}

TEST(Rijndael, PaddingInEcbAndCbc) {
  const std::string key = unhex(kKeys[2]);
  std::string iv = unhex(kIv);
  for (Rijndael::Mode mode : {Rijndael::ECB, Rijndael::CBC}) {
    // Lengths on both sides of the block boundaries, where the padding size jumps between 1 and
    // 16.
    for (int n : {1, 15, 16, 17, 31, 32, 33}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " n " << n);
      std::string plain(static_cast<size_t>(n), '\0');
      for (int i = 0; i < n; ++i) plain[i] = static_cast<char>('a' + i % 26);
      // raw decrypts without removing the padding, so that the padding bytes themselves can be
      // inspected.
      Rijndael enc, dec, raw;
      ASSERT_EQ(enc.init(mode, Rijndael::Encrypt, u(key), Rijndael::Key32Bytes, u(iv)), 0);
      ASSERT_EQ(dec.init(mode, Rijndael::Decrypt, u(key), Rijndael::Key32Bytes, u(iv)), 0);
      ASSERT_EQ(raw.init(mode, Rijndael::Decrypt, u(key), Rijndael::Key32Bytes, u(iv)), 0);
      // Always more than n: 15 gives 16, 16 gives 32 and 33 gives 48. The output buffer must have
      // this size.
      const int padded = 16 * (n / 16 + 1);
      std::string c(static_cast<size_t>(padded), '\0');
      ASSERT_EQ(enc.padEncrypt(u(plain), n, u(c)), padded);
      // The padding is PKCS#7: p bytes of value p, a whole block when n is a multiple of 16.
      std::string all(static_cast<size_t>(padded), '\0');
      ASSERT_EQ(raw.blockDecrypt(u(c), padded * 8, u(all)), padded * 8);
      const int p = padded - n;
      EXPECT_EQ(all, plain + std::string(static_cast<size_t>(p), static_cast<char>(p)));
      std::string back(static_cast<size_t>(padded), '\0');
      EXPECT_EQ(dec.padDecrypt(u(c), padded, u(back)), n);
      EXPECT_EQ(back.substr(0, static_cast<size_t>(n)), plain);
      // In place: the input buffer is large enough for the padded output.
      std::string buf = plain + std::string(static_cast<size_t>(p), '\0');
      // Reusing enc must give the same bytes as before, in CBC too, because each call starts again
      // from the initialisation vector.
      ASSERT_EQ(enc.padEncrypt(u(buf), n, u(buf)), padded);
      EXPECT_EQ(buf, c);
      EXPECT_EQ(dec.padDecrypt(u(buf), padded, u(buf)), n);
      EXPECT_EQ(buf.substr(0, static_cast<size_t>(n)), plain);
    }
  }
}

TEST(Rijndael, BadPaddingIsCorruptedData) {
  const std::string key = unhex(kKeys[0]);
  Rijndael enc, dec;
  ASSERT_EQ(enc.init(Rijndael::ECB, Rijndael::Encrypt, u(key), Rijndael::Key16Bytes, nullptr), 0);
  ASSERT_EQ(dec.init(Rijndael::ECB, Rijndael::Decrypt, u(key), Rijndael::Key16Bytes, nullptr), 0);
  struct Case {
    const char* name;
    std::string lastBlock;
  };
  // Valid padding ends in a byte p from 1 to 16 that is repeated p times. The first two cases lie
  // just outside that range; the third ends in 3, but only two of the last three bytes are 3.
  const Case cases[] = {
      {"last byte 0", std::string(15, 'a') + std::string(1, '\0')},
      {"last byte 17", std::string(15, 'a') + std::string(1, '\x11')},
      {"pad bytes differ", std::string(13, 'a') + "\x02\x03\x03"},
  };
  for (const Case& c : cases) {
    std::string cipher(16, '\0'), out(16, '\0');
    // The block call adds no padding, so the crafted block is exactly what padDecrypt finds after
    // decryption.
    ASSERT_EQ(enc.blockEncrypt(u(c.lastBlock), 128, u(cipher)), 128);
    EXPECT_EQ(dec.padDecrypt(u(cipher), 16, u(out)), -7) << c.name;
  }
  std::string twenty(20, 'x'), out(32, '\0');
  // A length that is not a multiple of 16 can't come from padEncrypt and gets the same code.
  EXPECT_EQ(dec.padDecrypt(u(twenty), 20, u(out)), -7);
}

TEST(Rijndael, EveryResultCode) {
  const std::string key = unhex(kKeys[0]);
  std::string data(32, 'd'), out(48, '\0');
  Rijndael r;
  // Before init: not initialised.
  EXPECT_EQ(r.blockEncrypt(u(data), 128, u(out)), -5);
  EXPECT_EQ(r.blockDecrypt(u(data), 128, u(out)), -5);
  EXPECT_EQ(r.padEncrypt(u(data), 16, u(out)), -5);
  EXPECT_EQ(r.padDecrypt(u(data), 16, u(out)), -5);

  // Each init call has one bad argument and its own code: -1 for the mode, -2 for the direction,
  // -3 for the key length and -4 for a null key.
  EXPECT_EQ(r.init(static_cast<Rijndael::Mode>(3), Rijndael::Encrypt, u(key), Rijndael::Key16Bytes, nullptr), -1);
  EXPECT_EQ(r.init(Rijndael::ECB, static_cast<Rijndael::Direction>(2), u(key), Rijndael::Key16Bytes, nullptr), -2);
  EXPECT_EQ(r.init(Rijndael::ECB, Rijndael::Encrypt, u(key), static_cast<Rijndael::KeyLength>(3), nullptr), -3);
  // The failed init calls have left the object uninitialised, so the code is still -5.
  EXPECT_EQ(r.blockEncrypt(u(data), 128, u(out)), -5);
  EXPECT_EQ(r.init(Rijndael::ECB, Rijndael::Encrypt, nullptr, Rijndael::Key16Bytes, nullptr), -4);
  EXPECT_EQ(r.blockEncrypt(u(data), 128, u(out)), -5);

  // Wrong direction.
  ASSERT_EQ(r.init(Rijndael::CBC, Rijndael::Decrypt, u(key), Rijndael::Key16Bytes, nullptr), 0);
  // For the wrong direction padEncrypt answers -5, as for an uninitialised object, while the other
  // three calls answer -6.
  EXPECT_EQ(r.padEncrypt(u(data), 16, u(out)), -5);
  EXPECT_EQ(r.blockEncrypt(u(data), 128, u(out)), -6);
  ASSERT_EQ(r.init(Rijndael::ECB, Rijndael::Encrypt, u(key), Rijndael::Key16Bytes, nullptr), 0);
  EXPECT_EQ(r.blockDecrypt(u(data), 128, u(out)), -6);
  EXPECT_EQ(r.padDecrypt(u(data), 16, u(out)), -6);

  // Padded operations do not exist in CFB1.
  ASSERT_EQ(r.init(Rijndael::CFB1, Rijndael::Encrypt, u(key), Rijndael::Key16Bytes, nullptr), 0);
  EXPECT_EQ(r.padEncrypt(u(data), 16, u(out)), -1);
  ASSERT_EQ(r.init(Rijndael::CFB1, Rijndael::Decrypt, u(key), Rijndael::Key16Bytes, nullptr), 0);
  EXPECT_EQ(r.padDecrypt(u(data), 16, u(out)), -1);

  // Nothing to do.
  ASSERT_EQ(r.init(Rijndael::ECB, Rijndael::Encrypt, u(key), Rijndael::Key16Bytes, nullptr), 0);
  EXPECT_EQ(r.padEncrypt(nullptr, 16, u(out)), 0);
  // An empty input gives no output at all, not a block of padding, unlike an input of exactly 16
  // bytes, which grows to 32.
  EXPECT_EQ(r.padEncrypt(u(data), 0, u(out)), 0);
}
