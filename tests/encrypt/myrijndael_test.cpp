#include <gtest/gtest.h>

#include <string>

#include "Encrypt/myrijndael.h"
#include "Util/ByteArray.h"
#include "Util/QelString.h"
#include "hex.h"
#include "test_util.h"

using namespace enctest;

namespace {

const char kKeyText[] = "k3Y!tekst-32-znaki_dla+testow#AB";  // 32 characters

// Byte i is i * 37 + 11 modulo 256. As 37 is odd, no value repeats within 256 bytes, so misplaced
// bytes or swapped blocks show up.
std::string sample(int n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[i] = static_cast<char>(i * 37 + 11);
  return s;
}

// AES-ECB of whole blocks through the base class (checked against the
// published vectors elsewhere).
std::string aesEcb(const std::string& key, const std::string& blocks) {
  Rijndael r;
  // Any size other than 16 or 24 is treated as 32, so the key must have at least that many bytes.
  Rijndael::KeyLength kl = key.size() == 16 ? Rijndael::Key16Bytes
                           : key.size() == 24 ? Rijndael::Key24Bytes
                                              : Rijndael::Key32Bytes;
  // ECB uses no initialisation vector, so null is accepted.
  EXPECT_EQ(r.init(Rijndael::ECB, Rijndael::Encrypt, u(key), kl, nullptr), 0);
  std::string out(blocks.size(), '\0');
  // The length is in bits: 32 bytes are passed as 256.
  r.blockEncrypt(u(blocks), static_cast<int>(blocks.size()) * 8, u(out));
  return out;
}

// The text is taken by value because the cipher overwrites its buffer; the caller's copy stays
// available for comparison.
std::string encode(MyRijndael& c, std::string s, int start, int count) {
  c.encode(&s[0], start, count);
  return s;
}

std::string decode(MyRijndael& c, std::string s, int start, int count) {
  c.decode(&s[0], start, count);
  return s;
}

}  // namespace

TEST(MyRijndael, RoundTripsEveryLengthAndTouchesOnlyTheRange) {
  MyRijndael c(QelString(kKeyText), Rijndael::Key32Bytes);
  // Lengths 0 to 50 cover an empty range, tails alone, exact multiples of 16 and up to three
  // blocks with a tail.
  for (int n = 0; n <= 50; ++n) {
    // The letters on both sides are guards: a write before offset 3 or past 3 + n would change
    // them.
    const std::string plain = "abc" + sample(n) + "xyz";
    const std::string enc = encode(c, plain, 3, n);
    EXPECT_EQ(enc.substr(0, 3), "abc") << n;
    EXPECT_EQ(enc.substr(3 + n), "xyz") << n;
    if (n > 0) {
      EXPECT_NE(enc, plain) << n;
    }
    EXPECT_EQ(enc.size(), plain.size());
    EXPECT_EQ(decode(c, enc, 3, n), plain) << n;
  }
}

TEST(MyRijndael, StreamLayoutBlocksAndTail) {
  const std::string key = kKeyText;
  MyRijndael c(QelString(kKeyText), Rijndael::Key32Bytes);
  const std::string zeroBlockCipher = aesEcb(key, std::string(16, '\0'));

  // A short range is XORed with AES of a zero block; encode and decode agree.
  for (int n = 1; n <= 15; ++n) {
    const std::string plain = sample(n);
    std::string expect = plain;
    for (int i = 0; i < n; ++i) expect[i] = static_cast<char>(plain[i] ^ zeroBlockCipher[i]);
    EXPECT_EQ(encode(c, plain, 0, n), expect) << n;
    // XOR with the same bytes undoes itself, so decoding the plain text gives the same result as
    // encoding it.
    EXPECT_EQ(decode(c, plain, 0, n), expect) << n;
  }

  // Whole blocks are ECB: equal plain blocks give equal cipher blocks.
  const std::string twice = std::string(16, 'Q') + std::string(16, 'Q');
  const std::string enc = encode(c, twice, 0, 32);
  EXPECT_EQ(enc.substr(0, 16), enc.substr(16));
  EXPECT_EQ(enc, aesEcb(key, twice));

  // 35 bytes from offset 3: two blocks, then three bytes XORed with the
  // start of the second cipher block.
  const std::string plain = sample(45);
  const std::string out = encode(c, plain, 3, 35);
  const std::string blocks = aesEcb(key, plain.substr(3, 32));
  EXPECT_EQ(out.substr(0, 3), plain.substr(0, 3));
  EXPECT_EQ(out.substr(3, 32), blocks);
  // Index 35 is offset 3 plus the 32 bytes of whole blocks, and 16 is where the second cipher
  // block starts.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[35 + i], static_cast<char>(plain[35 + i] ^ blocks[16 + i])) << i;
  EXPECT_EQ(out.substr(38), plain.substr(38));
}

