/*
 * Runs the shell on a scratch database and checks that a run reporting failure left the database's
 * content alone. The template is built once per process and kept as bytes; freshDatabase puts them
 * back as "s.db", which has to happen before runOnTemplate. That passes the arguments to runShell
 * and, on a non-zero result, compares "s.db" with the template, first by bytes and then by digest.
 * The flag gShellRunning is up just while executeMain runs, so the harness's own writes to "s.db"
 * pass the fopen guard.
 */
#include "fuzz/shell_support.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  // Fetched before the clearing: its first call runs setUp, which moves into the scratch folder,
  // and clearScratch empties whatever folder is current.
  const std::string& bytes = templateDatabase();
  clearScratch();
  writeFile("s.db", bytes);
}

namespace {
bool gShellRunning = false;
}  // namespace

bool shellRunning() { return gShellRunning; }

int runShell(const std::vector<std::string>& args) {
  std::vector<std::vector<char>> store;
  std::vector<char*> argv;
  for (const std::string& a : args) {
    store.emplace_back(a.begin(), a.end());
    store.back().push_back(0);
  }
  // Pointers are taken once the closing zeros are in, as push_back may move a string's bytes.
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  resetBudget();
  gShellRunning = true;
  int rc = executeMain(static_cast<int>(args.size()), argv.data());
  gShellRunning = false;
  std::fflush(stdout);
  std::fflush(stderr);
  return rc;
}

namespace {

// FNV-1a over everything read, with a tag and a length before each value so
// that no two contents run together into the same bytes.
struct Digest {
  uint64_t h = 1469598103934665603ULL;
  void add(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  }
  void add(char tag, const void* p, size_t n) {
    add(&tag, 1);
    uint64_t len = n;
    add(&len, sizeof len);
    add(p, n);
  }
  void add(const std::string& s) { add('s', s.data(), s.size()); }
};

// Adds every row of `sql`; returns the engine's result (also digested).
int addRows(sqlite3* db, const std::string& sql, Digest& d, std::vector<std::string>* firstColumn = nullptr) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  // A failed prepare skips the loop. A row sets rc back to SQLITE_OK so that the condition steps
  // again; SQLITE_DONE or an error ends it.
  while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    // The row mark keeps one row of two values apart from two rows of one value.
    d.add('r', nullptr, 0);
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: {
          sqlite3_int64 v = sqlite3_column_int64(st, i);
          d.add('i', &v, sizeof v);
          break;
        }
        case SQLITE_FLOAT: {
          double v = sqlite3_column_double(st, i);
          d.add('f', &v, sizeof v);
          break;
        }
        case SQLITE_NULL:
          d.add('n', nullptr, 0);
          break;
        default: {
          // An empty blob comes back as a null pointer with 0 bytes, so the digest reads nothing
          // through it.
          const void* p = sqlite3_column_blob(st, i);
          d.add(sqlite3_column_type(st, i) == SQLITE_TEXT ? 't' : 'b', p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
        }
      }
    }
    if (firstColumn && sqlite3_column_type(st, 0) == SQLITE_TEXT)
      firstColumn->push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  // The error text counts as content: a query that starts to fail after a run changes the digest.
  if (rc != SQLITE_OK) d.add(std::string("error ") + sqlite3_errmsg(db));
  sqlite3_finalize(st);
  return rc;
}

}  // namespace

std::string contentDigest(const std::string& path) {
  sqlite3* db = nullptr;
  // A failed open can still hand back a connection, which has to be closed. The text returned then
  // cannot equal a digest of 16 hex digits.
  if (kova::storage::open(path.c_str(), &db, kKey) != SQLITE_OK) {
    std::string why = std::string("cannot open: ") + (db ? sqlite3_errmsg(db) : "no memory");
    if (db) kova::storage::close(db);
    return why;
  }
  sqlite3_progress_handler(db, 0, nullptr, nullptr);  // not fuzz input's work
  Digest d;
  std::vector<std::string> tables;
  addRows(db, "SELECT name, type, tbl_name, sql FROM sqlite_master ORDER BY type, name", d);
  addRows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", d, &tables);
  for (const std::string& t : tables) {
    // %w doubles the quotes inside a name, so a table called a"b is read as "a""b".
    char* sql = sqlite3_mprintf("SELECT * FROM \"%w\"", t.c_str());
    addRows(db, sql, d);
    sqlite3_free(sql);
  }
  addRows(db, "PRAGMA user_version", d);
  kova::storage::close(db);
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(d.h));
  return text;
}

int runOnTemplate(const std::vector<std::string>& args) {
  const int result = runShell(args);
  if (result == 0 || readFile("s.db") == templateDatabase()) return result;
  // Rolled back pages come back byte for byte, so this is rare: compare content.
  static const std::string before = [] {
    // Worked out at the first byte mismatch and kept for the process, since the template's bytes
    // do not change.
    writeFile("template-copy.db", templateDatabase());
    std::string d = contentDigest("template-copy.db");
    std::remove("template-copy.db");
    return d;
  }();
  const std::string after = contentDigest("s.db");
  if (after != before)
    violation(("a run that failed (" + std::to_string(result) + ") changed the database: " + before + " then " +
               after).c_str());
  return result;
}

std::string scrambledScript(const std::vector<std::string>& pieces) {
  setUp();
  // The records take the key in force, which a keyed connection holds.
  sqlite3* db = nullptr;
  if (kova::storage::open("key-holder.db", &db, kKey) != SQLITE_OK) std::abort();
  FILE* f = std::fopen("records.tmp", "wb");
  if (!f) std::abort();
  std::fwrite("\xFD\xFF\n", 1, 3, f);
  for (const std::string& p : pieces) fprintfx(f, p.c_str());
  // Closing flushes the buffered records; readFile would otherwise miss the tail.
  std::fclose(f);
  kova::storage::close(db);
  std::remove("key-holder.db");
  std::string out = readFile("records.tmp");
  std::remove("records.tmp");
  return out;
}

}  // namespace kovafuzz
