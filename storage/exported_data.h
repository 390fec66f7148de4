// The storage layer's exported data (defined with the C entry points).
#pragma once

#include <cstdint>

extern "C" {
// Heap copy of the key in force (no terminator), null when none.
extern unsigned char* codeBuf;
// Its byte count: the key's length, or 92 for the built-in key; 0 when none.
extern int16_t codeLen;
// The temporary buffer of the scrambled request in progress, null otherwise.
extern unsigned char* wBuf;
}
