// Values that a dump has to carry exactly: infinities, negative zero, reals
// that need all 17 digits or that the engine's quote() does not give back,
// texts holding zero bytes and a blob of every byte value.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kovatest {

// (type, bytes): a real as the 8 bytes of its double, so that -0.0 differs
// from 0.0; an integer in decimal; a text or blob as its bytes.
using StoredValue = std::pair<int, std::string>;

// Creates table vals(k INTEGER PRIMARY KEY, v), v without affinity, and
// fills it. The text with zero bytes is CAST(X'4142004344' AS TEXT).
// False when any insert failed.
inline bool fillHardValues(sqlite3* db) {
  bool ok = SQLITE_OK == sqlite3_exec(db,
                                      "CREATE TABLE vals(k INTEGER PRIMARY KEY, v);"
                                      "INSERT INTO vals(v) VALUES(1e308*10), (-1e308*10), (-0.0), "
                                      "(0.0), (NULL), (CAST(X'4142004344' AS TEXT)),"
                                      "(-9223372036854775808), (9223372036854775807), (''), (X'');",
                                      nullptr, nullptr, nullptr);
  std::vector<double> reals = {0.30000000000000004,
                               1.7976931348623157e308,
                               -2.2250738585072014e-308,
                               4.9406564584124654e-324,
                               1.0000000000000002,
                               0.1,
                               1e20,
                               -123456789.125,
                               -2.3974632447614849e-290,
                               -6.4883151700602646e-307};
  // Some of the smallest magnitudes, where the engine's quote() text often
  // reads back as a neighbouring value.
  uint64_t x = 88172645463325252u;
  for (int i = 0; i < 64; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    uint64_t bits = (x & 0x800FFFFFFFFFFFFFu) | ((x >> 52) % 40) << 52;
    double d;
    memcpy(&d, &bits, sizeof d);
    reals.push_back(d);
  }
  std::vector<std::string> texts = {std::string("\0", 1),   std::string("\0\0x\0", 4),    std::string("it's\0'q'", 8),
                                    std::string(300, '\0'), std::string("\xA5\0\xA5", 3), "plain 'q'"};
  std::string spread;
  for (int i = 0; i < 3000; ++i) spread += std::string("a\0", 2);
  texts.push_back(spread);
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);

  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO vals(v) VALUES(?1)", -1, &st, nullptr);
  auto insert = [&](auto bind) {
    bind();
    ok = sqlite3_step(st) == SQLITE_DONE && ok;
    sqlite3_reset(st);
  };
  for (double d : reals) insert([&] { sqlite3_bind_double(st, 1, d); });
  for (const std::string& t : texts)
    insert([&] { sqlite3_bind_text(st, 1, t.data(), static_cast<int>(t.size()), SQLITE_STATIC); });
  insert([&] { sqlite3_bind_blob(st, 1, every.data(), static_cast<int>(every.size()), SQLITE_STATIC); });
  return sqlite3_finalize(st) == SQLITE_OK && ok;
}

inline std::vector<StoredValue> readValues(sqlite3* db) {
  std::vector<StoredValue> values;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM vals ORDER BY k", -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    int type = sqlite3_column_type(st, 0);
    std::string bytes;
    if (type == SQLITE_FLOAT) {
      double d = sqlite3_column_double(st, 0);
      bytes.assign(reinterpret_cast<const char*>(&d), sizeof d);
    } else if (type != SQLITE_NULL) {
      const void* p = type == SQLITE_BLOB ? sqlite3_column_blob(st, 0) : sqlite3_column_text(st, 0);
      bytes.assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    }
    values.emplace_back(type, bytes);
  }
  sqlite3_finalize(st);
  return values;
}

// The engine's own quote() of the blob of every byte value, which a dump
// must write the same way.
inline std::string engineQuoteOfEveryByte(sqlite3* db) {
  std::string text;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT quote(v) FROM vals WHERE length(v) = 256 AND typeof(v) = 'blob'", -1, &st,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return text;
}

}  // namespace kovatest
