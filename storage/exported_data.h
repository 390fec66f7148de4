// The storage layer's exported data (defined with the C entry points).
// Written only under the storage layer's lock (storage.h) and kept for hosts
// that read them; nothing in the library reads them. Read on one thread while
// another opens, closes or writes, they race by nature: `codeBuf` may name a
// key that a close is releasing, `wBuf` a buffer being given back.
#pragma once

#include <cstdint>

extern "C" {
// Heap copy of the key in force (no terminator), null when none.
extern unsigned char* codeBuf;
// Its byte count: the key's length, or 92 for the built-in key; 0 when none.
extern int16_t codeLen;
// The temporary buffer of the scrambled write in progress (the latest begun
// while writes of several threads overlap), null otherwise.
extern unsigned char* wBuf;
}
