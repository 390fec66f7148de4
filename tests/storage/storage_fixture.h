// Helpers of the storage tests: the file form computed from its formula.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "storage/storage.h"
#include "test_util.h"

namespace storagetest {

// Byte j of the key stream: the key read backwards, low six bits shifted up.
inline unsigned char streamByte(const std::string& key, size_t j) {
  return static_cast<unsigned char>(static_cast<unsigned char>(key[key.size() - 1 - j]) << 2);
}

// A database file in its stored form back to plain: byte o was XORed with
// stream byte ((o mod pageSize) mod L).
inline std::string unscramblePages(const std::string& raw, const std::string& key,
                                   size_t pageSize = 1024) {
  std::string out = raw;
  for (size_t o = 0; o < out.size(); ++o)
    out[o] = static_cast<char>(out[o] ^ streamByte(key, (o % pageSize) % key.size()));
  return out;
}

// The same with the stream running on with the offset (the other library's journals).
inline std::string scrambleByOffset(const std::string& raw, const std::string& key) {
  std::string out = raw;
  for (size_t o = 0; o < out.size(); ++o)
    out[o] = static_cast<char>(out[o] ^ streamByte(key, o % key.size()));
  return out;
}

inline const std::string kProductMagic("Norvo KovaSQL 3\0", 16);
inline const std::string kStockMagic("SQLite format 3\0", 16);
inline const std::string kNotADb = "file is encrypted or is not a database";

// Runs sql; returns the result code, the rows in `rows` ("a|b\n" each).
inline int run(sqlite3* db, const std::string& sql, std::string* rows = nullptr,
               std::string* err = nullptr) {
  char* msg = nullptr;
  auto cb = [](void* arg, int n, char** v, char**) {
    auto* out = static_cast<std::string*>(arg);
    if (!out) return 0;
    for (int i = 0; i < n; ++i) {
      if (i) *out += '|';
      *out += v[i] ? v[i] : "NULL";
    }
    *out += '\n';
    return 0;
  };
  int rc = sqlite3_exec(db, sql.c_str(), cb, rows, &msg);
  if (err) *err = msg ? msg : "";
  sqlite3_free(msg);
  return rc;
}

// A stock file made by the engine alone, in its own file form.
inline void makeStockFile(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix");
  run(db, "PRAGMA page_size=1024; " + sql);
  sqlite3_close(db);
}

}  // namespace storagetest
