// What a host sees of the library: the exported C entry points (its public
// header), the storage layer's keyed open and the message-box hook.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kova/installer.h"

namespace host {

using KeyedOpen = int (*)(const char*, sqlite3**, const char*);
inline const KeyedOpen keyedOpen = reinterpret_cast<KeyedOpen>(reinterpret_cast<void (*)()>(&sqlite3_open));

inline char* c(const std::string& s) { return const_cast<char*>(s.c_str()); }

struct Box {
  std::string text, caption;
  unsigned style;
};
inline std::vector<Box>& boxes() {
  static std::vector<Box> b;
  return b;
}
inline int recordBox(const char* text, const char* caption, unsigned style) {
  boxes().push_back({text, caption, style});
  return 1;
}

// Every test's start: boxes recorded from an empty list, the station key set.
inline void start(const char* stationKey) {
  boxes().clear();
  KovaSetMessageBoxHandler(recordBox);
  KovaSetSetting("STATION_KEY", stationKey);
}

using Rows = std::vector<std::vector<std::string>>;

// Rows of `sql` in a station database opened with `key`; NULL reads "<null>".
// Throws a text on any failure, so a test sees the engine's message.
inline Rows query(const std::string& path, const std::string& key, const std::string& sql) {
  sqlite3* db = nullptr;
  if (keyedOpen(path.c_str(), &db, key.c_str()) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::string("open failed: ") + path;
  }
  Rows rows;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      row.push_back(t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(st, i)))
                      : "<null>");
    }
    rows.push_back(row);
    rc = SQLITE_OK;
  }
  std::string err = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw "query failed: " + err;
  return rows;
}

inline void exec(const std::string& path, const std::string& key, const std::string& sql) {
  sqlite3* db = nullptr;
  keyedOpen(path.c_str(), &db, key.c_str());
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string e = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw "exec failed: " + e;
}

}  // namespace host
