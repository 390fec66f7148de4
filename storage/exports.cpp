// The C entry points of the storage layer. This file must not see <sqlite3.h>:
// our sqlite3_open takes a third argument, the key.
#include <cstdint>
#include <type_traits>

#include "kova/installer.h"
#include "platform/export.h"
#include "storage/storage.h"

extern "C" {

KOVA_API unsigned char* codeBuf = nullptr;
KOVA_API int16_t codeLen = 0;
KOVA_API unsigned char* wBuf = nullptr;

KOVA_API int sqlite3_open(const char* name, sqlite3** db, const char* key) {
  return kova::storage::open(name, db, key);
}

KOVA_API int sqlite3_open16(const void* name, sqlite3** db, const char* key) {
  return kova::storage::open16(name, db, key);
}

KOVA_API int sqlite3_close(sqlite3* db) { return kova::storage::close(db); }

KOVA_API const char* sqlite3_errmsg(sqlite3* db) { return kova::storage::errmsg(db); }

KOVA_API const void* sqlite3_errmsg16(sqlite3* db) { return kova::storage::errmsg16(db); }

KOVA_API int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                          void* arg, char** errmsg) {
  return kova::storage::exec(db, sql, callback, arg, errmsg);
}

KOVA_API const char* sqlite3_errstr(int rc) { return kova::storage::errstr(rc); }

KOVA_API void xorcode(const unsigned char* src, int len, unsigned char* dst) {
  kova::storage::xorcode(src, len, dst);
}

}  // extern "C"

// The public header gives hosts only the types of the keyed opens.
static_assert(std::is_same_v<decltype(&sqlite3_open), KovaKeyedOpen>);
static_assert(std::is_same_v<decltype(&sqlite3_open16), KovaKeyedOpen16>);
