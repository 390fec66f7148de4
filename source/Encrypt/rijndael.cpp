/*
 * Encrypts and decrypts 16-byte blocks with AES, alone (ECB), chained (CBC) or as a bit stream
 * (CFB1), using lookup tables computed at compile time. init has to succeed first: it stores mode,
 * direction and start vector and expands the key into m_expandedKey, which encrypt and decrypt
 * read without checking m_state. The block and pad calls check that state, then run the chaining
 * around these two single-block routines. The chaining value lives in locals, so each call starts
 * again from the vector given to init, and a message split over two calls does not chain across
 * them.
 */
#include "Encrypt/rijndael.h"

#include <cstring>

namespace {

// The state is kept as four 32-bit columns, row 0 in the low byte, so a
// column loads from memory in byte order.

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add product in GF(2^8): a doubles each turn and is added, by XOR, where b has a 1 bit.
// gmul(0x57, 3) adds 0x57 and 0xae and gives 0xf9.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return p;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
// A count of 0 needs its own branch, because shifting a 32-bit value by 32 is undefined;
// makeTables passes 0 for k = 0.
constexpr uint32_t rotl32(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

struct Tables {
  uint8_t sbox[256];
  uint8_t inv[256];
  uint32_t te[4][256];  // SubBytes + MixColumns contribution of row k
  uint32_t td[4][256];  // InvSubBytes + InvMixColumns contribution of row k
  // Ten constants cover the longest need: a 16-byte key fills 44 words in groups of 4, the first
  // group being the key itself. The longer keys use 8 and 7.
  uint8_t rcon[10];
};

// Built from the field arithmetic at compile time: the S-box is the
// multiplicative inverse in GF(2^8) followed by the affine map.
constexpr Tables makeTables() {
  Tables t{};
  uint8_t pow[255]{};
  uint8_t log[256]{};
  uint8_t x = 1;
  // 3 generates all 255 non-zero field elements, so this walk fills pow completely and gives each
  // non-zero byte its logarithm.
  for (int i = 0; i < 255; ++i) {
    pow[i] = x;
    log[x] = uint8_t(i);
    x = gmul(x, 3);
  }
  for (int i = 0; i < 256; ++i) {
    // The inverse of 3^n is 3^(255-n). The % 255 matters for i = 1, whose logarithm is 0: index
    // 255 would lie past the end of pow. Zero has no inverse and is mapped to 0.
    uint8_t b = i ? pow[(255 - log[i]) % 255] : 0;
    // For i = 0x53 the inverse is 0xca, and the XOR of its rotations with 0x63 gives 0xed, one of
    // the values asserted below.
    uint8_t s = uint8_t(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    t.sbox[i] = s;
    t.inv[s] = uint8_t(i);
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.sbox[i];
    // One MixColumns column, coefficients 2, 1, 1, 3 from the low byte up. For i = 0, s is 0x63
    // and e becomes 0xa56363c6.
    uint32_t e = uint32_t(gmul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                 uint32_t(gmul(s, 3)) << 24;
    uint8_t v = t.inv[i];
    uint32_t d = uint32_t(gmul(v, 14)) | uint32_t(gmul(v, 9)) << 8 |
                 uint32_t(gmul(v, 13)) << 16 | uint32_t(gmul(v, 11)) << 24;
    for (int k = 0; k < 4; ++k) {
      // The MixColumns matrix is circulant, so the contribution of a byte in row k is the row 0
      // word rotated by k bytes. Both directions rely on this.
      t.te[k][i] = rotl32(e, 8 * k);
      t.td[k][i] = rotl32(d, 8 * k);
    }
  }
  // Repeated doubling gives 1, 2, 4 up to 0x80, where the field reduction takes over with 0x1b and
  // 0x36.
  uint8_t r = 1;
  for (int i = 0; i < 10; ++i) {
    t.rcon[i] = r;
    r = xtime(r);
  }
  return t;
}

constexpr Tables kT = makeTables();
static_assert(kT.sbox[0x00] == 0x63 && kT.sbox[0x53] == 0xed && kT.inv[0x63] == 0x00,
              "S-box");

// Assembling the word from single bytes keeps the result independent of the host's byte order and
// puts no alignment demand on p.
inline uint32_t load32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t subWord(uint32_t w) {
  return uint32_t(kT.sbox[w & 0xff]) | uint32_t(kT.sbox[(w >> 8) & 0xff]) << 8 |
         uint32_t(kT.sbox[(w >> 16) & 0xff]) << 16 | uint32_t(kT.sbox[w >> 24]) << 24;
}

inline uint32_t invMixColumn(uint32_t w) {
  // td[k][sbox[b]] is b times row k of the InvMixColumns matrix.
  return kT.td[0][kT.sbox[w & 0xff]] ^ kT.td[1][kT.sbox[(w >> 8) & 0xff]] ^
         kT.td[2][kT.sbox[(w >> 16) & 0xff]] ^ kT.td[3][kT.sbox[w >> 24]];
}

// Key expansion for a key of NK words. Words come in groups of NK: the first
// of each group is rotated (RotWord moves byte 1 to byte 0), substituted and
// takes the round constant; with 8 key words the fifth is substituted too.
// The last NK words live in locals, so the serial chain stays in registers.
template <int NK>
void expandKey(unsigned char key[][4], uint32_t* w, int total) {
  uint32_t k[NK];
  for (int i = 0; i < NK; ++i) w[i] = k[i] = load32(key[i]);
  int i = NK;
  for (int group = 0; i < total; ++group) {
    // Rotating left by 24 is rotating right by one byte, which brings byte 1 down to byte 0. The
    // round constant lands in the low byte, which is row 0.
    k[0] ^= subWord(rotl32(k[NK - 1], 24)) ^ kT.rcon[group];
    w[i++] = k[0];
    // The second bound cuts the last group short where total is no multiple of NK: 52 words are
    // eight groups of 6 plus 4, and 60 are seven groups of 8 plus 4.
    for (int j = 1; j < NK && i < total; ++j) {
      k[j] ^= (NK == 8 && j == 4) ? subWord(k[j - 1]) : k[j - 1];
      w[i++] = k[j];
    }
  }
}

// dst may be the same buffer as a or b, which the chaining code uses; each byte is read before it
// is overwritten.
inline void xor16(unsigned char* dst, const unsigned char* a, const unsigned char* b) {
  for (int i = 0; i < 16; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

}  // namespace

Rijndael::Rijndael()
    : m_state(Invalid), m_mode(ECB), m_direction(Encrypt), m_initVector{}, m_uRounds(0),
      m_expandedKey{} {}

Rijndael::~Rijndael() {}

int Rijndael::init(Mode mode, Direction dir, const unsigned char* key, KeyLength keyLen,
                   unsigned char* initVector) {
  // Cleared before the checks, so a failed init leaves an object that refuses work, even if an
  // earlier init had succeeded.
  m_state = Invalid;
  if (mode != ECB && mode != CBC && mode != CFB1) return RE_UNSUPPORTED_MODE;
  m_mode = mode;
  if (dir != Encrypt && dir != Decrypt) return RE_UNSUPPORTED_DIRECTION;
  m_direction = dir;
  if (initVector)
    std::memcpy(m_initVector, initVector, 16);
  else
    std::memset(m_initVector, 0, 16);

  // The round count is the key length in words plus 6. It must be set before keySched, which picks
  // the expansion by it.
  int keyBytes;
  switch (keyLen) {
    case Key16Bytes: keyBytes = 16; m_uRounds = 10; break;
    case Key24Bytes: keyBytes = 24; m_uRounds = 12; break;
    case Key32Bytes: keyBytes = 32; m_uRounds = 14; break;
    default: return RE_UNSUPPORTED_KEY_LENGTH;
  }
  if (!key) return RE_BAD_KEY;

  // Sized for the longest key. With a shorter one the remaining rows stay unset, and expandKey
  // reads just the first NK of them.
  unsigned char words[8][4];
  std::memcpy(words, key, static_cast<size_t>(keyBytes));
  keySched(words);
  // CFB1 runs the forward cipher in both directions, so its schedule must stay unconverted.
  if (dir == Decrypt && mode != CFB1) keyEncToDec();
  m_state = Valid;
  return 0;
}

void Rijndael::keySched(unsigned char key[][4]) {
  // One 4-word round key for the initial XOR and one per round: 44, 52 or 60 words, the last
  // filling w exactly.
  const int total = 4 * (static_cast<int>(m_uRounds) + 1);
  uint32_t w[60];
  switch (m_uRounds) {
    case 10: expandKey<4>(key, w, total); break;
    case 12: expandKey<6>(key, w, total); break;
    default: expandKey<8>(key, w, total); break;
  }
  for (int k = 0; k < total; ++k) store32(m_expandedKey[k / 4][k % 4], w[k]);
}

// Converts the forward schedule in place for decrypt. The first and last round keys stay as they
// are, since no MixColumns step goes with them. It must run once on a fresh forward schedule, as a
// second pass would transform the keys again; MyRijndael::decode therefore sets m_direction to
// Decrypt afterwards, so that forwardSchedule rebuilds the schedule next time.
void Rijndael::keyEncToDec() {
  for (uint32_t r = 1; r < m_uRounds; ++r)
    for (int c = 0; c < 4; ++c)
      store32(m_expandedKey[r][c], invMixColumn(load32(m_expandedKey[r][c])));
}

// Needs the forward schedule. All of a is loaded before b is written, so both may be the same
// block, as in the CBC loops and MyRijndael::encode.
void Rijndael::encrypt(const unsigned char* a, unsigned char* b) {
  const unsigned char* rk = &m_expandedKey[0][0][0];
  uint32_t s0 = load32(a) ^ load32(rk), s1 = load32(a + 4) ^ load32(rk + 4),
           s2 = load32(a + 8) ^ load32(rk + 8), s3 = load32(a + 12) ^ load32(rk + 12);
  const uint32_t* t0 = kT.te[0];
  const uint32_t* t1 = kT.te[1];
  const uint32_t* t2 = kT.te[2];
  const uint32_t* t3 = kT.te[3];
  for (uint32_t r = 1; r < m_uRounds; ++r) {
    rk += 16;
    // Output column j takes row k from input column j + k (ShiftRows).
    uint32_t u0 = t0[s0 & 0xff] ^ t1[(s1 >> 8) & 0xff] ^ t2[(s2 >> 16) & 0xff] ^ t3[s3 >> 24] ^ load32(rk);
    uint32_t u1 = t0[s1 & 0xff] ^ t1[(s2 >> 8) & 0xff] ^ t2[(s3 >> 16) & 0xff] ^ t3[s0 >> 24] ^ load32(rk + 4);
    uint32_t u2 = t0[s2 & 0xff] ^ t1[(s3 >> 8) & 0xff] ^ t2[(s0 >> 16) & 0xff] ^ t3[s1 >> 24] ^ load32(rk + 8);
    uint32_t u3 = t0[s3 & 0xff] ^ t1[(s0 >> 8) & 0xff] ^ t2[(s1 >> 16) & 0xff] ^ t3[s2 >> 24] ^ load32(rk + 12);
    // The new columns are assigned together, because each of the four expressions above still
    // needs the old ones.
    s0 = u0; s1 = u1; s2 = u2; s3 = u3;
  }
  rk += 16;
  // The last round has no MixColumns, so it takes bytes straight from the S-box instead of the
  // combined tables.
  const uint8_t* S = kT.sbox;
  uint32_t o0 = (uint32_t(S[s0 & 0xff]) | uint32_t(S[(s1 >> 8) & 0xff]) << 8 |
                 uint32_t(S[(s2 >> 16) & 0xff]) << 16 | uint32_t(S[s3 >> 24]) << 24) ^ load32(rk);
  uint32_t o1 = (uint32_t(S[s1 & 0xff]) | uint32_t(S[(s2 >> 8) & 0xff]) << 8 |
                 uint32_t(S[(s3 >> 16) & 0xff]) << 16 | uint32_t(S[s0 >> 24]) << 24) ^ load32(rk + 4);
  uint32_t o2 = (uint32_t(S[s2 & 0xff]) | uint32_t(S[(s3 >> 8) & 0xff]) << 8 |
                 uint32_t(S[(s0 >> 16) & 0xff]) << 16 | uint32_t(S[s1 >> 24]) << 24) ^ load32(rk + 8);
  uint32_t o3 = (uint32_t(S[s3 & 0xff]) | uint32_t(S[(s0 >> 8) & 0xff]) << 8 |
                 uint32_t(S[(s1 >> 16) & 0xff]) << 16 | uint32_t(S[s2 >> 24]) << 24) ^ load32(rk + 12);
  store32(b, o0);
  store32(b + 4, o1);
  store32(b + 8, o2);
  store32(b + 12, o3);
}

// Needs the schedule converted by keyEncToDec. As in encrypt, a and b may be the same block.
void Rijndael::decrypt(const unsigned char* a, unsigned char* b) {
  // Equivalent inverse cipher: round keys from the last to the first, the
  // middle ones already passed through InvMixColumns by keyEncToDec.
  const unsigned char* rk = &m_expandedKey[m_uRounds][0][0];
  uint32_t s0 = load32(a) ^ load32(rk), s1 = load32(a + 4) ^ load32(rk + 4),
           s2 = load32(a + 8) ^ load32(rk + 8), s3 = load32(a + 12) ^ load32(rk + 12);
  const uint32_t* t0 = kT.td[0];
  const uint32_t* t1 = kT.td[1];
  const uint32_t* t2 = kT.td[2];
  const uint32_t* t3 = kT.td[3];
  for (uint32_t r = 1; r < m_uRounds; ++r) {
    rk -= 16;
    // Output column j takes row k from input column j - k (InvShiftRows).
    uint32_t u0 = t0[s0 & 0xff] ^ t1[(s3 >> 8) & 0xff] ^ t2[(s2 >> 16) & 0xff] ^ t3[s1 >> 24] ^ load32(rk);
    uint32_t u1 = t0[s1 & 0xff] ^ t1[(s0 >> 8) & 0xff] ^ t2[(s3 >> 16) & 0xff] ^ t3[s2 >> 24] ^ load32(rk + 4);
    uint32_t u2 = t0[s2 & 0xff] ^ t1[(s1 >> 8) & 0xff] ^ t2[(s0 >> 16) & 0xff] ^ t3[s3 >> 24] ^ load32(rk + 8);
    uint32_t u3 = t0[s3 & 0xff] ^ t1[(s2 >> 8) & 0xff] ^ t2[(s1 >> 16) & 0xff] ^ t3[s0 >> 24] ^ load32(rk + 12);
    s0 = u0; s1 = u1; s2 = u2; s3 = u3;
  }
  rk -= 16;
  const uint8_t* S = kT.inv;
  uint32_t o0 = (uint32_t(S[s0 & 0xff]) | uint32_t(S[(s3 >> 8) & 0xff]) << 8 |
                 uint32_t(S[(s2 >> 16) & 0xff]) << 16 | uint32_t(S[s1 >> 24]) << 24) ^ load32(rk);
  uint32_t o1 = (uint32_t(S[s1 & 0xff]) | uint32_t(S[(s0 >> 8) & 0xff]) << 8 |
                 uint32_t(S[(s3 >> 16) & 0xff]) << 16 | uint32_t(S[s2 >> 24]) << 24) ^ load32(rk + 4);
  uint32_t o2 = (uint32_t(S[s2 & 0xff]) | uint32_t(S[(s1 >> 8) & 0xff]) << 8 |
                 uint32_t(S[(s0 >> 16) & 0xff]) << 16 | uint32_t(S[s3 >> 24]) << 24) ^ load32(rk + 8);
  uint32_t o3 = (uint32_t(S[s3 & 0xff]) | uint32_t(S[(s2 >> 8) & 0xff]) << 8 |
                 uint32_t(S[(s1 >> 16) & 0xff]) << 16 | uint32_t(S[s0 >> 24]) << 24) ^ load32(rk + 12);
  store32(b, o0);
  store32(b + 4, o1);
  store32(b + 8, o2);
  store32(b + 12, o3);
}

// Encrypts or decrypts bit by bit, most significant bit first, at the cost of one block encryption
// per bit, 128 for a block. Each data bit is XORed with the top bit of the encrypted shift
// register.
void Rijndael::cfb1(const unsigned char* input, int blocks, unsigned char* outBuffer,
                    bool decrypting) {
  unsigned char reg[16], out[16];
  std::memcpy(reg, m_initVector, 16);
  const int bytes = blocks * 16;
  for (int i = 0; i < bytes; ++i) {
    const unsigned char in = input[i];  // read before the write: in place is allowed
    unsigned char res = 0;
    for (int bit = 7; bit >= 0; --bit) {
      encrypt(reg, out);
      const unsigned inBit = (in >> bit) & 1u;
      const unsigned outBit = inBit ^ (out[0] >> 7);
      res = uint8_t(res | (outBit << bit));
      // The register takes the cipher bit in both directions, which is the input when decrypting
      // and the output when encrypting. That keeps both sides' registers equal.
      const unsigned feed = decrypting ? inBit : outBit;
      // Going upwards lets each byte take the top bit of its neighbour before that neighbour is
      // shifted.
      for (int k = 0; k < 15; ++k) reg[k] = uint8_t((reg[k] << 1) | (reg[k + 1] >> 7));
      reg[15] = uint8_t((reg[15] << 1) | feed);
    }
    outBuffer[i] = res;
  }
}

// inputLen and the result count bits, unlike the pad calls, which count bytes. Bits beyond the
// last whole block are ignored: 300 gives two blocks and returns 256.
int Rijndael::blockEncrypt(const unsigned char* input, int inputLen, unsigned char* outBuffer) {
  if (m_state != Valid) return RE_NOT_INITIALIZED;
  if (m_direction != Encrypt) return RE_BAD_DIRECTION;
  if (!input || inputLen <= 0) return 0;
  const int blocks = inputLen / 128;
  switch (m_mode) {
    case ECB:
      for (int i = 0; i < blocks; ++i) encrypt(input + 16 * i, outBuffer + 16 * i);
      break;
    case CBC: {
      unsigned char chain[16];
      std::memcpy(chain, m_initVector, 16);
      for (int i = 0; i < blocks; ++i) {
        xor16(chain, chain, input + 16 * i);
        encrypt(chain, chain);
        std::memcpy(outBuffer + 16 * i, chain, 16);
      }
      break;
    }
    case CFB1:
      cfb1(input, blocks, outBuffer, false);
      break;
    default:
      return RE_UNSUPPORTED_MODE;
  }
  return 128 * blocks;
}

int Rijndael::blockDecrypt(const unsigned char* input, int inputLen, unsigned char* outBuffer) {
  if (m_state != Valid) return RE_NOT_INITIALIZED;
  // CFB1 passes with either direction, because init leaves the same forward schedule for both.
  if (m_direction == Encrypt && (m_mode == ECB || m_mode == CBC)) return RE_BAD_DIRECTION;
  if (!input || inputLen <= 0) return 0;
  const int blocks = inputLen / 128;
  switch (m_mode) {
    case ECB:
      for (int i = 0; i < blocks; ++i) decrypt(input + 16 * i, outBuffer + 16 * i);
      break;
    case CBC: {
      unsigned char chain[16], cipher[16];
      std::memcpy(chain, m_initVector, 16);
      for (int i = 0; i < blocks; ++i) {
        // The cipher block is saved first: decrypting in place overwrites it, and the next block
        // needs it as its chaining value.
        std::memcpy(cipher, input + 16 * i, 16);
        decrypt(cipher, outBuffer + 16 * i);
        xor16(outBuffer + 16 * i, outBuffer + 16 * i, chain);
        std::memcpy(chain, cipher, 16);
      }
      break;
    }
    case CFB1:
      cfb1(input, blocks, outBuffer, true);
      break;
    default:
      return RE_UNSUPPORTED_MODE;
  }
  return 128 * blocks;
}

// Adds 1 to 16 padding bytes, each holding their count, so outBuffer needs room for the next
// multiple of 16 above inputOctets. 20 bytes get twelve bytes of value 12 and return 32; 16 bytes
// get a whole extra block and also return 32. Empty input writes nothing and returns 0.
int Rijndael::padEncrypt(const unsigned char* input, int inputOctets, unsigned char* outBuffer) {
  if (m_state != Valid || m_direction != Encrypt) return RE_NOT_INITIALIZED;
  if (!input || inputOctets <= 0) return 0;
  if (m_mode != ECB && m_mode != CBC) return RE_UNSUPPORTED_MODE;
  const int blocks = inputOctets / 16;
  const int rest = inputOctets % 16;
  unsigned char last[16];
  std::memcpy(last, input + 16 * blocks, static_cast<size_t>(rest));
  std::memset(last + rest, 16 - rest, static_cast<size_t>(16 - rest));

  unsigned char chain[16] = {};
  if (m_mode == CBC) std::memcpy(chain, m_initVector, 16);
  for (int i = 0; i <= blocks; ++i) {
    const unsigned char* src = i < blocks ? input + 16 * i : last;
    unsigned char* dst = outBuffer + 16 * i;
    if (m_mode == CBC) {
      xor16(chain, chain, src);
      encrypt(chain, chain);
      std::memcpy(dst, chain, 16);
    } else {
      encrypt(src, dst);
    }
  }
  return 16 * (blocks + 1);
}

// Reverses padEncrypt and returns the length without padding: 32 bytes ending in twelve 12s return
// 20. When the padding check fails, the blocks before the last have already been written to
// outBuffer.
int Rijndael::padDecrypt(const unsigned char* input, int inputOctets, unsigned char* outBuffer) {
  if (m_state != Valid) return RE_NOT_INITIALIZED;
  if (m_direction != Decrypt) return RE_BAD_DIRECTION;
  if (!input || inputOctets <= 0) return 0;
  if (m_mode != ECB && m_mode != CBC) return RE_UNSUPPORTED_MODE;
  if (inputOctets % 16) return RE_CORRUPTED_DATA;
  const int blocks = inputOctets / 16;

  unsigned char chain[16] = {}, cipher[16], last[16];
  if (m_mode == CBC) std::memcpy(chain, m_initVector, 16);
  for (int i = 0; i < blocks; ++i) {
    std::memcpy(cipher, input + 16 * i, 16);
    // The last block is decrypted into a local, so its padding never reaches outBuffer, which
    // needs room for the plain data alone.
    unsigned char* dst = i + 1 < blocks ? outBuffer + 16 * i : last;
    decrypt(cipher, dst);
    if (m_mode == CBC) {
      xor16(dst, dst, chain);
      std::memcpy(chain, cipher, 16);
    }
  }
  const int pad = last[15];
  // This range check also keeps 16 - pad from going negative in the loop and the copy below.
  if (pad < 1 || pad > 16) return RE_CORRUPTED_DATA;
  for (int i = 16 - pad; i < 16; ++i)
    if (last[i] != pad) return RE_CORRUPTED_DATA;
  std::memcpy(outBuffer + 16 * (blocks - 1), last, static_cast<size_t>(16 - pad));
  return inputOctets - pad;
}
