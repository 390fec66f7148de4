// Linked with --wrap=fopen and --wrap=sqlite3_load_extension into the shell
// targets: a script may name any file (".output", ".read", ".import") or
// library (".load"); fuzz input gets only relative names inside the scratch
// folder and no native code, and may not write over the database's files.
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fuzz/shell_support.h"
#include "fuzz/support.h"

extern "C" {

FILE* __real_fopen(const char* name, const char* mode);

FILE* __wrap_fopen(const char* name, const char* mode) {
  const std::string& scratch = kovafuzz::setUp();
  bool ok = name && !std::strstr(name, "..");
  if (ok && name[0] == '/')
    ok = std::strncmp(name, scratch.c_str(), scratch.size()) == 0 && name[scratch.size()] == '/';
  // Writing over the database's own files (".output s.db") is outside any
  // transaction; the targets check that a failed run leaves the database as it was.
  if (ok && kovafuzz::shellRunning() && mode && std::strpbrk(mode, "wa+")) {
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    if (std::strncmp(base, "s.db", 4) == 0) ok = false;
  }
  if (!ok) {
    errno = EACCES;
    return nullptr;
  }
  return __real_fopen(name, mode);
}

int __wrap_sqlite3_load_extension(sqlite3*, const char*, const char*, char** err) {
  if (err) *err = sqlite3_mprintf("extensions are not loaded here");
  return SQLITE_ERROR;
}

}  // extern "C"