TEST(MyRijndael, KeyPreparationPadsWithZeroDigitsAndCuts) {
  const std::string plain = sample(40);
  MyRijndael shortKey(QelString("abc"), Rijndael::Key32Bytes);
  // The filler is the character '0', not a zero byte: 3 letters and 29 digits make the 32 bytes.
  MyRijndael padded(QelString((std::string("abc") + std::string(29, '0')).c_str()), Rijndael::Key32Bytes);
  EXPECT_EQ(encode(shortKey, plain, 0, 40), encode(padded, plain, 0, 40));

  // 40 characters, of which only the first 32 count for this key length.
  const std::string forty = std::string(kKeyText) + "EXTRA123";
  MyRijndael longKey(QelString(forty.c_str()), Rijndael::Key32Bytes);
  MyRijndael cut(QelString(kKeyText), Rijndael::Key32Bytes);
  EXPECT_EQ(encode(longKey, plain, 0, 40), encode(cut, plain, 0, 40));

  MyRijndael fromBytes(ByteArray(kKeyText), Rijndael::Key32Bytes);
  EXPECT_EQ(encode(fromBytes, plain, 0, 40), encode(cut, plain, 0, 40));

  // 16 and 24 bytes use only the start of the text.
  MyRijndael k16(QelString(kKeyText), Rijndael::Key16Bytes);
  MyRijndael k24(QelString(kKeyText), Rijndael::Key24Bytes);
  // Only 32 of the 40 bytes are in the range, so the last 8 must come back unchanged.
  EXPECT_EQ(encode(k16, plain, 0, 32), aesEcb(std::string(kKeyText, 16), plain.substr(0, 32)) + plain.substr(32));
  EXPECT_EQ(encode(k24, plain, 0, 32), aesEcb(std::string(kKeyText, 24), plain.substr(0, 32)) + plain.substr(32));
  EXPECT_EQ(k16.getKeyLen(Rijndael::Key16Bytes), 16);
  EXPECT_EQ(k16.getKeyLen(Rijndael::Key24Bytes), 24);
  EXPECT_EQ(k16.getKeyLen(Rijndael::Key32Bytes), 32);
  EXPECT_EQ(k16.getKeyLen(static_cast<Rijndael::KeyLength>(5)), -3);
}

TEST(MyRijndael, DefaultKeyIsZeroAndABadKeyLengthLeavesDataAlone) {
  const std::string plain = sample(20);
  MyRijndael def;
  std::string expect = aesEcb(std::string(16, '\0'), plain.substr(0, 16)) + plain.substr(16);
  // The 4 bytes after the single whole block use the start of that cipher block, which expect
  // already holds at index 0.
  for (int i = 0; i < 4; ++i) expect[16 + i] = static_cast<char>(plain[16 + i] ^ expect[i]);
  EXPECT_EQ(encode(def, plain, 0, 20), expect);

  // The constructor accepts an unknown key length; encode and decode then leave the buffer as it
  // is.
  MyRijndael bad(QelString(kKeyText), static_cast<Rijndael::KeyLength>(7));
  EXPECT_EQ(encode(bad, plain, 0, 20), plain);
  EXPECT_EQ(decode(bad, plain, 0, 20), plain);

  // Whatever a caller did to the base in between, encode uses the object's key.
  MyRijndael fresh(QelString(kKeyText), Rijndael::Key32Bytes), reused(QelString(kKeyText), Rijndael::Key32Bytes);
  const std::string want = encode(fresh, plain, 0, 20);
  EXPECT_EQ(encode(reused, plain, 0, 20), want);
  const std::string other(32, 'o');
  ASSERT_EQ(reused.init(Rijndael::ECB, Rijndael::Encrypt, u(other), Rijndael::Key32Bytes, nullptr), 0);
  EXPECT_EQ(encode(reused, plain, 0, 20), want);
  // A shorter key also means fewer AES rounds, so encode has to restore the full key setup and not
  // just the key bytes.
  ASSERT_EQ(reused.init(Rijndael::ECB, Rijndael::Encrypt, u(other), Rijndael::Key16Bytes, nullptr), 0);
  EXPECT_EQ(encode(reused, plain, 0, 20), want);

  // A working object does nothing for a count of 0 or less.
  MyRijndael c(QelString(kKeyText), Rijndael::Key32Bytes);
  EXPECT_EQ(encode(c, plain, 0, 0), plain);
  EXPECT_EQ(encode(c, plain, 0, -5), plain);
}

