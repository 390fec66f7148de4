/*
 * Looks six engine functions up by name and forwards each wrapper to the pointer found. The
 * pointers sit in one table that entries() builds at the first call, so later calls cost only an
 * indirect jump.
 */
#include "storage/engine.h"

#include <sqlite3.h>

#include "storage/common/engine_lookup.h"

namespace kova::storage::engine {
namespace {

using kova::storage::EngineLookup;

// A pointer's type and the name string passed to find must be changed together, as the string
// carries no signature.
struct Entries {
  int (*open16)(const void*, sqlite3**) = nullptr;
  int (*close)(sqlite3*) = nullptr;
  const char* (*errmsg)(sqlite3*) = nullptr;
  const void* (*errmsg16)(sqlite3*) = nullptr;
  int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
  const char* (*errstr)(int) = nullptr;

  Entries() {
    const EngineLookup lib("storage", "the engine library is not loaded");
    lib.find("sqlite3_open16", open16);
    lib.find("sqlite3_close", close);
    lib.find("sqlite3_errmsg", errmsg);
    lib.find("sqlite3_errmsg16", errmsg16);
    lib.find("sqlite3_exec", exec);
    lib.find("sqlite3_errstr", errstr);
  }
};

const Entries& entries() {
  // Built under the language's thread-safe initialisation; if the constructor throws, the next
  // call tries again.
  static const Entries e;
  return e;
}

}  // namespace

int open16(const void* name, sqlite3** db) { return entries().open16(name, db); }
int close(sqlite3* db) { return entries().close(db); }
const char* errmsg(sqlite3* db) { return entries().errmsg(db); }
const void* errmsg16(sqlite3* db) { return entries().errmsg16(db); }
int exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
         char** err) {
  return entries().exec(db, sql, callback, arg, err);
}
const char* errstr(int rc) { return entries().errstr(rc); }

}  // namespace kova::storage::engine
