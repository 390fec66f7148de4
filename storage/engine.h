// The engine's own entry points for the functions this library exports under
// the same names. Calls from inside the library would bind to our exports, so
// the engine's are looked up in the engine library itself.
#pragma once

struct sqlite3;

namespace kova::storage::engine {

int open16(const void* name, sqlite3** db);
int close(sqlite3* db);
const char* errmsg(sqlite3* db);
const void* errmsg16(sqlite3* db);
int exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
         char** errmsg);
const char* errstr(int rc);

}  // namespace kova::storage::engine
