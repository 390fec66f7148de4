// Replay of a backlog of changes and a full copy of the station tables by the
// mirror, each against the mariadb client running the same statements on a
// database of its own: for the replay every statement followed by the same
// import_status delete and insert, in autocommit; for the copy the same
// INSERTs in one transaction. Prints the times and their ratios.
//
//   bench_pmx [--quick] [--reps N] [--only copy|replay]
//
// Its files (the station copies, the client's password file) live in a
// folder of its own below TMPDIR (default /tmp), removed on every way out.
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ending_signals.h"
#include "sync/ftr.h"
#include "sync/guisql.h"
#include "sync/kovasql.h"
#include "sync/log.h"
#include "sync/params.h"

namespace {

using Clock = std::chrono::steady_clock;

// rows is the total over Abonent, Zdarzenie and VideoPicture, so makeCopyStation gives the events
// what the other two leave: by default 100000 - 1000 - 1000 = 98000. It has to exceed pictures
// plus a hundredth of itself, or no events are written.
struct Sizes {
  int changes = 2000, rows = 100000, pictures = 1000, pictureBytes = 30 * 1024;
};

// The list ends at the nullptr, which is what stops the loop in newStation. Tables that both sides
// have must keep the same column names as in kMirror, because the scripts and the logged
// statements name them.
const char* const kStation[] = {
    "CREATE TABLE QueryLog(id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT, name TEXT, query TEXT, command TEXT, "
    "status INTEGER, time INTEGER)",
    "CREATE TABLE BindData(id INTEGER PRIMARY KEY, data BLOB)",
    "CREATE TABLE DumpStop(nr INTEGER PRIMARY KEY, fromID INTEGER, fromDate INTEGER)",
    "CREATE TABLE DumpInfo(dbVersion INTEGER, dbSerial TEXT, dumpID INTEGER, dumpTime INTEGER)",
    "CREATE TABLE Abonent(abonent_id INTEGER PRIMARY KEY, nazwa TEXT, adres TEXT)",
    "CREATE TABLE Stacje(id INTEGER PRIMARY KEY, nazwa TEXT, licznik INTEGER)",
    "CREATE TABLE tableTime(id INTEGER PRIMARY KEY, od INTEGER, do_ INTEGER)",
    "CREATE TABLE tableTimeEx(id INTEGER PRIMARY KEY, od INTEGER, do_ INTEGER)",
    "CREATE TABLE tableZone(ident INTEGER, SS INTEGER, desc TEXT, stateZone INTEGER, stateZoneDef INTEGER, "
    "state INTEGER, rt INTEGER, PRIMARY KEY(ident, SS))",
    "CREATE TABLE Zdarzenie(id INTEGER PRIMARY KEY, abonent_id INTEGER, opis TEXT, czas INTEGER)",
    "CREATE TABLE Reakcje(id INTEGER PRIMARY KEY, zdarzenie_id INTEGER, opis TEXT)",
    "CREATE TABLE VideoPicture(id INTEGER PRIMARY KEY, zdarzenie_id INTEGER, jpg BLOB)",
    nullptr};

// Run in order by freshDb up to the nullptr. import_status exists only on this side and holds the
// time and id of the last change taken over. desc is a reserved word in MySQL, hence the
// backquotes.
const char* const kMirror[] = {
    "CREATE TABLE import_status(nr INT AUTO_INCREMENT PRIMARY KEY, time BIGINT, id BIGINT)",
    "CREATE TABLE Abonent(abonent_id INT PRIMARY KEY, nazwa TEXT, adres TEXT)",
    "CREATE TABLE Stacje(id INT PRIMARY KEY, nazwa TEXT, licznik INT)",
    "CREATE TABLE tableTime(id INT PRIMARY KEY, od INT, do_ INT)",
    "CREATE TABLE tableTimeEx(id INT PRIMARY KEY, od INT, do_ INT)",
    "CREATE TABLE tableZone(ident INT, SS INT, `desc` TEXT, stateZone INT, stateZoneDef INT, state INT, rt INT, "
    "PRIMARY KEY(ident, SS))",
    "CREATE TABLE Zdarzenie(id INT AUTO_INCREMENT PRIMARY KEY, abonent_id INT, opis TEXT, czas INT)",
    "CREATE TABLE Reakcje(id INT AUTO_INCREMENT PRIMARY KEY, zdarzenie_id INT, opis TEXT)",
    "CREATE TABLE VideoPicture(id INT AUTO_INCREMENT PRIMARY KEY, zdarzenie_id INT, jpg MEDIUMBLOB)",
    nullptr};

// Empty means there is nothing to remove. It is set only after mkdtemp has succeeded, so removeDir
// never works on a path this process did not create.
std::string gDir;  // the temporary folder, once made

// At a signal the main thread may still add a file while we remove: a few
// rounds see to that.
void removeDir() {
  // A finished run calls this directly and exit calls it again through atexit; the second call
  // returns here.
  if (gDir.empty()) return;
  // The error_code overloads don't report file system errors by throwing, and an exception that
  // left an exit handler would terminate the process.
  std::error_code ignored;
  for (int round = 0; round < 5 && std::filesystem::exists(gDir, ignored); ++round)
    std::filesystem::remove_all(gDir, ignored);
  gDir.clear();
}

// A folder of our own below TMPDIR, removed at exit (also through die) and
// at an ending signal.
std::string makeDir() {
  // An empty TMPDIR counts as unset; otherwise the folder would be made in the root directory.
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bench_pmx.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy. tmpl
  // keeps the pattern for the error message, which cleanup_test looks for.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    std::fprintf(stderr, "bench_pmx: mkdtemp %s: %s\n", tmpl.c_str(), std::strerror(errno));
    std::exit(1);
  }
  gDir = name.data();
  // Both registrations are needed: exit, used by die and by a return from main, runs only the
  // atexit handlers, while quick_exit, used at an ending signal, runs only the at_quick_exit ones.
  std::atexit(removeDir);
  std::at_quick_exit(removeDir);
  return gDir;
}

