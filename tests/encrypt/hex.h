// Hex helpers for the cipher tests.
#pragma once

#include <string>

namespace enctest {

// Two digits make one byte; an odd last digit is dropped, so "abc" gives the single byte 0xab.
inline std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would shift to a negative index into the digit table.
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
inline unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }

}  // namespace enctest
