// Everything libpmx does on the viewer's MySQL database (the mirror): connect
// and reconnect, run statements (with the rewrites the station's logged SQL
// needs and one bound picture), fetch results, keep the bookkeeping tables
// import_status and DumpInfo, and replay the queued change log. Only the
// worker thread calls these. Unless said otherwise a function returns 1 for
// success and 0 for failure and writes failures to the log.
#pragma once

#include <mysql.h>

#include "platform/export.h"
#include "sync/kovasql.h"
#include "sync/params.h"

struct sqlite3;

enum { FIRST_TIME_RUN = 2, GUI_SQL_VERSION = 2 };

extern "C" {

// Successful or failed reconnections since the library was loaded. Every one
// ends the server session, so a caller inside a transaction that sees this
// change knows its transaction is gone.
KOVA_API extern unsigned long gMySqlReconnects;

// Called, when set, just before each statement goes to the server; lets a
// test break the connection at an exact point. Null in the product.
extern void (*gMySqlBeforeSend)(MYSQL* connection, const char* statement);

// Connects `connection` (initialised again on every try; 5 tries 1 s apart)
// and sets the session up. A non-null `params` is saved for reconnects and
// must stay valid; null uses the saved block.
KOVA_API int MySqlConnect(params_t* params, MYSQL* connection);
KOVA_API int MySqlReconnect(MYSQL* connection);
KOVA_API int MySqlDisconnect(MYSQL* connection);

// A new malloc'd text with the first `search` replaced; null when an argument
// is null, `text` is empty or `search` does not occur. The caller frees it.
KOVA_API char* MySqlStrReplace(const char* text, const char* search, const char* replacement);

// Runs `text` (rewritten where MySQL needs it; the caller's text is never
// changed), binding `data` as one BLOB parameter when `length` > 0. Retries,
// and reconnects after a lost connection. 1 done (or skipped), 0 failed.
KOVA_API int MySqlDoQuery(MYSQL* connection, const char* text, const char* data, int32_t length);

// Stores the pending result (retried). 1 with a result set in *result, which
// the caller frees with mysql_free_result.
KOVA_API int MySqlDoStore(MYSQL* connection, MYSQL_RES** result);

// 1, FIRST_TIME_RUN (empty import_status, position {0, 0}) or 0.
KOVA_API int MySqlGetStart(MYSQL* connection, StartPosition* position);
KOVA_API int MySqlSetStart(MYSQL* connection, StartPosition* position);

// Replays and empties `queue`. Each statement runs with its import_status
// write in one transaction, after which *position advances; the station's
// DumpStop gets the position once, when the pass ends. 1 all replayed; 0 a statement was rejected (passed
// over, its position stored) or the pass ended early (lost connection or a
// transient server error: the rest is read again from *position next tick).
KOVA_API int MySqlApplyChanges(MYSQL* connection, sqlite3* station, SyncStruct* queue,
                               StartPosition* position);

KOVA_API int32_t MySqlGetLastID(MYSQL* connection, const char* table);
KOVA_API int MySqlRemoveRange(MYSQL* connection, const char* table, int32_t id);
// `buffer` holds at least 129 bytes.
KOVA_API int MySqlGetSerial(MYSQL* connection, char* buffer);
KOVA_API int MySqlGetDBVersion(MYSQL* connection, int* version);
KOVA_API int MySqlSetSerial(MYSQL* connection, const char* serial);
KOVA_API int MySqlSetDBVersion(MYSQL* connection, int version);
KOVA_API int MySqlCreateDumpInfo(MYSQL* connection);
// On 1 the caller owns *block (as KovaGetColumns) and frees it with free().
KOVA_API int MySqlGetColumns(MYSQL* connection, const char* table, char** block, int* count);
KOVA_API int MySqlClearImportStatus(MYSQL* connection);

}  // extern "C"

namespace pmx {

// Server errors of a value that its column cannot hold (in strict mode; else
// the value is changed and the statement gets a warning).
bool doesNotFit(unsigned err);

// MySqlGetStart at the full width of import_status's columns.
int mysqlGetStart(MYSQL* connection, Position* position);
// MySqlGetLastID at 64 bits.
int64_t mysqlLastId(MYSQL* connection, const char* table);

enum class Pass {
  Done,     // every change replayed
  Failed,   // as MySqlApplyChanges's 0
  Stopped,  // a position that import_status or DumpStop cannot hold (logged):
            // the change behind it is not replayed, now or later
};
// MySqlApplyChanges with the position at full width. `ours`: every element of
// `queue` was made by this library (its full-width id and time are read).
Pass applyChanges(MYSQL* connection, sqlite3* station, SyncStruct* queue, Position* position, bool ours);

}  // namespace pmx