// Leaves through exit and not abort, so that the atexit handler still removes the folder. Callers
// rely on it not returning and have no error path after it.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_pmx: %s\n", why.c_str());
  std::exit(1);
}

// A variable that is set but empty is treated like a missing one, so the value returned is never
// empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) die(std::string(name) + " is not set (scripts/test-services start; source build-services/env)");
  return v;
}

// The member initialisers read the environment, so merely creating a Server can end the program. A
// port that is not a number makes std::stoul throw, which main turns into a message and exit code
// 1.
struct Server {
  std::string host = env("KOVA_TEST_MYSQL_HOST"), user = env("KOVA_TEST_MYSQL_USER"),
              pass = env("KOVA_TEST_MYSQL_PASSWORD");
  unsigned port = static_cast<unsigned>(std::stoul(env("KOVA_TEST_MYSQL_PORT")));
};

void q(MYSQL* c, const std::string& sql) {
  if (mysql_real_query(c, sql.data(), sql.size()) != 0) die(sql + ": " + mysql_error(c));
  // A result set has to be fetched and freed before the connection takes its next statement.
  // Statements that return no rows give null here.
  if (MYSQL_RES* r = mysql_store_result(c)) mysql_free_result(r);
}

// Gives each repetition empty tables; rows left from the one before would collide with the same
// primary keys. Must not be called while a connection still works on that database.
void freshDb(const Server& s, const std::string& db) {
  MYSQL c;
  mysql_init(&c);
  // Connects without naming a database, since this one may not exist yet; USE selects it once it
  // is created.
  if (!mysql_real_connect(&c, s.host.c_str(), s.user.c_str(), s.pass.c_str(), nullptr, s.port, nullptr, 0))
    die(mysql_error(&c));
  q(&c, "DROP DATABASE IF EXISTS " + db);
  q(&c, "CREATE DATABASE " + db);
  q(&c, "USE " + db);
  for (int i = 0; kMirror[i]; ++i) q(&c, kMirror[i]);
  mysql_close(&c);
}

void dropDb(const Server& s, const std::string& db) {
  MYSQL c;
  mysql_init(&c);
  // Failing to connect is passed over here, unlike in freshDb, while a DROP that fails still ends
  // the program through q.
  if (mysql_real_connect(&c, s.host.c_str(), s.user.c_str(), s.pass.c_str(), nullptr, s.port, nullptr, 0))
    q(&c, "DROP DATABASE IF EXISTS " + db);
  mysql_close(&c);
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) die(sql + ": " + (err ? err : ""));
}

// Repeatable filler that differs from picture to picture: for n = 1 the bytes start 1, 32, 63, and
// the tenth is 280 & 0xFF = 24. As 31 is odd, 256 successive bytes take every value, zero and
// quotes included, so the data must be handled by length and never as a C string.
std::string picture(int n, int bytes) {
  std::string b(static_cast<size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) b[static_cast<size_t>(i)] = static_cast<char>((i * 31 + n) & 0xFF);
  return b;
}

