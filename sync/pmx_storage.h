// libpmx's variant of the station database storage: the same file form as
// the installer's (product magic on page 1, pages scrambled with the key
// stream restarting at every page), but
//   - the key is the one given to the last keyed open, and an empty key means
//     no scrambling (no built-in key);
//   - every file the engine opens through the layer is scrambled while a key
//     is in force: databases, journals, temporary files;
//   - each open file keeps the key it was opened with, and a rollback journal
//     the key of its database file, so a later open without a key does not
//     change files that are already open.
// A journal left by either library is recognised by its header and rolled
// back by the other.
//
// The exported C entry points (sqlite3_open with the key as third argument,
// sqlite3_open16, sqlite3_open_v2, xorcode) cannot be declared next to
// <sqlite3.h>; the library's own code calls these functions instead. (Calls
// to sqlite3_errmsg/exec/errstr through <sqlite3.h> reach the wrappers
// below: the library binds its own exports.)
#pragma once

struct sqlite3;

namespace pmx::storage {

// Name under which the layer is registered, as the engine's default.
extern const char kLayerName[];

// The open behind every export: finds the file layer `vfs` (null = default),
// makes `key` (null or empty = none) the key of later opens on our layer,
// then runs the engine's open. An unknown `vfs` fails as the engine does
// (1, "no such vfs: ...") and leaves the key alone; 7 when the key copy
// cannot be made (*db null, key unchanged).
int openKeyedConnection(const char* name, sqlite3** db, int flags, const char* vfs,
                        const char* key);

// Read-write, created when missing, with `key`.
int open(const char* name, sqlite3** db, const char* key);

// The engine's UTF-16 open (read-write, create; UTF-16 text) with no key.
int open16(const void* name, sqlite3** db);

// The engine's open with no key.
int openV2(const char* name, sqlite3** db, int flags, const char* vfs);

// The engine's messages, with 26 worded "file is encrypted or is not a
// database" as this system reports it.
const char* errmsg(sqlite3* db);
int exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
         char** err);
const char* errstr(int rc);

// dst[i] = src[i] XOR the key stream of `key` (L = strlen(key)) starting at
// 0. src and dst may be the same buffer; len < 1 writes nothing; a null or
// empty key copies src unchanged.
void xorcode(const unsigned char* src, int len, unsigned char* dst, const char* key);

}  // namespace pmx::storage
