// The installer's storage layer, as the rest of the library calls it.
//
// The exported C entry points (`sqlite3_open` with its third argument, the key;
// `sqlite3_open16`, `sqlite3_close`, `xorcode`, `codeBuf`, `codeLen`, `wBuf`)
// cannot be declared next to <sqlite3.h>, whose two-argument `sqlite3_open`
// has the same C name. Library code therefore calls these functions, which do
// exactly what the exports do.
#pragma once

#include <cstdint>

struct sqlite3;

namespace kova::storage {

// Opens `name` (UTF-8) read-write, creating it, with the storage key `key`
// (a zero-terminated 8-bit text; 0 to 4 characters select the built-in key).
// The key is process-wide: every connection open at the same time must use the
// same one. Returns the engine's result code; a wrong key or a foreign file is
// noticed at the first statement that reads the file (26).
int open(const char* name, sqlite3** db, const char* key);

// As `open`, with a UTF-16 file name; the connection uses UTF-16 text.
int open16(const void* name, sqlite3** db, const char* key);

// Closes a connection; after a successful close of one of our connections
// prints "close codeBuf\n" and releases the key with the last one.
int close(sqlite3* db);

// dst[i] = src[i] XOR the key stream of the key in force (restarting at 0).
// src and dst may be the same buffer; len <= 0 writes nothing.
void xorcode(const unsigned char* src, int len, unsigned char* dst);

}  // namespace kova::storage
