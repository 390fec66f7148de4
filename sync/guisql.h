// Everything libpmx does on the viewer's MySQL database (the mirror): connect
// and reconnect, run statements (with the rewrites the station's logged SQL
// needs and one bound picture), fetch results, keep the bookkeeping tables
// import_status and DumpInfo, and replay the queued change log. Only the
// worker thread calls these. Unless said otherwise a function returns 1 for
// success and 0 for failure and writes failures to the log.
#pragma once

#include <mysql.h>

#include "sync/kovasql.h"
#include "sync/params.h"

// FIRST_TIME_RUN, GUI_SQL_VERSION, gMySqlReconnects and the exported MySQL
// side (MySqlConnect ... MySqlClearImportStatus): kova/pmx.h.

// Called, when set, just before each statement goes to the server; lets a
// test break the connection at an exact point. Null in the product.
extern "C" void (*gMySqlBeforeSend)(MYSQL* connection, const char* statement);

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
