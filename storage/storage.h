// The installer's storage layer, as the rest of the library calls it.
//
// The exported C entry points (`sqlite3_open` with its third argument, the key;
// `sqlite3_open16`, `sqlite3_close`, `sqlite3_errmsg`, `sqlite3_exec`,
// `sqlite3_errmsg16`, `sqlite3_errstr`, `xorcode`, `codeBuf`, `codeLen`, `wBuf`) cannot be
// declared next to <sqlite3.h>, whose two-argument `sqlite3_open` has the same
// C name. Library code therefore calls these functions, which do exactly what
// the exports do. (Calls to sqlite3_close/errmsg/errmsg16/exec/errstr through
// <sqlite3.h> reach the same wrappers: the library binds its own exports.)
//
// Threads: the key in force, the list of our open connections, the opens
// and closes under way and the scratch buffers are process-wide and guarded
// by one lock of this layer (storage.cpp). It is a leaf: held only while that
// state is read or changed, never across a call into the engine, a box or
// the log, so it can be taken under any other lock of the library. Each open
// file and each xorcode call keeps the key it started with until it is done,
// so a close in another thread never frees a key still being read. Keyed
// opens and closes may run in any threads; with the same key they never
// refuse each other. One connection is still used by one thread at a time.
#pragma once

#include <cstdint>

struct sqlite3;

namespace kova::storage {

// Name of our file layer; it becomes the process's default at the first keyed
// open. A host that wants a stock file names the engine's own ("unix").
constexpr const char kVfsName[] = "kova";

// Opens `name` (UTF-8) read-write, creating it, with the storage key `key`
// (a zero-terminated 8-bit text; 0 to 4 characters, or null, select the
// built-in key; 5 to 32767 characters are used as given).
// The key is process-wide: a key whose bytes differ from those of connections
// still open (or being opened or closed in another thread) is refused
// (SQLITE_ERROR, a connection carrying the message, which the caller closes;
// the key in force is kept). Returns the engine's result code; a wrong key
// or a foreign file is noticed at the first statement that reads the file
// (26). Without memory to list the connection as ours it is closed again:
// SQLITE_NOMEM and *db null, as the engine leaves a failed open. A new
// database gets page size 1024.
int open(const char* name, sqlite3** db, const char* key);

// As `open`, with a UTF-16 file name; the connection uses UTF-16 text.
int open16(const void* name, sqlite3** db, const char* key);

// Closes a connection. After a successful close of one of our connections
// prints "close codeBuf\n" and releases the key with the last one; a close
// that fails (SQLITE_BUSY) leaves it open and ours, with the key in force. Any
// other connection is closed exactly as the engine does.
int close(sqlite3* db);

// The engine's message, with 26 worded "file is encrypted or is not a
// database" on our connections; others get the engine's own text.
const char* errmsg(sqlite3* db);

// The same in UTF-16.
const void* errmsg16(sqlite3* db);

// The engine's sqlite3_exec; on our connections its error text for 26 is
// worded as errmsg words it.
int exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
         char** errmsg);

// The engine's text for a result code, 26 worded as above.
const char* errstr(int rc);

// dst[i] = src[i] XOR the key stream of the key in force (restarting at 0).
// src and dst may be the same buffer; len <= 0 writes nothing. With no key in
// force the bytes are copied unchanged.
void xorcode(const unsigned char* src, int len, unsigned char* dst);

// Whether `db` was opened by our keyed open and is still open.
bool isOurs(sqlite3* db);

// While set and returning true, putting a newly opened connection on the list
// of ours fails as if memory ran out. Null unless set. Not exported: only a
// program linked with the library's objects can set it, so that a test can
// reach the open's out-of-memory path.
void setListingFaultHook(bool (*fails)());

}  // namespace kova::storage
