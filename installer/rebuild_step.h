// The upgrade step from "1.0b" to "1.0c": the whole station database is
// re-created from its dump, its text converted from code page 852 to UTF-8.
#pragma once

#include "DataBase/DataBase.h"
#include "Util/QelString.h"
#include "platform/export.h"

// Takes over `connection` (made with new, inside the driver's transaction):
// commits that transaction and deletes the object on every return, so the
// caller must not hold its lock across the call nor use it afterwards. The dumps
// go to `workFolder` ("dx200", "dx2008"); they are readable by their owner
// only and removed on every return. The database file is replaced only by a
// complete, verified "1.0c" database; on false it is as it was after the
// commit and a box "Update 2: 0x01" (dumps), "0x02" (the file is in use or
// cannot be replaced) or "0x03" (the new database did not build) was shown.
// Takes only `connection`'s lock and, for the import, the shell's call lock.
KOVA_API bool updateDB_2(DataBase* connection, QelString workFolder);

namespace kova::installer {

// The rebuild's text conversion: `in` (code page 852) to `out` (UTF-8), read
// in chunks of at most 1500 bytes. False on a read or write error.
bool convertDump(FILE* in, FILE* out, long size);

// Called with each stage the rebuild reaches: "dumped", "converted",
// "importing", "verified", "renamed". Null (nothing called) unless set. Not
// exported: only a program linked with the library's objects can set it, so
// that a test can stop the rebuild at a stage as a power cut would.
void setRebuildStageHook(void (*hook)(const char* stage));

}  // namespace kova::installer
