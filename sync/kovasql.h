// Everything libpmx does on the station database: the worker's one engine
// connection, statements under the station database mutex, the change feed
// into the statement queue, and the few bookkeeping rows the mirror needs.
// Only the worker thread calls these. Unless said otherwise a function
// returns 1 for success and 0 for failure and writes failures to the log.
#pragma once

#include <cstdint>

#include "sync/common.h"
#include "sync/params.h"

// StartPosition, param_t, DID/DTIME, gMutex and the exported station side
// (KovaConnect ... Cols_callback): kova/pmx.h.

namespace pmx {

// The station side at the full width of its columns; the exported functions
// are these with 32-bit positions (values beyond stop at the ends).
int getStart(sqlite3* db, Position* position);
int getDumpPoint(sqlite3* db, Position* position);

enum class Stored {
  Done,
  Failed,      // logged as the caller's failure
  DoesNotFit,  // the columns do not give the value back (logged)
};
// DumpStop := position, checked by reading it back.
Stored setStart(sqlite3* db, const Position& position);

// The change feed from behind `afterId` (KovaCheckChanges).
int readChanges(sqlite3* db, SyncStruct* queue, int64_t afterId);

// KovaGetFirstDumpID / KovaGetLastDumpID at 64 bits.
int64_t firstId(sqlite3* db, const char* table);
int64_t lastId(sqlite3* db, const char* table);

}  // namespace pmx
