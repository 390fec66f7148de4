// The engine entry points libpmx exports under the engine's own names (C
// linkage). sqlite3_open takes the storage key as a third argument, so this
// header cannot be included next to <sqlite3.h>; hosts that use both declare
// these in a unit of their own.
#pragma once

#include "platform/export.h"

struct sqlite3;

extern "C" {
// Opens `name` (UTF-8) read-write, creating it, with `key` (empty: no
// scrambling). The key is taken for every later open of the process until
// the next open; files already open keep theirs.
KOVA_API int sqlite3_open(const char* name, sqlite3** db, const char* key);
// The engine's UTF-16 open (the connection uses UTF-16 text), without a key.
KOVA_API int sqlite3_open16(const void* name, sqlite3** db);
// The engine's open, without a key.
KOVA_API int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs);
// The engine's, with 26 worded "file is encrypted or is not a database".
KOVA_API const char* sqlite3_errmsg(sqlite3* db);
KOVA_API int sqlite3_exec(sqlite3* db, const char* sql,
                          int (*callback)(void*, int, char**, char**), void* arg, char** errmsg);
KOVA_API const char* sqlite3_errstr(int rc);
// dst[i] = src[i] XOR the key stream of `key` starting afresh; len < 1
// writes nothing; src may be dst.
KOVA_API void xorcode(const unsigned char* src, int len, unsigned char* dst, const char* key);
}
