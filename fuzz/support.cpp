/*
 * Gives the targets a confined place to work and a common workout for database files. setUp runs
 * once per process: it makes a scratch folder, moves into it and sets up the engine so that new
 * connections carry limits and file opens and deletes go through a guard. The other helpers use
 * relative names and so depend on that move. Per input, a target clears the folder, writes its
 * files and resets the work budget, a counter shared by all connections; exerciseDatabase then
 * reads and writes, and calls violation if a file that was sound at the start stops being so.
 */
#include "fuzz/support.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace kovafuzz {

const char kKey[] = "FuzzKey-7391";

// The 700-byte blob does not fit a 512-byte page, so it spills to overflow pages. The trigger is
// created after the inserts, so 'last' keeps its NULL value until a later insert into Zdarzenie.
// The literal is split after \x85 because the "c" would otherwise be taken as another hex digit.
const char kTemplateSql[] =
    "CREATE TABLE config(name TEXT PRIMARY KEY, version TEXT, value TEXT);"
    "INSERT INTO config VALUES('version','1.3','2010-01-01 00:00:00'),('last',NULL,NULL);"
    "CREATE TABLE Abonent(id INTEGER PRIMARY KEY, name TEXT, phone TEXT, photo BLOB);"
    "INSERT INTO Abonent VALUES(1,'Kowalski','123',x'00ff10'),(2,'Nowak',NULL,NULL),"
    "(3,'Zaj\xc4\x85" "c','5''5',zeroblob(700));"
    "CREATE INDEX abonent_name ON Abonent(name);"
    "CREATE VIEW named AS SELECT id, name FROM Abonent WHERE name IS NOT NULL;"
    "CREATE TABLE Zdarzenie(id INTEGER PRIMARY KEY AUTOINCREMENT, abonent INTEGER,"
    " code TEXT, time REAL);"
    "INSERT INTO Zdarzenie(abonent,code,time) VALUES(1,'E130',2455000.5),(2,'R401',NULL);"
    "CREATE TRIGGER zd_last AFTER INSERT ON Zdarzenie BEGIN"
    " UPDATE config SET value=NEW.code WHERE name='last'; END;";

namespace {

std::string gScratch;

// Work budget: the progress handler runs every kStepsPerCall engine steps.
constexpr int kStepsPerCall = 1000;
constexpr int kCallsPerInput = 3000;
int gCalls = 0;

// A non-zero return interrupts the running statement with SQLITE_INTERRUPT. With 3000 calls of
// 1000 steps, an input gets about 3 million steps; past that, each further call interrupts again
// until resetBudget.
int progress(void*) { return ++gCalls > kCallsPerInput ? 1 : 0; }

// Has the form of an extension entry point, so that the engine runs it on each connection as it
// opens. Both length limits are 1 << 20, or 1048576 bytes.
int limitConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_progress_handler(db, kStepsPerCall, progress, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 2);
  return SQLITE_OK;
}

// Files the engine opens must lie inside the scratch folder (fuzz input may
// ATTACH or VACUUM INTO any path); nameless temporary files are fine.
sqlite3_vfs gGuard;
sqlite3_vfs* gInner = nullptr;

bool inside(const char* name) {
  if (!name) return true;
  const size_t n = gScratch.size();
  // The slash after the prefix matters: with scratch folder /w/s, the name /w/s2/f matches the
  // prefix but has '2' at that place and is refused.
  return std::strncmp(name, gScratch.c_str(), n) == 0 && name[n] == '/' &&
         !std::strstr(name + n, "/..");
}

int guardOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  if (!inside(name)) {
    // With no methods set, the engine knows that the file was not opened and does not call its
    // xClose.
    f->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  return gInner->xOpen(gInner, name, f, flags, out);
}

int guardDelete(sqlite3_vfs*, const char* name, int syncDir) {
  if (!inside(name)) return SQLITE_IOERR_DELETE;
  return gInner->xDelete(gInner, name, syncDir);
}

void installGuard() {
  gInner = sqlite3_vfs_find(nullptr);
  if (!gInner) std::abort();
  // The copy keeps the inner layer's file size and its other methods, among them xFullPathname,
  // which makes names absolute before guardOpen compares them.
  gGuard = *gInner;
  gGuard.zName = "kova-fuzz-guard";
  gGuard.pNext = nullptr;
  gGuard.xOpen = guardOpen;
  gGuard.xDelete = guardDelete;
  // Under the storage layers, which wrap the default found at their first open.
  if (sqlite3_vfs_register(&gGuard, 1) != SQLITE_OK) std::abort();
}

}  // namespace

