/*
 * Prepares databases and scripts for the shell targets and runs the shell's main function inside
 * the fuzzing process. The template database is built once, kept in memory and written out again
 * for each input, so changes made by one run do not reach the next. A run gets its own writable
 * arguments and a new work budget. Paths are relative, so they depend on setUp having entered the
 * scratch folder.
 */
#include "fuzz/shell_support.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/support.h"
#include "shell/shell.h"
#include "storage/storage.h"

namespace kovafuzz {

const std::string& templateDatabase() {
  static const std::string bytes = [] {
    setUp();
    std::remove("template.db");
    sqlite3* db = nullptr;
    if (kova::storage::open("template.db", &db, kKey) != SQLITE_OK) std::abort();
    std::string sql = std::string("PRAGMA page_size=512;") + kTemplateSql;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    kova::storage::close(db);
    std::string out = readFile("template.db");
    std::remove("template.db");
    return out;
  }();
  return bytes;
}

void freshDatabase() {
  // Must come before clearScratch: the first call runs setUp, and until then the current folder is
  // not the scratch folder.
  const std::string& bytes = templateDatabase();
  clearScratch();
  writeFile("s.db", bytes);
}

int runShell(const std::vector<std::string>& args) {
  std::vector<std::vector<char>> store;
  std::vector<char*> argv;
  for (const std::string& a : args) {
    store.emplace_back(a.begin(), a.end());
    store.back().push_back(0);
  }
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  resetBudget();
  int rc = executeMain(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  return rc;
}

std::string scrambledScript(const std::vector<std::string>& pieces) {
  setUp();
  // The records take the key in force, which a keyed connection holds.
  sqlite3* db = nullptr;
  if (kova::storage::open("key-holder.db", &db, kKey) != SQLITE_OK) std::abort();
  FILE* f = std::fopen("records.tmp", "wb");
  if (!f) std::abort();
  std::fwrite("\xFD\xFF\n", 1, 3, f);
  // c_str() ends a piece at its first zero byte.
  for (const std::string& p : pieces) fprintfx(f, p.c_str());
  std::fclose(f);
  kova::storage::close(db);
  std::remove("key-holder.db");
  std::string out = readFile("records.tmp");
  std::remove("records.tmp");
  return out;
}

}  // namespace kovafuzz
