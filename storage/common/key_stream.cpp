/*
 * Turns a key into a repeating pad and XORs buffers with it, so the same call scrambles and
 * unscrambles. The constructor lays the pad out once; apply walks it in runs that wrap at the
 * period and leaves the byte work to xorBytes. applyKeyOnce derives the same bytes straight from
 * the key.
 */
#include "storage/common/key_stream.h"

#include <cstring>

namespace kova::storage {

KeyStream::KeyStream(const unsigned char* key, size_t length)
    : key_(key, key + length), stream_(kSpan) {
  const size_t l = key_.size();
  // Key bytes 1, 2, 3 give a pad that begins 12, 8, 4.
  for (size_t j = 0; j < l && j < kSpan; ++j)
    stream_[j] = static_cast<unsigned char>((key_[l - 1 - j] << 2) & 0xFF);
  // Copies from one key length back, so it must run upwards.
  for (size_t i = l; i < kSpan; ++i) stream_[i] = stream_[i - l];
  // A 5-byte key gives 65535, so wrapping there falls on a key boundary.
  cycle_ = static_cast<uint32_t>((kSpan / l) * l);
}

std::shared_ptr<const KeyStream> KeyStream::make(const unsigned char* key, size_t length) {
  if (!key || length == 0 || length > kMaxKeyLength) return nullptr;
  return std::make_shared<const KeyStream>(key, length);
}

bool KeyStream::sameKey(const unsigned char* key, size_t length) const {
  return length == key_.size() && std::memcmp(key, key_.data(), length) == 0;
}

void KeyStream::apply(const unsigned char* src, unsigned char* dst, size_t n, uint64_t start,
                      uint32_t period) const {
  if (period == 0 || period > kSpan) period = cycle_;
  size_t j = static_cast<size_t>(start % period);
  // With period 1024, start 1000 and n 100, the first run takes 24 bytes and the second 76 from
  // pad offset 0.
  while (n > 0) {
    size_t seg = period - j;
    if (seg > n) seg = n;
    xorBytes(dst, src, stream_.data() + j, seg);
    dst += seg;
    src += seg;
    n -= seg;
    j = 0;
  }
}

void applyKeyOnce(const unsigned char* key, size_t length, const unsigned char* src,
                  unsigned char* dst, size_t n) {
  if (!key || length == 0) return;
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    dst[i] = static_cast<unsigned char>(src[i] ^ ((key[length - 1 - j] << 2) & 0xFF));
    if (++j == length) j = 0;
  }
}

void xorBytes(unsigned char* dst, const unsigned char* src, const unsigned char* pad, size_t n) {
  typedef unsigned char V16 __attribute__((vector_size(16)));
  size_t i = 0;
  // memcpy lets the buffers be unaligned.
  for (; i + 32 <= n; i += 32) {
    V16 a, b, p, q;
    std::memcpy(&a, src + i, 16);
    std::memcpy(&b, src + i + 16, 16);
    std::memcpy(&p, pad + i, 16);
    std::memcpy(&q, pad + i + 16, 16);
    a ^= p;
    b ^= q;
    std::memcpy(dst + i, &a, 16);
    std::memcpy(dst + i + 16, &b, 16);
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t a, p;
    std::memcpy(&a, src + i, 8);
    std::memcpy(&p, pad + i, 8);
    a ^= p;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i] ^ pad[i]);
}

}  // namespace kova::storage
