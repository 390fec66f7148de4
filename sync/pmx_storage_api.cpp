#include "sync/pmx_storage_api.h"

#include <type_traits>

#include "sync/pmx_storage.h"

extern "C" int sqlite3_open(const char* name, sqlite3** db, const char* key) {
  return pmx::storage::open(name, db, key);
}

extern "C" int sqlite3_open16(const void* name, sqlite3** db) {
  return pmx::storage::open16(name, db);
}

// There is no key parameter: openV2 passes null, which clears the key of an earlier sqlite3_open
// when `vfs` resolves to the library's own layer.
extern "C" int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
  return pmx::storage::openV2(name, db, flags, vfs);
}

extern "C" void xorcode(const unsigned char* src, int len, unsigned char* dst, const char* key) {
  pmx::storage::xorcode(src, len, dst, key);
}

extern "C" const char* sqlite3_errmsg(sqlite3* db) { return pmx::storage::errmsg(db); }

extern "C" int sqlite3_exec(sqlite3* db, const char* sql,
                            int (*callback)(void*, int, char**, char**), void* arg,
                            char** errmsg) {
  return pmx::storage::exec(db, sql, callback, arg, errmsg);
}

extern "C" const char* sqlite3_errstr(int rc) { return pmx::storage::errstr(rc); }

// The public header gives hosts only the type of the keyed open.
static_assert(std::is_same_v<decltype(&sqlite3_open), KovaKeyedOpen>);