std::string hex(const std::string& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(b.size() * 2);
  // The unsigned type matters: a byte of 0x80 or more in a signed char would give a negative
  // index. 0xAF gives d[10] and d[15], "AF".
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Runs `script` through the mariadb client in one run; seconds.
double client(const Server& s, const std::string& db, const std::string& script, const std::string& dir) {
  // The password goes through an option file so that it does not show in the process's command
  // line. Both files are overwritten by each call.
  std::string cnf = dir + "/client.cnf", file = dir + "/script.sql";
  FILE* f = std::fopen(cnf.c_str(), "w");
  if (!f) die("cannot write " + cnf);
  std::fprintf(f, "[client]\npassword=%s\n", s.pass.c_str());
  std::fclose(f);
  f = std::fopen(file.c_str(), "wb");
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  // --defaults-extra-file has to be the first option, or the client rejects it. The parts are not
  // quoted, so the shell splits any that contain spaces.
  std::string cmd = "mariadb --defaults-extra-file=" + cnf + " -h " + s.host + " -P " + std::to_string(s.port) +
                    " -u " + s.user + " " + db + " < " + file;
  // Writing the script is left out of the time; starting the shell and the client, connecting and
  // reading the script are in it.
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) die("client run failed");
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Points the mirror at one database and one station file. Fields not set below stay zero, and
// snprintf cuts a value that is too long but still terminates it.
params_t params(const Server& s, const std::string& db, const std::string& station) {
  params_t p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.sqlite_plik, sizeof p.sqlite_plik, "%s", station.c_str());
  std::snprintf(p.host, sizeof p.host, "%s", s.host.c_str());
  std::snprintf(p.user, sizeof p.user, "%s", s.user.c_str());
  std::snprintf(p.pass, sizeof p.pass, "%s", s.pass.c_str());
  std::snprintf(p.dbname, sizeof p.dbname, "%s", db.c_str());
  // The process id keeps the names of two benches running side by side apart. Repetitions within
  // one process share the name.
  std::snprintf(p.mutex_name, sizeof p.mutex_name, "bench_pmx_%d", static_cast<int>(getpid()));
  p.dbport = s.port;
  p.flag = 1;
  p.logLevel = 4;
  return p;
}

