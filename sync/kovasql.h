// Everything libpmx does on the station database: the worker's one engine
// connection, statements under the station database mutex, the change feed
// into the statement queue, and the few bookkeeping rows the mirror needs.
// Only the worker thread calls these. Unless said otherwise a function
// returns 1 for success and 0 for failure and writes failures to the log.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "sync/common.h"
#include "sync/params.h"

struct sqlite3;

extern "C" {

// A position in the change log. {0, 0} lies before every row.
struct StartPosition {
  int32_t Time;  // the change log's time value
  int32_t ID;    // a QueryLog id
};

// Context of the column-name reader: a block of 32 slots of 32 bytes.
struct param_t {
  char* names;
  int colnum;
};

enum { DID = 0, DTIME = 1 };  // indices in the int32_t[2] (a 32-bit long[2]) that Dcallback fills

// The worker's station mutex handle; every statement here locks it. Set by
// the worker after Initialize. Null (or a null handle): statements run
// without the mutex.
KOVA_API extern HANDLE* gMutex;

// Opens params->sqlite_plik with params->key (5 tries, 1 s apart; a missing
// file is created). Does not take the mutex.
KOVA_API int KovaConnect(params_t* params, sqlite3** out);
KOVA_API int KovaDisconnect(sqlite3* db);

// Runs `sql` while the station mutex is held, calling `callback` per row.
// 1 only when the statement was prepared and stepped to its end.
KOVA_API int KovaDoQuery(sqlite3* db, const char* sql, RowCallback callback, void* context);

// Reads every change-log row after position->ID, in id order and in batches
// (each under its own hold of the mutex), into `queue`.
KOVA_API int KovaCheckChanges(sqlite3* db, SyncStruct* queue, StartPosition* position);
KOVA_API int QL_callback(void* queue, int count, char** values, char** names, int32_t* sizes);

KOVA_API int Dcallback(void* context, int count, char** values, char** names);
KOVA_API int KovaGetStart(sqlite3* db, StartPosition* position);
KOVA_API int KovaSetStart(sqlite3* db, StartPosition* position);
KOVA_API int KovaGetDumpTime(sqlite3* db, StartPosition* position);

// The first / highest id of `table`; 0 when empty or failed.
KOVA_API int32_t KovaGetFirstDumpID(sqlite3* db, const char* table);
KOVA_API int32_t KovaGetLastDumpID(sqlite3* db, const char* table);
// `context` is an int32_t (a 32-bit long) that gets the first column.
KOVA_API int ID_callback(void* context, int count, char** values, char** names, int32_t* sizes);
KOVA_API int Version_callback(void* context, int count, char** values, char** names, int32_t* sizes);

// `buffer` holds at least 129 bytes; at most 128 characters are copied.
KOVA_API int KovaGetSerial(sqlite3* db, char* buffer);
KOVA_API int SERIAL_callback(void* context, int count, char** values, char** names, int32_t* sizes);
KOVA_API int KovaGetDBVersion(sqlite3* db, int* version);

// On 1 the caller owns *block (1024 bytes: 32 slots of 32 bytes, a name of
// 32 bytes fills its slot without a terminator) and releases it with free().
// Columns beyond the 32nd are not listed.
KOVA_API int KovaGetColumns(sqlite3* db, const char* table, char** block, int* count);
KOVA_API int Cols_callback(void* context, int count, char** values, char** names, int32_t* sizes);

}  // extern "C"

namespace pmx {

// The station side at the full width of its columns; the exported functions
// above are these with 32-bit positions (values beyond stop at the ends).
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
