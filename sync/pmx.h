// The worker thread of the mirror and the library's version: the viewer asks
// PmxVersion, then starts KovaPipe on a thread of its own with a filled
// parameter block that stays valid and in place while the thread runs.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "sync/params.h"

enum {
  DLL_VERSION = 8,
  MIN_KOVA_VERSION = 20,  // accepted station database versions, both inclusive
  MAX_KOVA_VERSION = 23,
  KOVA_SQL_POLL_TIME = 1000,  // ms between two ticks
};

// Exit codes of KovaPipe.
enum : int32_t {
  kPipeNoLog = -1,         // the log file cannot be created
  kPipeStopped = 0,        // orderly stop after a refused start-up check
  kPipeNoMutex = 1,        // the named mutex can be neither created nor opened
  kPipeNoStation = 2,      // the station database cannot be opened
  kPipeNoPosition = 4,     // the MySQL replay position cannot be read
  kPipeNoStart = 5,        // a start position cannot be read after the decision
  kPipeNoDumpPoint = 6,    // the station's dump point cannot be read
  kPipeSyncFailed = 7,     // full synchronisation failed
  kPipeBusy = 8,           // another KovaPipe runs in this process: refused, nothing touched
};

extern "C" {

// Serials of the station database and of the mirror (NUL-terminated).
KOVA_API extern char KovaSerial[256];
KOVA_API extern char MySqlSerial[256];

KOVA_API uint32_t PmxVersion(void);

// The thread procedure: `param` points to a params_t. Returns only after a
// refused or failed start-up, with one of the codes above (as a 32-bit
// value), or with kPipeStopped when a change's position cannot be stored in
// import_status or DumpStop (logged); the poll loop has no other way out.
// One worker per process: a call while another runs returns kPipeBusy at
// once, after appending one line to its own log file (nothing when that file
// is the running worker's log), and leaves the running worker alone.
KOVA_API uint32_t KovaPipe(void* param);

}  // extern "C"