// encode and decode start from init(CBC, their direction, key, no IV), so a
// mode or IV a host set before on the same key does not outlive them.
TEST(MyRijndael, LeavesTheBaseAsAFreshObjectDoes) {
  const std::string plain = sample(40);
  const std::string key(kKeyText, 32);
  unsigned char iv[16];
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(0xA0 + i);
  struct Before {
    Rijndael::Mode mode;
    unsigned char* iv;
  } cases[] = {{Rijndael::ECB, iv}, {Rijndael::ECB, nullptr}, {Rijndael::CBC, iv}, {Rijndael::CFB1, nullptr}};

  // What padEncrypt after encode and padDecrypt after decode give.
  auto afterward = [&](MyRijndael& c) {
    std::string s = plain;
    c.encode(&s[0], 0, 20);
    std::string out(48, '\0');
    int n = c.padEncrypt(u(plain), 40, u(out));
    std::string result = std::to_string(n) + ":" + hex(out);
    c.decode(&s[0], 0, 20);
    std::string back(48, '\0');
    n = c.padDecrypt(u(out), 48, u(back));
    return result + " " + std::to_string(n) + ":" + hex(back);
  };
  MyRijndael fresh(QelString(kKeyText), Rijndael::Key32Bytes);
  const std::string want = afterward(fresh);
  for (const Before& b : cases) {
    MyRijndael c(QelString(kKeyText), Rijndael::Key32Bytes);
    ASSERT_EQ(c.init(b.mode, Rijndael::Encrypt, u(key), Rijndael::Key32Bytes, b.iv), 0);
    EXPECT_EQ(afterward(c), want) << "mode " << b.mode << (b.iv ? " with IV" : "");
  }
}

TEST(MyRijndael, MatchesOpensslAsAnIndependentOracle) {
  const std::string openssl = "/usr/bin/openssl";
  ASSERT_TRUE(kovatest::fileExists(openssl)) << openssl << " is missing (scripts/install-deps installs it)";
  const std::string keyHex = hex(kKeyText);
  auto ecb = [&](const std::string& in) {
    auto r = kovatest::runCommand({openssl, "enc", "-aes-256-ecb", "-nopad", "-K", keyHex}, in);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  MyRijndael c(QelString(kKeyText), Rijndael::Key32Bytes);
  for (int n : {5, 16, 35, 64, 71}) {
    const std::string plain = sample(n);
    const int whole = n / 16 * 16;
    std::string expect = whole ? ecb(plain.substr(0, static_cast<size_t>(whole))) : std::string();
    const std::string feedback =
        whole ? expect.substr(static_cast<size_t>(whole - 16)) : ecb(std::string(16, '\0'));
    ASSERT_EQ(feedback.size(), 16u);
    for (int i = whole; i < n; ++i) expect.push_back(static_cast<char>(plain[i] ^ feedback[i - whole]));
    EXPECT_EQ(hex(encode(c, plain, 0, n)), hex(expect)) << n;
    EXPECT_EQ(decode(c, expect, 0, n), plain) << n;
  }
}
