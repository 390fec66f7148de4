#include "storage/common/engine_lookup.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace kova::storage {

EngineLookup::EngineLookup(const char* who, const char* missing) : who_(who) {
  // Neither library exports sqlite3_libversion: its address leads to the
  // engine's library, and a lookup on that library's own handle finds its
  // definitions, never ours.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) && info.dli_fname)
    lib_ = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!lib_) fail(missing);
}

void* EngineLookup::symbol(const char* name) const {
  void* sym = dlsym(lib_, name);
  if (!sym) fail(name);
  return sym;
}

void EngineLookup::fail(const char* what) const {
  std::fprintf(stderr, "%s: cannot reach the engine's %s\n", who_, what);
  std::abort();
}

}  // namespace kova::storage
