// The storage layer's worst case against the engine alone: a bulk insert in
// one transaction, then read transactions with the page cache off, so every
// page is read (and unscrambled) again each time.
//
//   bench_storage [--quick] [--only scrambled|stock] [--reps N]
// prints one line per variant with the median times, then the ratios.
// scripts/bench also runs it under callgrind (--toggle-collect=bench_insert,
// bench_reads) for instruction counts.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using KeyedOpen = int (*)(const char*, sqlite3**, const char*);
// sqlite3.h declares sqlite3_open with two parameters, but the keyed variant passes the key as a
// third. That holds only when the linked library's function takes it, so the bench depends on
// which SQLite it is linked with.
const KeyedOpen keyedOpen = reinterpret_cast<KeyedOpen>(reinterpret_cast<void (*)()>(&sqlite3_open));

struct Size {
  int rows;
  int reads;
};

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK) {
    // db can still be null when an open fails, so the message is asked for only when there is a
    // handle.
    std::fprintf(stderr, "bench_storage: %s: %d %s\n", what, rc, db ? sqlite3_errmsg(db) : "");
    std::exit(1);
  }
}

sqlite3* openVariant(bool scrambled, const std::string& dir) {
  sqlite3* db = nullptr;
  if (scrambled) {
    std::string name = dir + "/bench.db";
    check(keyedOpen(name.c_str(), &db, "BenchKey10"), db, "keyed open");
  } else {
    std::string name = dir + "/bench.sqlite";
    // Names the "unix" VFS instead of taking the default, so the stock variant does not depend on
    // which VFS the library has made its default.
    check(sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"), db,
          "open");
    check(sqlite3_exec(db, "PRAGMA page_size=1024", nullptr, nullptr, nullptr), db, "page size");
  }
  return db;
}

}  // namespace

// C linkage and noinline keep a plain symbol and a real call, which callgrind's --toggle-collect
// needs to find the function by name. The same goes for bench_reads.
extern "C" __attribute__((noinline)) void bench_insert(sqlite3* db, int rows) {
  check(sqlite3_exec(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL); BEGIN", nullptr,
                     nullptr, nullptr),
        db, "create");
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2, ?3)", -1, &st, nullptr), db, "prepare");
  char text[128];
  for (int i = 1; i <= rows; ++i) {
    // Every number has a fixed width, so each text is 52 characters long: row 1 reads "event
    // 00000001 zone 0001 subscriber 007919 user note".
    int n = std::snprintf(text, sizeof text, "event %08d zone %04d subscriber %06d user note", i,
                          i % 97, (i * 7919) % 100000);
    sqlite3_bind_int(st, 1, i);
    // SQLITE_STATIC avoids a copy: text outlives the statement, and each pass binds it again
    // before the next step.
    sqlite3_bind_text(st, 2, text, n, SQLITE_STATIC);
    sqlite3_bind_double(st, 3, i * 0.25);
    // A finished insert returns SQLITE_DONE, not SQLITE_OK, so the result cannot go straight to
    // check.
    if (sqlite3_step(st) != SQLITE_DONE) check(SQLITE_ERROR, db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // The commit is inside the function, so the time and the instruction count include writing the
  // transaction out.
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

extern "C" __attribute__((noinline)) long long bench_reads(sqlite3* db, int reads) {
  long long total = 0;
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT sum(length(b)) + sum(c) FROM t", -1, &st, nullptr), db,
        "prepare");
  for (int r = 0; r < reads; ++r) {
    if (sqlite3_step(st) != SQLITE_ROW) check(SQLITE_ERROR, db, "read");
    total += sqlite3_column_int64(st, 0);
    // There is no BEGIN, so each pass is a read transaction of its own, and this reset ends it.
    // With 500 rows a pass yields 26000 + 31312.5, cut to 57312, and two passes return 114624.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  return total;
}

namespace {

struct Times {
  double insert;
  double reads;
};

Times runOnce(bool scrambled, const Size& size, long long* sum) {
  char templ[] = "/tmp/kova-bench-XXXXXX";
  const char* base = std::getenv("TMPDIR");
  std::string dir;
  if (base && *base) {
    std::string t = std::string(base) + "/kova-bench-XXXXXX";
    // mkdtemp writes the final name into its argument, so it needs a writable buffer with a
    // terminator.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::exit(1);
    dir = buf.data();
  } else {
    if (!mkdtemp(templ)) std::exit(1);
    dir = templ;
  }
  sqlite3* db = openVariant(scrambled, dir);
  // Page cache off: every read transaction reads every page again.
  check(sqlite3_exec(db, "PRAGMA cache_size=0", nullptr, nullptr, nullptr), db, "cache size");
  using Clock = std::chrono::steady_clock;
  // Opening the database lies before the first reading of the clock, closing and clean-up after
  // the last.
  auto t0 = Clock::now();
  bench_insert(db, size.rows);
  auto t1 = Clock::now();
  *sum = bench_reads(db, size.reads);
  auto t2 = Clock::now();
  sqlite3_close(db);
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "bench_storage: cleanup failed\n");
  return {std::chrono::duration<double>(t1 - t0).count(),
          std::chrono::duration<double>(t2 - t1).count()};
}

double median(std::vector<double> v) {
  // An even count gives the mean of the two middle values, so 1, 2, 3, 4 give 2.5. An empty list
  // gives 0.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  Size size{20000, 20};
  int reps = 5;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) {
      size = {500, 2};
      reps = 1;
    } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
      only = argv[++i];
      // Options apply in order: "--only stock --reps 3" runs three times, the reverse order once.
      reps = 1;
    } else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_storage [--quick] [--only scrambled|stock] [--reps N]\n");
      return 2;
    }
  }
  const bool doScrambled = only.empty() || only == "scrambled";
  const bool doStock = only.empty() || only == "stock";
  // si and sr collect the insert and read times of the scrambled variant, pi and pr those of the
  // stock one.
  std::vector<double> si, sr, pi, pr;
  long long sumS = 0, sumP = 0;
  for (int r = 0; r < reps; ++r) {  // alternate, so drifts hit both alike
    if (doScrambled) {
      Times t = runOnce(true, size, &sumS);
      si.push_back(t.insert);
      sr.push_back(t.reads);
    }
    if (doStock) {
      Times t = runOnce(false, size, &sumP);
      pi.push_back(t.insert);
      pr.push_back(t.reads);
    }
  }
  // Both variants hold the same rows, so their sums must agree; otherwise the times would not
  // compare equal work. With --only one sum stays 0, hence the two flags.
  if (doScrambled && doStock && sumS != sumP) {
    std::fprintf(stderr, "bench_storage: results differ (%lld, %lld)\n", sumS, sumP);
    return 1;
  }
  std::printf("rows %d, read transactions %d, runs %d\n", size.rows, size.reads, reps);
  if (doScrambled)
    std::printf("scrambled: insert %.4f s, reads %.4f s (median)\n", median(si), median(sr));
  if (doStock) std::printf("stock:     insert %.4f s, reads %.4f s (median)\n", median(pi), median(pr));
  if (doScrambled && doStock)
    std::printf("time ratio scrambled/stock: insert %.3f, reads %.3f, total %.3f\n",
                median(si) / median(pi), median(sr) / median(pr),
                (median(si) + median(sr)) / (median(pi) + median(pr)));
  return 0;
}
