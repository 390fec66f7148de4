// A tiny command over one library's keyed open, so that tests can have a
// database written, read or left mid-transaction by either library in a
// process of its own. Built twice: linked with libpmx and with libinstaller.
//   dbtool exec  <db> <key> <sql>   run sql, print rows as a|b|c, exit 0 or the code
//   dbtool crash <db> <key> <sql>   run sql (opening a transaction), then die by SIGKILL
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

// The keyed open takes three arguments in both libraries, so <sqlite3.h>
// stays out of this unit and the few entry points used are declared here.
struct sqlite3;
extern "C" {
int sqlite3_open(const char* name, sqlite3** db, const char* key);
int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* arg, char** errmsg);
int sqlite3_close(sqlite3* db);
const char* sqlite3_errmsg(sqlite3* db);
}

namespace {

int printRow(void*, int n, char** values, char**) {
  for (int i = 0; i < n; ++i) std::printf("%s%s", i ? "|" : "", values[i] ? values[i] : "NULL");
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: dbtool exec|crash db key sql\n");
    return 100;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open(argv[2], &db, argv[3]);
  if (rc != 0) {
    std::fprintf(stderr, "open: %d\n", rc);
    return rc;
  }
  rc = sqlite3_exec(db, argv[4], printRow, nullptr, nullptr);
  if (rc != 0) std::fprintf(stderr, "%d %s\n", rc, sqlite3_errmsg(db));
  std::fflush(stdout);
  if (std::strcmp(argv[1], "crash") == 0) {
    if (rc != 0) return 101;
    kill(getpid(), SIGKILL);
  }
  sqlite3_close(db);
  return rc;
}
