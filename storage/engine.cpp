#include "storage/engine.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace kova::storage::engine {
namespace {

struct Entries {
  int (*open16)(const void*, sqlite3**) = nullptr;
  int (*close)(sqlite3*) = nullptr;
  const char* (*errmsg)(sqlite3*) = nullptr;
  const void* (*errmsg16)(sqlite3*) = nullptr;
  int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
  const char* (*errstr)(int) = nullptr;

  Entries() {
    // An engine function we do not export leads to the engine's library; a
    // lookup on its own handle finds its definitions, never ours.
    Dl_info info{};
    void* lib = nullptr;
    if (dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) && info.dli_fname)
      lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!lib) fail("the engine library is not loaded");
    find(lib, "sqlite3_open16", open16);
    find(lib, "sqlite3_close", close);
    find(lib, "sqlite3_errmsg", errmsg);
    find(lib, "sqlite3_errmsg16", errmsg16);
    find(lib, "sqlite3_exec", exec);
    find(lib, "sqlite3_errstr", errstr);
  }

  template <typename F>
  static void find(void* lib, const char* name, F& out) {
    void* sym = dlsym(lib, name);
    if (!sym) fail(name);
    out = reinterpret_cast<F>(sym);
  }

  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "storage: cannot reach the engine's %s\n", what);
    std::abort();
  }
};

const Entries& entries() {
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