const std::string& setUp() {
  if (!gScratch.empty()) return gScratch;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  std::string templ = std::string(cwd) + "/fuzz-scratch-XXXXXX";
  // mkdtemp writes the real folder name over the X's in templ, which is why the same string then
  // serves as the path.
  if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0) {
    std::perror("scratch folder");
    std::abort();
  }
  gScratch = templ;
  // Lookups of the home folder end up in the scratch folder too; the other variables are dropped
  // so that none points elsewhere.
  setenv("HOME", templ.c_str(), 1);
  unsetenv("USERPROFILE");
  unsetenv("HOMEDRIVE");
  unsetenv("HOMEPATH");

  // URIs could name another file layer, around the guard.
  sqlite3_config(SQLITE_CONFIG_URI, 0);
  // sqlite3_config takes effect only ahead of this call. gScratch is already set by now, as the
  // guard compares names with it.
  sqlite3_initialize();
  // 256 MiB; an allocation beyond it fails as SQLITE_NOMEM, which outOfBudget treats as no
  // verdict.
  sqlite3_hard_heap_limit64(256LL << 20);
  installGuard();
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(limitConnection));
  return gScratch;
}

// Empties the current folder, so setUp must have run first. Names are collected before the first
// unlink, because deleting while readdir walks the folder may upset the listing.
void clearScratch() {
  DIR* d = opendir(".");
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& n : names) {
    // Linux answers EISDIR when unlink is given a folder. The clearing goes one level down.
    if (unlink(n.c_str()) != 0 && errno == EISDIR) {
      // Folders come only from the log (files2/); empty it and keep it.
      DIR* sub = opendir(n.c_str());
      if (!sub) continue;
      std::vector<std::string> inner;
      while (dirent* e = readdir(sub)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
          inner.push_back(n + "/" + e->d_name);
      }
      closedir(sub);
      for (const std::string& i : inner) unlink(i.c_str());
    }
  }
}

