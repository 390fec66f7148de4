// Temporary stand-in until the scrambled layer lands: plain files, no magic.
#include "storage/storage.h"

#include <sqlite3.h>

namespace kova::storage {

int open(const char* name, sqlite3** db, const char*) {
  return sqlite3_open_v2(name, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
}

int open16(const void* name, sqlite3** db, const char*) { return sqlite3_open16(name, db); }

int close(sqlite3* db) { return sqlite3_close(db); }

void xorcode(const unsigned char* src, int len, unsigned char* dst) {
  for (int i = 0; i < len; ++i) dst[i] = src[i];
}

}  // namespace kova::storage
