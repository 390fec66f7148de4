// Full synchronisation of the mirror: the cleanable tables are copied anew,
// the hold tables keep their older MySQL rows and get the station's rows from
// its first id on. Also the column check of the hold tables and the clearing
// of the hold tables at first-run initialisation. Worker thread only; 1 for
// success and 0 for failure, failures logged.
#pragma once

#include <mysql.h>

#include "platform/export.h"
#include "sync/common.h"
#include "sync/kovasql.h"

struct sqlite3;

extern "C" {

// Table lists: 16-byte NUL-padded names, ended by an empty slot.
KOVA_API extern const char gCleanableTables[6][16];
KOVA_API extern const char gHoldTables[4][16];

// Brings the mirror into agreement with the station and stores `dump` as the
// replay position on both sides. All MySQL work is one transaction: on any
// failure (a statement, the commit, a lost connection) nothing of it stays
// and the result is 0.
KOVA_API int SynchronizeFTR(sqlite3* station, MYSQL* mysql, StartPosition* dump);

// "delete from" and a reset of AUTO_INCREMENT for every table of `list`.
KOVA_API int FTR_CleanTables(MYSQL* mysql, const char (*list)[16]);

// Queues an INSERT per station row of `table` (limit >= 0: only id <= limit;
// Abonent: only abonent_id > 0).
KOVA_API int FTR_GetKovaTable(sqlite3* station, const char* table, SyncStruct* queue, int32_t limit);

// Runs and destroys every queued statement; 0 when at least one failed.
KOVA_API int FTR_ImportMySqlTable(MYSQL* mysql, const char* table, SyncStruct* queue);

// Compares the columns of every hold table on both sides and reports the
// station columns the mirror lacks. Changes nothing.
KOVA_API int FTR_RestructuryzeHoldTables(MYSQL* mysql, sqlite3* station);
KOVA_API int CheckNames(char* mNames, char* sNames, int count);
KOVA_API int UpdateTable(char* mNames, int mCount, char* sNames, int sCount);

// Empties the hold tables.
KOVA_API int FTR_ClearHolded(MYSQL* mysql);

}  // extern "C"

namespace pmx {

// SynchronizeFTR with the dump point at full width.
int synchronize(sqlite3* station, MYSQL* mysql, const Position& dump);

}  // namespace pmx
