// Full synchronisation of the mirror: the cleanable tables are copied anew,
// the hold tables keep their older MySQL rows and get the station's rows from
// its first id on. Also the column check of the hold tables and the clearing
// of the hold tables at first-run initialisation. Worker thread only; 1 for
// success and 0 for failure, failures logged.
#pragma once

#include <mysql.h>

#include "sync/common.h"
#include "sync/kovasql.h"

// The table lists (gCleanableTables, gHoldTables) and the exported steps
// (SynchronizeFTR ... FTR_ClearHolded): kova/pmx.h.

namespace pmx {

// SynchronizeFTR with the dump point at full width.
int synchronize(sqlite3* station, MYSQL* mysql, const Position& dump);

}  // namespace pmx
