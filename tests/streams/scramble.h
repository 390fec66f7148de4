// Builds files in the library's AES-256 stream form without the library:
// whole 16-byte blocks are AES-256-ECB (done by the openssl command), a short
// tail is XORed with the last cipher block, or with AES of a zero block when
// there is no whole block.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace scramble {

inline std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// AES-256-ECB of whole blocks under a 32-byte key.
inline std::string aesEcb(const std::string& blocks, const std::string& key32) {
  kovatest::writeFile("scramble.in", blocks);
  auto r = kovatest::runCommand({"/usr/bin/openssl", "enc", "-aes-256-ecb", "-nopad", "-K", hex(key32), "-in",
                                 "scramble.in", "-out", "scramble.out"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return kovatest::readFile("scramble.out");
}

// `key` is a text of exactly 32 characters.
inline std::string encode(const std::string& plain, const std::string& key) {
  size_t whole = plain.size() / 16 * 16;
  std::string out = whole ? aesEcb(plain.substr(0, whole), key) : std::string();
  std::string feedback = whole ? out.substr(whole - 16) : aesEcb(std::string(16, '\0'), key);
  for (size_t i = whole; i < plain.size(); ++i) out += static_cast<char>(plain[i] ^ feedback[i - whole]);
  return out;
}

}  // namespace scramble