// The copy: Abonent rows, events, and pictures; the client's script holds
// the INSERTs the mirror runs, pictures as hex literals.
void makeCopyStation(sqlite3* db, const Sizes& z, std::string* script) {
  // One transaction for the whole seed; in autocommit SQLite would commit every row separately.
  exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  *script = "SET autocommit=0;\nSET FOREIGN_KEY_CHECKS=0;\n";
  for (const char* t : {"Abonent", "Stacje", "tableTime", "tableTimeEx", "tableZone"})
    *script += std::string("delete from ") + t + ";\n";
  // With --quick, 300 rows give 3 abonents, 5 pictures and 292 events. The minimum of 1 keeps the
  // i % abonents below from dividing by zero.
  int abonents = std::max(1, z.rows / 100), events = z.rows - abonents - z.pictures;
  sqlite3_prepare_v2(db, "insert into Abonent values(?, ?, ?)", -1, &st, nullptr);
  for (int i = 1; i <= abonents; ++i) {
    std::string name = "Abonent " + std::to_string(i), addr = "ul. Dluga " + std::to_string(i);
    sqlite3_bind_int(st, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text. A binding outlives sqlite3_reset, whereas the
    // string ends with this iteration.
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, addr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    *script += "insert into `Abonent`(`abonent_id`,`nazwa`,`adres`) values('" + std::to_string(i) + "','" + name +
               "','" + addr + "');\n";
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "insert into Zdarzenie values(?, ?, ?, ?)", -1, &st, nullptr);
  for (int i = 1; i <= events; ++i) {
    std::string text = "alarm strefy " + std::to_string(i % 64);
    sqlite3_bind_int(st, 1, i);
    // Keeps the reference within 1 to abonents: with 3 abonents, event 3 belongs to 1 and event 5
    // to 3. The script line below must use the same expression, or the two sides would load
    // different data.
    sqlite3_bind_int(st, 2, 1 + i % abonents);
    sqlite3_bind_text(st, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, 1000000 + i);
    sqlite3_step(st);
    sqlite3_reset(st);
    *script += "insert into `Zdarzenie`(`id`,`abonent_id`,`opis`,`czas`) values('" + std::to_string(i) + "','" +
               std::to_string(1 + i % abonents) + "','" + text + "','" + std::to_string(1000000 + i) + "');\n";
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "insert into VideoPicture values(?, ?, ?)", -1, &st, nullptr);
  for (int i = 1; i <= z.pictures; ++i) {
    std::string jpg = picture(i, z.pictureBytes);
    sqlite3_bind_int(st, 1, i);
    // Picture i belongs to event i, which exists as long as there are at least as many events as
    // pictures.
    sqlite3_bind_int(st, 2, i);
    sqlite3_bind_blob(st, 3, jpg.data(), static_cast<int>(jpg.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    *script += "insert into `VideoPicture`(`id`,`zdarzenie_id`,`jpg`) values('" + std::to_string(i) + "','" +
               std::to_string(i) + "',X'" + hex(jpg) + "');\n";
  }
  sqlite3_finalize(st);
  // The zero dumpID and dumpTime match the (0,0) that the client's script puts into import_status.
  exec(db, "insert into DumpInfo values(22, 'BENCH', 0, 0)");
  exec(db, "COMMIT");
  *script +=
      "SET FOREIGN_KEY_CHECKS=1;\ndelete from import_status;\ninsert into import_status(time,id) values(0,0);\n"
      "COMMIT;\n";
}

// The backlog: inserts, updates and deletes of events in the change log.
void makeReplayStation(sqlite3* db, const Sizes& z, std::string* script) {
  exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db, "insert into QueryLog(user, name, query, command, status, time) values('b', 'Zdarzenie', ?, ?, 0, ?)", -1,
      &st, nullptr);
  // run passes the same string it used for the copy, so the old script has to go first.
  script->clear();
  // i is also the id the QueryLog row gets, since AUTOINCREMENT starts at 1 in a new file. The
  // script's import_status rows and the end test in run, position.ID against changes, both depend
  // on that.
  for (int i = 1; i <= z.changes; ++i) {
    std::string sql, command;
    // Groups of three share an id: i = 1, 2, 3 give 1 and i = 4, 5, 6 give 2. The delete takes the
    // id before it, so i = 3 deletes id 0, which matches nothing, and i = 6 deletes event 1. An
    // event is thus inserted, updated, and deleted one group later.
    int id = (i + 2) / 3;
    switch (i % 3) {
      case 1:
        command = "INSERT";
        sql = "INSERT INTO Zdarzenie(id,abonent_id,opis,czas) VALUES('" + std::to_string(id) + "','1','nowe','" +
              std::to_string(i) + "')";
        break;
      case 2:
        command = "UPDATE";
        sql = "UPDATE Zdarzenie SET opis='potwierdzone' WHERE id='" + std::to_string(id) + "'";
        break;
      default:
        command = "DELETE";
        sql = "DELETE FROM Zdarzenie WHERE id='" + std::to_string(id - 1) + "'";
    }
    sqlite3_bind_text(st, 1, sql.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, command.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, 1000 + i);
    sqlite3_step(st);
    sqlite3_reset(st);
    *script += sql + ";\ndelete from import_status;\ninsert into import_status(time,id) values(" +
               std::to_string(1000 + i) + "," + std::to_string(i) + ");\n";
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
}

// Starts from an empty file with the tables of kStation. The caller owns the handle and closes it.
sqlite3* newStation(const std::string& path) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    die("station open");
  for (int i = 0; kStation[i]; ++i) exec(db, kStation[i]);
  return db;
}

// Works on a copy, so the caller's order stays. v must not be empty; with an even count the upper
// of the two middle values is taken, index 2 of 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run(int argc, char** argv) {
  Sizes z;
  int reps = 3;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) {
      // Options apply in the order given: "--quick --reps 5" runs five times, "--reps 5 --quick"
      // once.
      z = {40, 300, 5, 30 * 1024};
      reps = 1;
    } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
      only = argv[++i];
    } else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) {
      // Text that is not a number gives 0 and is raised to 1, so median has at least one value.
      reps = std::max(1, std::atoi(argv[++i]));
    } else {
      die(std::string("unknown option ") + argv[i]);
    }
  }
  // The settings are read before the folder is made, so a missing one ends the program with
  // nothing to remove.
  Server s;
  std::string dir = makeDir();
  std::string ours = "bench_pmx_" + std::to_string(getpid()) + "_a",
              theirs = "bench_pmx_" + std::to_string(getpid()) + "_b";
  loglevel = 4;

  // ---- full copy
  std::string script;
  // cleanup_test watches for this file name to know that the station is being built.
  std::string stationPath = dir + "/copy.db";
  sqlite3* seed = nullptr;
  std::vector<double> lib, cli;
  if (only.empty() || only == "copy") {
    // The station is built once for all repetitions and before the first contact with the server.
    seed = newStation(stationPath);
    makeCopyStation(seed, z, &script);
    sqlite3_close(seed);
    for (int r = 0; r < reps; ++r) {
      freshDb(s, ours);
      freshDb(s, theirs);
      params_t p = params(s, ours, stationPath);
      HANDLE mutex = nullptr;
      if (Initialize(&p, &mutex) != 0) die("mutex");
      // gMutex points at a local of this loop body, so it is cleared below before the mutex is
      // closed and goes out of scope.
      gMutex = &mutex;
      MYSQL conn;
      sqlite3* station = nullptr;
      if (!MySqlConnect(&p, &conn) || !KovaConnect(&p, &station)) die("connect");
      StartPosition dump{0, 0};
      // The mirror is already connected on both sides here, so its time covers the synchronisation
      // alone.
      auto t0 = Clock::now();
      if (!SynchronizeFTR(station, &conn, &dump)) die("full synchronisation failed");
      lib.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      MySqlDisconnect(&conn);
      KovaDisconnect(station);
      gMutex = nullptr;
      pmx::closeMutex(&mutex);
      // Runs after the mirror has disconnected, so the two do not compete for the server.
      cli.push_back(client(s, theirs, script, dir));
    }
    double copyLib = median(lib), copyCli = median(cli);
    std::printf("copy %d rows (%d pictures of %d bytes): mirror %.3f s, client %.3f s, ratio %.2f (target <= 1.5)\n",
                z.rows, z.pictures, z.pictureBytes, copyLib, copyCli, copyLib / copyCli);
  }
  if (only.empty() || only == "replay") {
    // ---- replay
    stationPath = dir + "/replay.db";
    seed = newStation(stationPath);
    makeReplayStation(seed, z, &script);
    sqlite3_close(seed);
    // Without this the times of the copy would count in the medians of the replay.
    lib.clear();
    cli.clear();
    for (int r = 0; r < reps; ++r) {
      freshDb(s, ours);
      freshDb(s, theirs);
      params_t p = params(s, ours, stationPath);
      HANDLE mutex = nullptr;
      if (Initialize(&p, &mutex) != 0) die("mutex");
      gMutex = &mutex;
      MYSQL conn;
      sqlite3* station = nullptr;
      if (!MySqlConnect(&p, &conn) || !KovaConnect(&p, &station)) die("connect");
      // Log ids start at 1, so position 0 lies before the first change.
      StartPosition position{0, 0};
      SyncStruct queue{};
      auto t0 = Clock::now();
      // One tick fetches changes into the queue and applies them. The limit of 100 ends a replay
      // that makes no progress; 2000 changes therefore need an average of at least 20 a tick.
      for (int ticks = 0; position.ID < z.changes && ticks < 100; ++ticks) {
        if (!KovaCheckChanges(station, &queue, &position)) die("change feed failed");
        if (!MySqlApplyChanges(&conn, station, &queue, &position)) die("replay failed");
      }
      lib.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      // Catches both running out of ticks and a position past the last change, so no time is
      // printed for an incomplete replay.
      if (position.ID != z.changes) die("replay did not reach the end");
      MySqlDisconnect(&conn);
      KovaDisconnect(station);
      gMutex = nullptr;
      pmx::closeMutex(&mutex);
      cli.push_back(client(s, theirs, script, dir));
    }
    double replayLib = median(lib), replayCli = median(cli);
    std::printf("replay %d changes: mirror %.3f s, client %.3f s, ratio %.2f (target <= 1.5)\n", z.changes, replayLib,
                replayCli, replayLib / replayCli);
  }

  dropDb(s, ours);
  dropDb(s, theirs);
  removeDir();
  return 0;
}

}  // namespace

// The signal handler is installed before run makes the folder. Its exit code follows the shell's
// convention: SIGTERM, 15, gives 143, which cleanup_test expects.
int main(int argc, char** argv) {
  // Other threads may still run then: no static object is destroyed under them.
  kova::endOnSignals([](int sig) { std::quick_exit(128 + sig); });
  // An exception that nothing catches would terminate the process without running the exit
  // handlers and leave the folder behind; die goes through exit instead.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    die(e.what());
  }
}
