// Script imports and database creation: every script goes through the
// in-process SQL shell, which runs it in one transaction of its own.
//
// The undecorated entry points have C linkage; a `bool` argument slot is
// taken as int and only its lowest byte is read. Every entry point refuses a
// null or empty folder, database or script path with its failure result and
// touches no file; calls from several threads are serialised (one at a time
// per process, platform/call_lock.h).
#pragma once

#include "Util/QelString.h"
#include "kova/installer.h"
#include "platform/export.h"

// Runs `script` against `database` (created when missing) opened with `key`.
// 0: every statement ran and was committed; 1: one failed and everything was
// rolled back, or `database` is null or empty (refused); -1: the script
// cannot be opened, or its path is empty or holds a double quote, CR or LF
// (refused before the shell runs).
KOVA_API int importFile_(QelString database, QelString script, QelString key);

// Imports `script` into a new database `database`, then runs `followUp` on it
// (its failure does not count). True when the import returned 0 and the new
// database opened. The last three arguments are not read.
KOVA_API bool createDB_(QelString database, QelString script, QelString key, QelString followUp,
                        QelString unused, int unused2, int unused3);

// The first event row of a new station database, stamped with the local time.
KOVA_API QelString getFirstEventSQL_(int unused, int unused2);

namespace kova::installer {

// As importFile_, but `script` is a whole dump: its own "BEGIN TRANSACTION;"
// and "COMMIT;" frame the run's transaction instead of failing.
int importDump(QelString database, QelString script, QelString key);

// As createDB_, with the script imported by importDump.
bool createFromDump(QelString database, QelString script, QelString key, QelString followUp);

// The station key setting as it is now.
QelString stationKey();

}  // namespace kova::installer

// patch, importData0, importData and createDataBase0: kova/installer.h.
