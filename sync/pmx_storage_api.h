// The engine entry points libpmx exports under the engine's own names (C
// linkage). All but the keyed sqlite3_open agree with <sqlite3.h> and are
// declared in kova/pmx.h; sqlite3_open takes the storage key as a third
// argument, so this header cannot be included next to <sqlite3.h>.
#pragma once

#include "kova/pmx.h"
#include "platform/export.h"

extern "C" {
// Opens `name` (UTF-8) read-write, creating it, with `key` (empty: no
// scrambling). The key is taken for every later open of the process until
// the next open; files already open keep theirs.
KOVA_API int sqlite3_open(const char* name, sqlite3** db, const char* key);
}