void resetBudget() { gCalls = 0; }

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  // Skipping fwrite at size 0 allows a null data pointer. A short write aborts, since later checks
  // would judge the wrong file.
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void writeFile(const std::string& name, const std::string& bytes) {
  writeFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A file that cannot be opened reads as empty, the same as one with no bytes.
std::string readFile(const std::string& name) {
  std::string out;
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

void writeDatabaseFiles(const uint8_t* data, size_t size) {
  if (size >= 8 && std::memcmp(data, "JRNL", 4) == 0) {
    // The length is big-endian: 00 00 02 00 gives 512, so "f.db" gets input bytes 8 to 519 and the
    // journal the rest. A length past the end is cut back, which leaves an empty journal.
    size_t n = (size_t(data[4]) << 24) | (size_t(data[5]) << 16) | (size_t(data[6]) << 8) | data[7];
    if (n > size - 8) n = size - 8;
    writeFile("f.db", data + 8, n);
    writeFile("f.db-journal", data + 8 + n, size - 8 - n);
  } else {
    writeFile("f.db", data, size);
  }
}

std::string packWithJournal(const std::string& db, const std::string& journal) {
  const size_t n = db.size();
  std::string out = "JRNL";
  // High byte first, as writeDatabaseFiles reads it: 4608 bytes become 00 00 12 00.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  return out + db + journal;
}

std::string keyedDatabase(const KeyedOpen& lib, const std::string& sql) {
  setUp();
  std::remove("seed.db");
  sqlite3* db = nullptr;
  if (lib.open("seed.db", &db, kKey) != SQLITE_OK) std::abort();
  // The result is not looked at: if a statement fails, the file is returned as the earlier ones
  // left it.
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  lib.close(db);
  std::string out = readFile("seed.db");
  std::remove("seed.db");
  return out;
}

std::string keyedHotPair(const KeyedOpen& lib) {
  setUp();
  std::remove("hot.db");
  std::remove("hot.db-journal");
  sqlite3* db = nullptr;
  if (lib.open("hot.db", &db, kKey) != SQLITE_OK) std::abort();
  // Twelve blobs of 100 bytes need more than the two 512-byte pages the cache may hold, so the
  // open transaction has to write changed pages to the file early, with their old content in the
  // journal.
  sqlite3_exec(db,
               "PRAGMA page_size=512; CREATE TABLE t(a INTEGER PRIMARY KEY, b);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<12)"
               " INSERT INTO t SELECT i, zeroblob(100) FROM n;"
               "PRAGMA cache_size=2; BEGIN; UPDATE t SET b = zeroblob(90) || 'x';"
               "DELETE FROM t WHERE a > 8;",
               nullptr, nullptr, nullptr);
  // Both files are read while the transaction is open; the ROLLBACK below would restore the pages
  // and finish the journal.
  std::string out = packWithJournal(readFile("hot.db"), readFile("hot.db-journal"));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  lib.close(db);
  std::remove("hot.db");
  return out;
}

void violation(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

namespace {

// The rows of `sql`, one a line, columns joined by "|"; returns the engine's result.
int rowsOf(sqlite3* db, const char* sql, std::string& out) {
  out.clear();
  auto add = [](void* arg, int n, char** v, char**) {
    std::string& o = *static_cast<std::string*>(arg);
    if (!o.empty()) o += '\n';
    for (int i = 0; i < n; ++i) {
      if (i) o += '|';
      o += v[i] ? v[i] : "NULL";
    }
    return 0;
  };
  return sqlite3_exec(db, sql, add, &out, nullptr);
}

// The input's work budget or the heap cap ran out: nothing can be concluded.
bool outOfBudget(int rc) { return rc == SQLITE_INTERRUPT || rc == SQLITE_NOMEM; }

}  // namespace

void exerciseDatabase(sqlite3* db) {
  auto ignore = [](void*, int, char**, char**) { return 0; };
  auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, ignore, nullptr, nullptr); };
  // Journals are still written and read back; only the waits for the disk go.
  exec("PRAGMA synchronous=OFF");
  std::string check;
  // Anything but the single row "ok", an interrupted check included, makes wasOk false and turns
  // off both later verdicts, so damaged input is merely exercised.
  const bool wasOk = rowsOf(db, "PRAGMA integrity_check", check) == SQLITE_OK && check == "ok";
  std::vector<std::string> tables;
  auto collect = [](void* arg, int n, char** v, char**) {
    if (n > 0 && v[0]) static_cast<std::vector<std::string>*>(arg)->push_back(v[0]);
    return 0;
  };
  sqlite3_exec(db, "SELECT name FROM sqlite_master WHERE type='table' LIMIT 8", collect, &tables,
               nullptr);
  for (const std::string& t : tables) {
    // The limits of 8 tables and 64 rows keep budget for the writes that follow.
    char* sql = sqlite3_mprintf("SELECT * FROM \"%w\" LIMIT 64", t.c_str());
    exec(sql);
    sqlite3_free(sql);
  }
  exec("SELECT * FROM named");
  // A sound file stays sound, and what it says it committed is there.
  if (exec("BEGIN; CREATE TABLE IF NOT EXISTS fuzz_w(x); INSERT INTO fuzz_w VALUES(zeroblob(1500)); COMMIT;") ==
      SQLITE_OK) {
    std::string n;
    // The input may already hold a fuzz_w with such rows, so a count above 1 is fine and just 0
    // means the row is lost.
    int rc = rowsOf(db, "SELECT count(*) FROM fuzz_w WHERE x = zeroblob(1500)", n);
    if (wasOk && !outOfBudget(rc) && (rc != SQLITE_OK || n == "0"))
      violation(("a committed row cannot be read back: " + std::to_string(rc) + " " + n).c_str());
  } else {
    // sqlite3_exec stops at the first failing statement, which can leave the BEGIN open; the next
    // BEGIN would then fail.
    exec("ROLLBACK");
  }
  if (exec("BEGIN; INSERT INTO Zdarzenie(abonent,code) VALUES(3,'X');"
           " DELETE FROM Abonent WHERE id % 2 = 0; COMMIT;") != SQLITE_OK)
    exec("ROLLBACK");
  // Comes after both transactions, so it covers the index and trigger work of the second one as
  // well.
  int rc = rowsOf(db, "PRAGMA integrity_check", check);
  if (wasOk && !outOfBudget(rc) && (rc != SQLITE_OK || check != "ok"))
    violation(("integrity_check passed, then failed after the writes: " + std::to_string(rc) + " " + check).c_str());
}

}  // namespace kovafuzz
