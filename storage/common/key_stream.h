// The key stream of station database files, shared by both libraries.
//
// For a key K of L bytes, stream byte number j (0 <= j < L) is
// (K[L-1-j] * 4) mod 256: the key read from its last byte to its first, only
// the low six bits of each key byte taking part. A stream "restarts" at the
// first byte of every page of a database file and at every xorcode call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kova::storage {

class KeyStream {
 public:
  // Longest key the file form holds (its count is a signed 16-bit number).
  static constexpr size_t kMaxKeyLength = 32767;
  // Largest page size of the engine; every page phase fits below it.
  static constexpr size_t kSpan = 65536;

  // `key` must hold 1..kMaxKeyLength bytes. Precomputes kSpan stream bytes
  // (64 KiB), so build one per key, not per request.
  KeyStream(const unsigned char* key, size_t length);
  static std::shared_ptr<const KeyStream> make(const unsigned char* key, size_t length);

  const unsigned char* keyBytes() const { return key_.data(); }
  size_t keyLength() const { return key_.size(); }
  bool sameKey(const unsigned char* key, size_t length) const;

  // dst[i] = src[i] XOR the stream at position `start + i`, the stream
  // restarting every `period` positions. `period` is a page size (a power of
  // two, 512..kSpan) for database files, or cycle() for a stream that runs on
  // with the offset alone. src may equal dst (not overlap otherwise).
  void apply(const unsigned char* src, unsigned char* dst, size_t n, uint64_t start,
             uint32_t period) const;

  // The stream started afresh at 0 and running on (xorcode).
  void applyFromStart(const unsigned char* src, unsigned char* dst, size_t n) const {
    apply(src, dst, n, 0, cycle_);
  }

  // Largest multiple of L not above kSpan: with this period position p gets
  // stream byte p mod L.
  uint32_t cycle() const { return cycle_; }

 private:
  std::vector<unsigned char> key_;
  std::vector<unsigned char> stream_;  // stream_[i] = stream byte (i mod L)
  uint32_t cycle_;
};

// One-shot form of applyFromStart for a key used once (no precomputation):
// dst[i] = src[i] XOR stream byte (i mod length). src may equal dst.
void applyKeyOnce(const unsigned char* key, size_t length, const unsigned char* src,
                  unsigned char* dst, size_t n);

// dst[i] = src[i] ^ pad[i] for i < n, a vector at a time. src may equal dst.
void xorBytes(unsigned char* dst, const unsigned char* src, const unsigned char* pad, size_t n);

}  // namespace kova::storage
