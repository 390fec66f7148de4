// The mirror end to end: pmx-host (the stand-in viewer) runs the worker in a
// child process against a real MariaDB; the test writes the station database
// the way the station application does and watches the mirror, the log and
// the host's output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/msgbox.h"
#include "sync/common.h"
#include "sync/kovasql.h"
#include "sync/log.h"
#include "sync/pmx.h"
#include "test_util.h"

using pmxtest::Client;
using pmxtest::MirrorDb;
using pmxtest::Server;
using pmxtest::Station;
using pmxtest::Value;
using kovatest::waitFor;

namespace {

const std::string kSerial = "KOVA-SERIAL-0001";

// Host passes this name on the command line and StationLock uses it directly, so both sides meet
// at the same mutex. The process id keeps parallel test runs apart.
std::string mutexName() { return "kt_e2e_" + std::to_string(getpid()); }

// The station application's side of the named mutex: its writes run while
// it holds it, so the worker never reads a change half-written.
class StationLock {
 public:
  StationLock() {
    params_t p{};
    std::snprintf(p.mutex_name, sizeof p.mutex_name, "%s", mutexName().c_str());
    EXPECT_EQ(Initialize(&p, &handle_), 0);
    for (;;) {
      int r = Lock(&handle_);
      // A timeout means waiting again. An abandoned mutex counts as owned, which can happen here
      // because Host::kill ends the process that may be holding it.
      if (r == kLockOwned || r == kLockAbandoned) break;
    }
  }
  ~StationLock() {
    Unlock(&handle_);
    pmx::closeMutex(&handle_);
  }

 private:
  HANDLE handle_ = nullptr;
};

std::string dir() { return kovatest::tempDir(); }

// A change reaches the mirror in the tick after it was recorded or the one
// after that. Counted in the worker's own ticks ("Poll tick." lines logged
// from the moment it was recorded until the test sees it), not in seconds: a
// machine busy with the whole suite slows the ticks, not their count.
constexpr int kFeedCeilingTicks = 3;

// A tick may sleep through a retry pause or a reconnection and still count as
// one: none of these may stand between a change and its arrival either.
const char* const kRetryLines[] = {
    "Warning 100: Nie mozna czytac ze Kovaa.",           // the change log's retry pause
    "Error. Nie mozna polaczyc sie z serwerem MySQL",    // the pause until MySQL answers
    "Proba ponownego polaczenia",                        // a lost connection, reconnecting
    "Ponowne polaczenie z baza MySql nie powiodlo sie",  // that reconnection failed
    "Polaczenie z baza MySql (",                         // a connection made
    "Error 21: MySql error",                             // a connection try failed (a pause)
    "Warning: Ponowne wyslanie zapytania",               // a statement sent again
    "Warning: Ponowna proba pobrania wynikow",           // a result read again
    "Error 22: Nieokreslony blad MySql",                 // a failed statement: the pass may end
};

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// pmx-host as a child: options, the password in its environment, lines to
// its standard input, its standard output in a file.
class Host {
 public:
  Host(const Server& s, const std::string& db, const std::string& station, std::vector<std::string> extra,
       int level = 0, const std::string& passwordInEnv = "<server>")
      : log(dir() + "/pmx.log"), out(dir() + "/host" + std::to_string(++runs_) + ".out") {
    std::vector<std::string> args = {kovatest::binPath("pmx-host"), "--station", station,  "--log", log,
                                     "--host", s.host, "--port", std::to_string(s.port), "--user", s.user,
                                     "--dbname", db, "--mutex", mutexName(),
                                     "--log-level", std::to_string(level)};
    for (auto& a : extra) args.push_back(a);
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--log" && &args[i] != &args[3]) log = args[i + 1];
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[1]);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      setenv("PMX_MYSQL_PASSWORD", passwordInEnv == "<server>" ? s.password.c_str() : passwordInEnv.c_str(), 1);
      // A tick that cannot read the change log (another process writing
      // without the mutex) retries soon.
      setenv("KOVA_PMX_READ_RETRY_MS", "200", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
  }
  ~Host() { kill(); }
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  std::string output() const { return kovatest::fileExists(out) ? kovatest::readFile(out) : ""; }
  std::string logText() const { return kovatest::fileExists(log) ? kovatest::readFile(log) : ""; }
  bool logHas(const std::string& s) const { return logText().find(s) != std::string::npos; }
  // The worker's exit code once it returned, waiting up to `ms`.
  std::optional<int> exitCode(int ms) {
    std::optional<int> code;
    waitFor(
        [&] {
          std::string o = output();
          size_t at = o.find("exit code: ");
          if (at == std::string::npos || o.find('\n', at) == std::string::npos) return false;
          code = std::atoi(o.c_str() + at + 11);
          return true;
        },
        ms);
    return code;
  }
  // The host's exit status once it ended by itself, waiting up to `ms`; -1
  // when it did not end so.
  int exitStatus(int ms) {
    int status = 0;
    if (pid_ <= 0 || !waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms)) return -1;
    close(stdin_);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ended as a viewer's process is ended (SIGTERM), killed outright only when
  // it does not go; the wait status, or -1 when nothing was running.
  int kill() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool gone = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10000);
    if (!gone) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(stdin_);
    pid_ = -1;
    return status;
  }
  // "quit" and SIGTERM at the same moment, so two threads of the host end it
  // at once; the wait status as for kill().
  int quitAndTerminate() {
    send("quit");
    ::kill(pid_, SIGTERM);
    return kill();
  }
  void quit() {
    send("quit");
    int status = 0;
    waitpid(pid_, &status, 0);
    close(stdin_);
    pid_ = -1;
  }
  std::string log, out;

 private:
  // Numbers the hosts, so each run gets its own output file, host1.out, host2.out and so on. The
  // log path is the same for all unless a test passes its own.
  static inline int runs_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// Waits for a change recorded when the log was `recorded` bytes long until
// `arrived`; then it must have come within kFeedCeilingTicks ticks and with
// no retry or reconnection in between, as far as the log written by the
// moment of its arrival tells.
::testing::AssertionResult fedPromptly(const Host& host, size_t recorded, const std::function<bool()>& arrived) {
  std::string log;
  const bool came = waitFor(
      [&] {
        if (!arrived()) return false;
        log = host.logText();
        return true;
      },
      20000);
  if (!came)
    return ::testing::AssertionFailure() << "the change did not arrive\n" << host.logText();
  const std::string between = log.substr(std::min(recorded, log.size()));
  const int ticks = count(between, "Poll tick.\r\n");
  if (ticks > kFeedCeilingTicks)
    return ::testing::AssertionFailure() << ticks << " ticks before the change arrived\n" << log;
  for (const char* line : kRetryLines)
    if (between.find(line) != std::string::npos)
      return ::testing::AssertionFailure() << "\"" << line << "\" before the change arrived\n" << log;
  return ::testing::AssertionSuccess();
}

// Station rows as text, in key order, the way the mirror's rows are read.
std::vector<std::string> stationRows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) line += '|';
      // NULL gets its own mark, so that it cannot pass for an empty text.
      if (sqlite3_column_type(st, i) == SQLITE_NULL) {
        line += "<NULL>";
      } else {
        // column_blob also serves numbers, which SQLite turns into text first. It is called before
        // column_bytes, so the length is that of the converted value, and zero bytes in pictures
        // are kept.
        const void* p = sqlite3_column_blob(st, i);
        line += std::string(static_cast<const char*>(p), sqlite3_column_bytes(st, i));
      }
    }
    out.push_back(line);
  }
  sqlite3_finalize(st);
  return out;
}

// `order` names the table's key, since without a fixed order two databases may list equal rows
// differently. `where` limits the rows compared.
struct Table {
  const char* name;
  const char* order;
  const char* where;
};
// Abonent is compared from id 1 up, so the row with id 0 that fill() adds as a template does not
// take part on either side. tableZone needs both of its columns to give a definite order.
const Table kTables[] = {
    {"Abonent", "abonent_id", "abonent_id > 0"}, {"Stacje", "id", "1"},    {"tableTime", "id", "1"},
    {"tableTimeEx", "id", "1"},                  {"tableZone", "ident, SS", "1"}, {"Zdarzenie", "id", "1"},
    {"Reakcje", "id", "1"},                      {"VideoPicture", "id", "1"},
};

void expectSame(Client& mirror, sqlite3* station) {
  for (const Table& t : kTables) {
    // The same statement runs on both databases, so columns and rows come in the same order and
    // the texts can be compared directly.
    std::string q = std::string("select * from ") + t.name + " where " + t.where + " order by " + t.order;
    EXPECT_EQ(mirror.rows(q), stationRows(station, q)) << t.name;
  }
}

class Mirror : public ::testing::Test {
  public:
  // Members are built in this order, and it matters: the mirror needs the server, and the station
  // needs its path.
  Server server = Server::fromEnv();
  MirrorDb mirror{server};
  std::string stationPath = dir() + "/KOVA.db";
  Station station{stationPath};
  Client& sql() { return mirror.client(); }

  // The station's bookkeeping: version, serial and the dump point at the
  // last change recorded so far.
  void stamp(int version = 22, const std::string& serial = kSerial) {
    station.exec("delete from DumpInfo");
    // An aggregate select gives one row even when QueryLog is empty, and coalesce then makes the
    // dump point 0, 0. After the delete above, DumpInfo holds exactly this one row.
    station.exec("insert into DumpInfo(dbVersion, dbSerial, dumpID, dumpTime) select " + std::to_string(version) +
                 ", '" + serial + "', coalesce(max(id), 0), coalesce(max(time), 0) from QueryLog");
  }
  // Puts a version and serial on the mirror before a host starts. The table must not exist yet,
  // since the create statement has no "if not exists".
  void mirrorInfo(int version, const std::string& serial) {
    sql().exec("create table DumpInfo(dbVersion integer not null, dbSerial text not null)");
    sql().exec("insert into DumpInfo values(" + std::to_string(version) + ", '" + serial + "')");
  }
  // Rows picked to strain the copy: quotes, a backslash, a newline, letters outside ASCII, NULL, a
  // 30000-byte picture and a picture that is NULL. Call it before stamp(), so that the dump point
  // is taken after these rows were written.
  void fill() {
    station.insert("Abonent", {{"abonent_id", Value::text("0")}, {"nazwa", Value::text("template")}});
    station.insert("Abonent", {{"abonent_id", Value::text("1")}, {"nazwa", Value::text("O'Brien \"x\" \\ \n")}});
    // The literal is split because a hex escape goes on as long as hex digits follow, and the "a"
    // of "ad" is one.
    station.insert("Abonent", {{"abonent_id", Value::text("2")}, {"nazwa", Value::text("Zak\xC5\x82" "ad")}, {"adres", Value::null()}});
    station.insert("Stacje", {{"id", Value::text("1")}, {"nazwa", Value::text("S1")}, {"licznik", Value::text("5")}});
    station.insert("tableTime", {{"id", Value::text("1")}, {"od", Value::text("10")}, {"do_", Value::text("20")}});
    station.insert("tableTimeEx", {{"id", Value::text("3")}, {"od", Value::text("1")}, {"do_", Value::text("2")}});
    station.insert("tableZone", {{"ident", Value::text("1")}, {"SS", Value::text("2")}, {"desc", Value::text("door desc=x")},
                                 {"stateZone", Value::text("0")}, {"stateZoneDef", Value::text("0")},
                                 {"state", Value::text("1")}, {"rt", Value::text("0")}});
    // Zdarzenie starts at 3, which leaves ids 1 and 2 for rows that a test puts on the mirror as
    // older history.
    for (int id = 3; id <= 8; ++id)
      station.insert("Zdarzenie", {{"id", Value::text(std::to_string(id))}, {"abonent_id", Value::text("1")},
                                   {"opis", Value::text("event " + std::to_string(id))}, {"czas", Value::text("100")}});
    station.insert("Reakcje", {{"id", Value::text("1")}, {"zdarzenie_id", Value::text("3")}, {"opis", Value::text("r")}});
    station.insert("VideoPicture", {{"id", Value::text("1")}, {"zdarzenie_id", Value::text("3")},
                                    {"jpg", Value::blob(pmxtest::allBytes(30000))}});
    station.insert("VideoPicture", {{"id", Value::text("2")}, {"zdarzenie_id", Value::text("4")}, {"jpg", Value::null()}});
  }
  void expectTablesEqual() { expectSame(sql(), station.db()); }
  std::string mirrorPosition() { return sql().rows("select id, time from import_status").empty() ? "<none>" : sql().rows("select id, time from import_status")[0]; }
  std::string stationPosition() {
    auto r = stationRows(station.db(), "select fromID, fromDate from DumpStop");
    return r.empty() ? "<none>" : r[0];
  }
  // Needs the row that stamp() writes, as it takes the first result without looking whether there
  // is one.
  std::string dumpPoint() { return stationRows(station.db(), "select dumpID, dumpTime from DumpInfo")[0]; }
};

TEST_F(Mirror, FirstStartCopiesEverythingThenReplaysChangesAndFollowsTheFlag) {
  fill();
  stamp(23);
  // The mirror's history: Zdarzenie 1..3, the last of them at the station's
  // first id, and an old cleanable row that the copy replaces.
  for (int id = 1; id <= 3; ++id)
    sql().exec("insert into Zdarzenie values(" + std::to_string(id) + ", 9, 'old', 1)");
  sql().exec("insert into Stacje values(7, 'gone', 0)");

  Host host(server, mirror.name(), stationPath, {});
  ASSERT_TRUE(waitFor([&] { return host.logHas("Zaczynam odpytywanie od"); }, 30000)) << host.logText() << host.output();
  std::string log = host.logText();
  EXPECT_NE(log.find("Error. Przestarzala wersja guisql - aktualizacja\r\n"), std::string::npos);
  EXPECT_NE(log.find("Warning: Usunieto nakladajace sie rekordy z tabeli Zdarzenie\r\n"), std::string::npos);
  EXPECT_EQ(host.output().find("box:"), std::string::npos);  // no initialisation question
  EXPECT_EQ(sql().rows("select dbVersion, dbSerial from DumpInfo"), std::vector<std::string>{"2|" + kSerial});
  // Zdarzenie 1 and 2 stay from before; 3 on is the station's.
  EXPECT_EQ(sql().rows("select id, opis from Zdarzenie where id < 3"), (std::vector<std::string>{"1|old", "2|old"}));
  sql().exec("delete from Zdarzenie where id < 3");
  expectTablesEqual();
  EXPECT_EQ(mirrorPosition(), dumpPoint());
  EXPECT_EQ(stationPosition(), dumpPoint());

  // Incremental replay, a picture among it.
  {
    StationLock lock;
    station.insert("Zdarzenie", {{"id", Value::text("9")}, {"abonent_id", Value::text("2")}, {"opis", Value::text("new")},
                                 {"czas", Value::text("200")}});
    station.update("Stacje", {{"nazwa", Value::text("S1'")}}, "id", "1");
    station.remove("tableTime", "id", "1");
    station.insert("VideoPicture", {{"id", Value::text("3")}, {"zdarzenie_id", Value::text("9")},
                                    {"jpg", Value::blob(pmxtest::allBytes(20000))}});
  }
  const size_t recorded = host.logText().size();
  ASSERT_TRUE(fedPromptly(host, recorded, [&] { return sql().one("select count(*) from VideoPicture") == "3"; }));
  expectTablesEqual();
  auto last = stationRows(station.db(), "select id, time from QueryLog order by id desc limit 1")[0];
  EXPECT_EQ(mirrorPosition(), last);
  // The station's copy of the position is written when the pass ends.
  EXPECT_TRUE(waitFor([&] { return stationPosition() == last; }, 20000)) << stationPosition();

  // Paused: nothing reaches the mirror; resumed: it does.
  host.send("0");
  ASSERT_TRUE(waitFor([&] { return host.logHas("Odpytywanie wylaczane\r\n"); }, 20000));
  {
    StationLock lock;
    station.insert("Reakcje", {{"id", Value::text("2")}, {"zdarzenie_id", Value::text("9")}, {"opis", Value::text("p")}});
  }
  // Two whole paused ticks after the change, however long they take.
  const int paused = count(host.logText(), "Odpytywanie wylaczane\r\n");
  ASSERT_TRUE(waitFor([&] { return count(host.logText(), "Odpytywanie wylaczane\r\n") >= paused + 2; }, 20000));
  EXPECT_EQ(sql().one("select count(*) from Reakcje"), "1");
  host.send("1");
  EXPECT_TRUE(waitFor([&] { return sql().one("select count(*) from Reakcje") == "2"; }, 20000));
  EXPECT_GE(count(host.logText(), "Poll tick.\r\n"), 3);
  // The station's copy of the position is written when the pass ends.
  ASSERT_TRUE(waitFor([&] { return stationPosition() == mirrorPosition(); }, 20000));
  host.quit();

  // A later start with agreeing positions copies nothing and goes on from
  // the stored position.
  station.insert("Stacje", {{"id", Value::text("2")}, {"nazwa", Value::text("S2")}, {"licznik", Value::null()}});
  Host again(server, mirror.name(), stationPath, {});
  ASSERT_TRUE(waitFor([&] { return sql().one("select count(*) from Stacje") == "2"; }, 20000)) << again.logText();
  EXPECT_EQ(again.logText().find("Start importu wyczyszczonych tablic"), std::string::npos);
  expectTablesEqual();
}

TEST_F(Mirror, PositionsThatDisagreeAtStartBringAFullCopy) {
  fill();
  // Serials count as equal over their first 128 characters.
  const std::string serial(128, 'S');
  stamp(20, serial + "XY");
  mirrorInfo(2, serial + "ZZ");
  // A position that does not fit the station's. The worker must not go on from it but copy
  // everything, which also takes away the Stacje row 7 added below.
  sql().exec("insert into import_status(time, id) values(1, 1)");
  sql().exec("insert into Stacje values(7, 'gone', 0)");
  // Read before the host starts, to have a fixed value that the mirror must arrive at.
  const std::string point = dumpPoint();
  Host host(server, mirror.name(), stationPath, {}, 2);
  ASSERT_TRUE(waitFor([&] { return mirrorPosition() == point; }, 30000)) << host.logText();
  ASSERT_TRUE(waitFor([&] { return host.logHas("Warning 2: Mozliwe zgubione rekordy pomiedzy Mysql i Kovasql: 0, 1\r\n"); }, 20000))
      << host.logText();
  expectTablesEqual();
  EXPECT_EQ(stationPosition(), dumpPoint());
}

TEST_F(Mirror, AFailedCopyRollsBackEverythingAndExitsWithSeven) {
  fill();
  stamp();
  // The mirror's Reakcje lacks a station column: the column check reports
  // it, the copy cannot store the row.
  sql().exec("drop table Reakcje");
  sql().exec("create table Reakcje(id int primary key, zdarzenie_id int)");
  sql().exec("insert into Stacje values(7, 'kept', 0)");
  sql().exec("insert into Zdarzenie values(5, 9, 'kept', 1)");
  Host host(server, mirror.name(), stationPath, {});
  ASSERT_EQ(host.exitCode(30000), 7) << host.logText();
  EXPECT_EQ(host.exitStatus(10000), 7);
  std::string log = host.logText();
  EXPECT_NE(log.find("Reakcje...\r\nColcount: Kova(3), Gui(2)\r\nKolumny do dodania: opis,OK\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Nie udalo sie pobrac tabeli: Reakcje.\r\n"), std::string::npos);
  EXPECT_NE(log.find("Synchronizacja przy pierwszym uruchomieniu nie powiodla sie.\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Wyjscie."), std::string::npos);
  // Nothing of the copy stays.
  EXPECT_EQ(sql().rows("select * from Stacje"), std::vector<std::string>{"7|kept|0"});
  EXPECT_EQ(sql().rows("select id, opis from Zdarzenie"), std::vector<std::string>{"5|kept"});
  EXPECT_EQ(sql().one("select count(*) from Abonent"), "0");
  EXPECT_EQ(sql().one("select count(*) from import_status"), "0");
  EXPECT_EQ(sql().one("select @@global.autocommit"), "1");
}

TEST_F(Mirror, EmptyMirrorSerialAsksAndOnlyYesInitialises) {
  fill();
  stamp();
  // The version is right but the serial is empty, the one state here that leads to a question for
  // the user.
  mirrorInfo(2, "");
  sql().exec("insert into Zdarzenie values(1, 9, 'old', 1)");
  sql().exec("insert into import_status(time, id) values(5, 5)");
  {
    // The block ends this host before the next one starts, as both use the same mutex, log path
    // and mirror.
    Host no(server, mirror.name(), stationPath, {"--answer", "no"});
    ASSERT_EQ(no.exitCode(30000), 0) << no.logText();
    // The text is split after \xBF, because the "e" that follows would be read as another hex
    // digit.
    EXPECT_NE(no.output().find("box: [Potwierdzenie] Kova-View jest nie zainicjowane.\nCzy zainicjowac? (Je\xBF" "eli w bazie byly jakies dane to zostana usuniete)"),
              std::string::npos) << no.output();
    EXPECT_NE(no.logText().find("Warning: Brak numeru seryjnego. Pierwsze uruchomienie\r\n"), std::string::npos);
    EXPECT_NE(no.logText().find("Wyjscie.\r\n"), std::string::npos);
    // The answer "no" must leave the serial empty, so the next start asks again.
    EXPECT_EQ(sql().rows("select dbSerial from DumpInfo"), std::vector<std::string>{""});
    EXPECT_EQ(sql().one("select count(*) from Zdarzenie"), "1");
  }
  Host yes(server, mirror.name(), stationPath, {"--answer", "yes"});
  ASSERT_TRUE(waitFor([&] { return yes.logHas("Zaczynam odpytywanie od"); }, 30000)) << yes.logText();
  EXPECT_NE(yes.output().find("box: [Potwierdzenie]"), std::string::npos);
  EXPECT_EQ(sql().rows("select dbSerial from DumpInfo"), std::vector<std::string>{kSerial});
  // After "yes" the old row must go, although its id 1 lies below the station's first id; in a
  // first start without the question such rows stay.
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie where opis = 'old'"), "0");
  expectTablesEqual();
  EXPECT_EQ(mirrorPosition(), dumpPoint());
}

// One start that the worker gives up. `setUp` finds the station's DumpInfo empty and the mirror's
// missing, `logLines` must appear in the given order with other lines allowed between them, and an
// empty `box` means that no message box may show.
struct Refusal {
  const char* name;
  std::function<void(Mirror&)> setUp;
  std::vector<std::string> options;
  int code;
  std::vector<std::string> logLines;  // in this order
  std::string box;
  std::vector<std::string> mirrorInfoAfter = {};  // DumpInfo as left; empty: not checked
};

TEST_F(Mirror, RefusedStartUpsStopWithTheirCodeAndLines) {
  const std::string other = dir() + "/other.db";
  const std::vector<Refusal> cases = {
      {"foreign serial", [](Mirror& m) { m.stamp(); m.mirrorInfo(2, "SOMEONE-ELSE"); }, {}, 0,
       {"Error. Bazy danych sa z innych instancji\r\n", "Wyjscie.\r\n"}, ""},
      {"version 19", [](Mirror& m) { m.stamp(19); }, {}, 0,
       {"KovaVersion: 19\r\n", "Error libpmx.dll. Rozszerzenie KovaView nie jest w stanie wsp\xF3lpracowac z ta wersja kovaa.\r\n",
        "Wyjscie.\r\n"},
       "box: [ERROR] Incompatible KovaView Extension"},
      {"version 24", [](Mirror& m) { m.stamp(24); }, {}, 0,
       {"KovaVersion: 24\r\n", "Error libpmx.dll.", "Wyjscie.\r\n"}, "box: [ERROR] Incompatible KovaView Extension"},
      {"station without serial", [](Mirror& m) { m.stamp(22, ""); }, {}, 0,
       {"Error. Brak numeru seryjnego kovasql\r\n", "Wyjscie.\r\n"}, ""},
      {"missing station file", [](Mirror&) {}, {"--station", other}, 0,
       {"Error 55: Nie mozna wykonac zapytania do kovasql\r\n", "Error. Nie mo\xBFna odczytac wersji KovaSql\r\n", "Wyjscie.\r\n"}, ""},
      {"station in a missing folder", [](Mirror&) {}, {"--station", dir() + "/no/such/KOVA.db"}, 2,
       {"Error: Nie mozna odczytac pliku bazy danych.\r\n", "Nie mozna nawiazac polaczenia z KovaSql\r\n"}, ""},
      // A DumpInfo that cannot be read (not missing, not empty) is not written over.
      {"unreadable mirror info", [](Mirror& m) {
         m.stamp();
         m.sql().exec("create table DumpInfo(other int)");
         m.sql().exec("insert into DumpInfo values(5)");
       }, {}, 0, {"Error 26: Nie udalo sie wykonac zapytania:", "Wyjscie.\r\n"}, "", {"5"}},
      {"mirror serial unreadable", [](Mirror& m) {
         m.stamp();
         m.sql().exec("create table DumpInfo(dbVersion integer)");
         m.sql().exec("insert into DumpInfo values(2)");
       }, {}, 0, {"GUI version: 2\r\n", "Error 26: Nie udalo sie wykonac zapytania:", "Wyjscie.\r\n"}, "", {"2"}},
      {"mirror version without a value", [](Mirror& m) {
         m.stamp();
         m.sql().exec("create table DumpInfo(dbVersion integer, dbSerial text)");
         m.sql().exec("insert into DumpInfo values(NULL, 'X')");
       }, {}, 0, {"Wyjscie.\r\n"}, "", {"<NULL>|X"}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    station.exec("delete from DumpInfo");
    c.setUp(*this);
    Host host(server, mirror.name(), stationPath, c.options);
    ASSERT_EQ(host.exitCode(30000), c.code) << host.logText() << host.output();
    EXPECT_EQ(host.exitStatus(10000), c.code);  // 0 only for the worker's 0
    std::string log = host.logText();
    size_t at = 0;
    for (const std::string& line : c.logLines) {
      size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n---\n" << log;
      if (found != std::string::npos) at = found + line.size();
    }
    if (!c.box.empty()) EXPECT_NE(host.output().find(c.box), std::string::npos) << host.output();
    else EXPECT_EQ(host.output().find("box:"), std::string::npos) << host.output();
    if (!c.mirrorInfoAfter.empty()) {
      EXPECT_EQ(sql().rows("select * from DumpInfo"), c.mirrorInfoAfter);
    }
    sql().exec("drop table if exists DumpInfo");
  }
}

TEST_F(Mirror, MirrorInfoWithoutARowIsFilledInWithoutAQuestion) {
  fill();
  stamp();
  // The table exists but has no row. This counts as a first start like a missing table, not as the
  // empty serial that asks the user.
  sql().exec("create table DumpInfo(dbVersion integer not null, dbSerial text not null)");
  const std::string point = dumpPoint();
  // "yes" is passed so that a question would be answered and the test would go on; the check for
  // "box:" below then shows that none was asked.
  Host host(server, mirror.name(), stationPath, {"--answer", "yes"}, 2);
  ASSERT_TRUE(waitFor([&] { return mirrorPosition() == point; }, 30000)) << host.logText();
  EXPECT_EQ(sql().rows("select dbVersion, dbSerial from DumpInfo"), std::vector<std::string>{"2|" + kSerial});
  EXPECT_EQ(host.output().find("box:"), std::string::npos);
  EXPECT_NE(host.logText().find("Error. Przestarzala wersja guisql - aktualizacja\r\n"), std::string::npos);
  expectTablesEqual();
}

// A tick that cannot read the change log warns and reads again later; a
// statement MySQL refuses is passed over with a warning and the feed goes on.
TEST_F(Mirror, FailedTicksWarnAndPollingGoesOn) {
  fill();
  stamp();
  Host host(server, mirror.name(), stationPath, {}, 2);
  ASSERT_TRUE(waitFor([&] { return mirrorPosition() != "<none>"; }, 30000)) << host.logText();
  {
    // Renamed under the mutex, so that the table disappears between two reads of the worker and
    // not during one.
    StationLock lock;
    station.exec("alter table QueryLog rename to QueryLogAway");
  }
  // The text speaks of 10 s, but Host sets the pause to 200 ms through KOVA_PMX_READ_RETRY_MS.
  ASSERT_TRUE(waitFor([&] { return host.logHas("Warning 100: Nie mozna czytac ze Kovaa. (przerwa 10s)\r\n"); }, 20000))
      << host.logText();
  {
    StationLock lock;
    station.exec("alter table QueryLogAway rename to QueryLog");
    // The closing bracket is missing, so MySQL refuses the statement. The time is taken from the
    // station's own counter to keep the times in the log rising.
    station.logRaw("Zdarzenie", "INSERT", "INSERT INTO Zdarzenie(id) VALUES('1'", station.nextTime++);
    station.insert("Zdarzenie", {{"id", Value::text("20")}, {"opis", Value::text("after")}});
  }
  // Row 20 was logged after the refused statement, so its arrival shows that the feed did not stop
  // there.
  ASSERT_TRUE(waitFor([&] { return sql().one("select opis from Zdarzenie where id=20") == "after"; }, 20000))
      << host.logText();
  // Logged when the pass ends.
  EXPECT_TRUE(waitFor([&] { return host.logHas("Warning 101: Pominieto zapytanie do mysql\r\n"); }, 20000))
      << host.logText();
  auto last = stationRows(station.db(), "select id, time from QueryLog order by id desc limit 1")[0];
  // The stored position must also move past the refused statement, or it would be tried again on
  // each tick.
  EXPECT_TRUE(waitFor([&] { return mirrorPosition() == last; }, 20000));
}

// The station's change log past 2^31 - 1: each change replays in order, the
// stored positions keep their full value, and a later start goes on from them.
TEST_F(Mirror, ChangeIdsBeyond32BitsReplayInOrderAndAcrossARestart) {
  fill();
  stamp();
  auto event = [&](int id) {
    station.insert("Zdarzenie", {{"id", Value::text(std::to_string(id))}, {"opis", Value::text("big")}});
  };
  auto lastChange = [&] { return stationRows(station.db(), "select id, time from QueryLog order by id desc limit 1")[0]; };
  {
    Host host(server, mirror.name(), stationPath, {});
    ASSERT_TRUE(waitFor([&] { return host.logHas("Zaczynam odpytywanie od"); }, 30000)) << host.logText();
    {
      StationLock lock;
      station.exec("delete from sqlite_sequence where name='QueryLog'");
      station.exec("insert into sqlite_sequence values('QueryLog', 2999999999)");
      event(50);
      event(51);
    }
    ASSERT_EQ(lastChange().substr(0, 11), "3000000001|");
    ASSERT_TRUE(waitFor([&] { return sql().one("select count(*) from Zdarzenie where id >= 50") == "2"; }, 20000))
        << host.logText();
    EXPECT_TRUE(waitFor([&] { return mirrorPosition() == lastChange() && stationPosition() == lastChange(); }, 20000))
        << mirrorPosition() << " " << stationPosition();
    host.quit();
  }
  event(52);
  Host again(server, mirror.name(), stationPath, {});
  ASSERT_TRUE(waitFor([&] { return sql().one("select count(*) from Zdarzenie where id = 52") == "1"; }, 30000))
      << again.logText();
  EXPECT_TRUE(waitFor([&] { return mirrorPosition() == lastChange(); }, 20000)) << mirrorPosition();
  EXPECT_EQ(again.logText().find("Warning 2"), std::string::npos) << again.logText();
  EXPECT_EQ(again.logText().find("Start importu wyczyszczonych tablic"), std::string::npos);
  expectTablesEqual();
}

// A mirror whose import_status has 32-bit columns: the first change past
// 2^31 - 1 is not replayed, the log says why, and the worker stops.
TEST_F(Mirror, AChangeWhosePositionTheMirrorCannotHoldStopsPolling) {
  sql().exec("drop table import_status");
  sql().exec("create table import_status(nr INT AUTO_INCREMENT PRIMARY KEY, time INT, id INT)");
  fill();
  stamp();
  const std::string point = dumpPoint();
  Host host(server, mirror.name(), stationPath, {}, 2);
  ASSERT_TRUE(waitFor([&] { return mirrorPosition() == point; }, 30000)) << host.logText();
  {
    StationLock lock;
    station.exec("delete from sqlite_sequence where name='QueryLog'");
    station.exec("insert into sqlite_sequence values('QueryLog', 2147483647)");
    station.insert("Zdarzenie", {{"id", Value::text("60")}, {"opis", Value::text("too far")}});
  }
  ASSERT_EQ(host.exitCode(20000), 0) << host.logText();
  const std::string log = host.logText();
  EXPECT_NE(log.find("Error 403: Pozycja 2147483648, "), std::string::npos) << log;
  EXPECT_NE(log.find(" nie miesci sie w import_status.\r\nOdpytywanie zatrzymane.\r\nWyjscie.\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie where id = 60"), "0");
  EXPECT_EQ(mirrorPosition(), point);
  EXPECT_EQ(stationPosition(), point);
}

// Secrets come from a file or the environment; the command line has no
// option for them.
TEST_F(Mirror, HostTakesSecretsFromAFileOrTheEnvironmentOnly) {
  auto r = kovatest::runCommand({kovatest::binPath("pmx-host"), "--station", stationPath, "--log", dir() + "/x.log",
                                 "--password", server.password});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_NE(r.err.find("unknown option --password"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("PmxVersion"), std::string::npos);

  fill();
  stamp();
  kovatest::writeFile(dir() + "/pass.txt", server.password + "\n");
  Host host(server, mirror.name(), stationPath, {"--password-file", dir() + "/pass.txt"}, 0, "not-the-password");
  ASSERT_TRUE(waitFor([&] { return host.logHas("Zaczynam odpytywanie od"); }, 30000)) << host.logText();
  EXPECT_NE(host.output().find("PmxVersion: 8\n"), std::string::npos);
  EXPECT_EQ(host.logText().find(server.password), std::string::npos);
}

TEST(HostOptions, UnknownOptionsAreReportedAsUnknownWithOrWithoutAValue) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus"}, "pmx-host: unknown option --bogus\n"},
      {{"--bogus", "x"}, "pmx-host: unknown option --bogus\n"},
      {{"--station", "a.db", "--log", "a.log", "--bogus"}, "pmx-host: unknown option --bogus\n"},
      {{"--station"}, "pmx-host: --station needs a value\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kovatest::binPath("pmx-host")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = kovatest::runCommand(argv);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_EQ(r.err.rfind(c.message + "usage: pmx-host", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A key of 1 to 4 characters is the installer's built-in key there, which
// the mirror does not have: the host says so and runs with the key as given.
TEST(HostOptions, AStorageKeyOfOneToFourCharactersIsWarnedAbout) {
  const std::string warning =
      "pmx-host: warning: a storage key of 1 to 4 characters selects the installer's built-in key, which the "
      "mirror does not have; the key is used as given\n";
  struct Case {
    std::vector<std::string> args;
    const char* envKey;  // PMX_STORAGE_KEY; null: unset
    bool warned;
  };
  kovatest::writeFile(dir() + "/k1.txt", "k\n");
  kovatest::writeFile(dir() + "/k4.txt", "abcd\r\n");
  kovatest::writeFile(dir() + "/k5.txt", "abcde\n");
  kovatest::writeFile(dir() + "/k0.txt", "\n");
  setenv("SHORT_KEY", "xyz", 1);
  const Case cases[] = {
      {{"--key-file", dir() + "/k1.txt"}, nullptr, true},
      {{"--key-file", dir() + "/k4.txt"}, nullptr, true},
      {{"--key-env", "SHORT_KEY"}, nullptr, true},
      {{}, "ab", true},
      {{"--key-file", dir() + "/k5.txt"}, "ab", false},
      {{"--key-file", dir() + "/k0.txt"}, nullptr, false},  // no key: no scrambling
      {{}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("env ") + (c.envKey ? c.envKey : "unset") : c.args.back());
    if (c.envKey) setenv("PMX_STORAGE_KEY", c.envKey, 1);
    else unsetenv("PMX_STORAGE_KEY");
    // No server on port 1: the worker waits for one until "quit".
    std::vector<std::string> argv = {kovatest::binPath("pmx-host"), "--station", dir() + "/KOVA.db", "--log",
                                     dir() + "/pmx.log", "--port", "1", "--mutex", mutexName()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = kovatest::runCommand(argv, "quit\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("PmxVersion: 8\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.warned ? warning : "");
  }
}

// The viewer ends the worker with its process: a host that gets "quit" or a
// SIGTERM while the worker polls leaves no mutex object behind.
TEST_F(Mirror, HostEndedWhileTheWorkerRunsLeavesNoMutexObject) {
  fill();
  stamp();
  const std::string object = "/dev/shm/kova-mx-" + mutexName();
  {
    Host host(server, mirror.name(), stationPath, {});
    ASSERT_TRUE(waitFor([&] { return host.logHas("Zaczynam odpytywanie od"); }, 30000)) << host.logText();
    ASSERT_TRUE(kovatest::fileExists(object));
    host.quit();
    EXPECT_FALSE(kovatest::fileExists(object)) << "after quit";
    std::remove(host.log.c_str());
  }
  Host host(server, mirror.name(), stationPath, {});
  ASSERT_TRUE(waitFor([&] { return host.logHas("Poll tick."); }, 30000)) << host.logText();
  {
    StationLock lock;  // the station application keeps it: the host's end must not remove it
    int status = host.kill();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_TRUE(kovatest::fileExists(object));
  }
  EXPECT_FALSE(kovatest::fileExists(object)) << "after SIGTERM and the station's close";
}

TEST_F(Mirror, UncreatableLogShowsTheBoxAndExitsMinusOne) {
  stamp();
  std::string bad = dir() + "/no-such-folder/pmx.log";
  Host host(server, mirror.name(), stationPath, {"--log", bad});
  ASSERT_EQ(host.exitCode(20000), -1) << host.output();
  EXPECT_EQ(host.exitStatus(10000), 255);
  EXPECT_NE(host.output().find("box: [ERROR - Can't start Kova-View] Can't create log file: " + bad + "."), std::string::npos)
      << host.output();
  EXPECT_FALSE(kovatest::fileExists(bad));
}

// The host ended from two threads at once ("quit" and a signal) while the
// worker holds the station mutex, here while it waits for a MySQL server that
// is not there: one of the two ends it, and the mutex object is given up
// every time (a second ending used to cut the first one's short).
TEST(HostEnding, QuitAndASignalAtOnceEndTheHostOnce) {
  const Server nowhere{"127.0.0.1", "nobody", "none", "", 1};
  const std::string object = "/dev/shm/kova-mx-" + mutexName();
  const std::string log = dir() + "/pmx.log";
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    std::remove(log.c_str());
    Host host(nowhere, "nosuchdb", dir() + "/KOVA.db", {});
    ASSERT_TRUE(waitFor([&] { return host.logHas("Otrzymanie mutexa OK\r\n"); }, 30000)) << host.logText();
    ASSERT_TRUE(kovatest::fileExists(object));
    const int status = host.quitAndTerminate();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 128 + SIGTERM) << WEXITSTATUS(status);
    if (kovatest::fileExists(object)) {
      ADD_FAILURE() << "mutex object left";
      std::remove(object.c_str());
    }
  }
}

// KovaPipe on a thread of its own; nothing when it has not returned within
// `ms` (that thread and its block are then left to the end of the process).
std::optional<uint32_t> pipeWithin(const params_t& p, int ms) {
  struct Call {
    params_t p;
    std::atomic<bool> done{false};
    uint32_t code = 0;
  };
  auto call = std::make_shared<Call>();
  call->p = p;
  std::thread([call] {
    call->code = KovaPipe(&call->p);
    call->done = true;
  }).detach();
  if (!waitFor([&] { return call->done.load(); }, ms)) return std::nullopt;
  return call->code;
}

std::atomic<int> gBoxes{0};
int countBox(const char*, const char*, unsigned) {
  ++gBoxes;
  return kIdOk;
}

// The viewer's side in this process: a worker runs on a thread of the test
// while further KovaPipe calls come from the test's own thread. Each is
// refused at once and touches nothing: not the worker's log, level, mutex or
// connections, and nothing named in its own block but its log.
TEST_F(Mirror, ASecondWorkerInTheProcessIsRefusedAndTheRunningOneGoesOn) {
  // 32-bit positions let the test stop the worker at the end.
  sql().exec("drop table import_status");
  sql().exec("create table import_status(nr INT AUTO_INCREMENT PRIMARY KEY, time INT, id INT)");
  fill();
  stamp();
  KovaSetMessageBoxHandler(countBox);
  const std::string workerLog = dir() + "/worker.log";
  params_t p = pmxtest::makeParams(server, mirror.name(), stationPath, mutexName());
  std::snprintf(p.home, sizeof p.home, "%s", workerLog.c_str());
  std::atomic<bool> ended{false};
  uint32_t code = 99;
  std::thread worker([&] {
    code = KovaPipe(&p);
    ended = true;
  });
  // The loop has no way out but the stop below: a test that fails before it
  // leaves the thread to the end of the process.
  struct Leave {
    std::thread& t;
    ~Leave() {
      if (t.joinable()) t.detach();
    }
  } leave{worker};
  auto readLog = [&] { return kovatest::readFile(workerLog); };
  ASSERT_TRUE(waitFor([&] { return readLog().find("Poll tick.\r\n") != std::string::npos; }, 60000)) << readLog();
  FILE* const log = output;
  HANDLE* const mutex = gMutex;
  const std::string serial = KovaSerial;

  const std::string old = dir() + "/old.log";
  kovatest::writeFile(old, "earlier run\r\n");
  const std::string line =
      "Error. KovaPipe juz pracuje w tym procesie (log: " + workerLog + "); drugiego nie uruchomiono.\r\n";
  struct Case {
    std::string home;
    bool workers;                      // the running worker's log by another name: checked below
    std::optional<std::string> after;  // the file afterwards; nothing: there is none
  };
  const Case cases[] = {
      {dir() + "/second.log", false, line},
      {old, false, "earlier run\r\n" + line},  // appended: an earlier log is kept
      {dir() + "/./worker.log", true, std::nullopt},
      {dir() + "/no-such-folder/second.log", false, std::nullopt},  // no log: still refused, and no box
  };
  const std::string otherMutex = "kt_second_" + std::to_string(getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    const std::string workerBefore = readLog();
    // A block that would hang on MySQL or create files if it were used.
    params_t q = pmxtest::makeParams(server, "nosuchdb", dir() + "/other.db", otherMutex);
    q.dbport = 1;
    q.logLevel = 4;
    std::snprintf(q.home, sizeof q.home, "%s", c.home.c_str());
    EXPECT_EQ(pipeWithin(q, 10000), std::optional<uint32_t>(kPipeBusy));
    EXPECT_EQ(output, log);
    EXPECT_EQ(gMutex, mutex);
    EXPECT_EQ(loglevel, 0);
    EXPECT_EQ(KovaSerial, serial);
    EXPECT_FALSE(kovatest::fileExists("/dev/shm/kova-mx-" + otherMutex));
    EXPECT_FALSE(kovatest::fileExists(dir() + "/other.db"));
    if (!c.workers) {
      EXPECT_EQ(kovatest::fileExists(c.home) ? std::optional<std::string>(kovatest::readFile(c.home)) : std::nullopt,
                c.after);
    }
    // The worker's log is neither cut nor written by the refused call.
    const std::string workerAfter = readLog();
    EXPECT_EQ(workerAfter.compare(0, workerBefore.size(), workerBefore), 0) << workerAfter;
  }
  EXPECT_EQ(gBoxes, 0);
  EXPECT_EQ(readLog().find("KovaPipe juz pracuje"), std::string::npos);

  // A home that an open for writing would wait on (a FIFO): without a reader
  // the call is refused at once all the same, and the worker's stop and the
  // next start below never wait for it; with one, the line goes through.
  // When a call does hang in that open, a reader at the end lets it go on
  // (a late write to the gone reader must not end the test process).
  std::signal(SIGPIPE, SIG_IGN);
  const std::string fifo = dir() + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Unblock {
    const std::string& path;
    ~Unblock() { close(open(path.c_str(), O_RDONLY | O_NONBLOCK)); }
  } unblock{fifo};
  params_t f = pmxtest::makeParams(server, "nosuchdb", dir() + "/other.db", otherMutex);
  std::snprintf(f.home, sizeof f.home, "%s", fifo.c_str());
  {
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(pipeWithin(f, 10000), std::optional<uint32_t>(kPipeBusy));
    char got[512];
    const ssize_t n = read(reader, got, sizeof got);
    EXPECT_EQ(n > 0 ? std::string(got, static_cast<size_t>(n)) : std::string(), line);
    close(reader);
  }
  EXPECT_EQ(pipeWithin(f, 10000), std::optional<uint32_t>(kPipeBusy)) << "no reader";

  // The running worker goes on replaying.
  {
    StationLock lock;
    station.insert("Zdarzenie", {{"id", Value::text("50")}, {"opis", Value::text("after")}});
  }
  EXPECT_TRUE(waitFor([&] { return sql().one("select count(*) from Zdarzenie where id = 50") == "1"; }, 20000))
      << readLog();
  {
    StationLock lock;
    station.exec("delete from sqlite_sequence where name='QueryLog'");
    station.exec("insert into sqlite_sequence values('QueryLog', 2147483647)");
    station.insert("Zdarzenie", {{"id", Value::text("60")}, {"opis", Value::text("too far")}});
  }
  ASSERT_TRUE(waitFor([&] { return ended.load(); }, 30000)) << readLog();
  worker.join();
  EXPECT_EQ(code, static_cast<uint32_t>(kPipeStopped));
  const std::string text = readLog(), last = "Odpytywanie zatrzymane.\r\nWyjscie.\r\n";
  EXPECT_TRUE(text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0) << text;

  // Once it has ended, the next call is a start again (here one without a log).
  params_t next = pmxtest::makeParams(server, mirror.name(), stationPath, mutexName());
  std::snprintf(next.home, sizeof next.home, "%s", (dir() + "/no-such-folder/next.log").c_str());
  EXPECT_EQ(pipeWithin(next, 20000), std::optional<uint32_t>(static_cast<uint32_t>(kPipeNoLog)));
  EXPECT_EQ(gBoxes, 1);
  KovaSetMessageBoxHandler(nullptr);
}

// What each level writes, on a start refused for a foreign serial. The first
// lines come before the level takes effect (0 at the host's first start).
TEST_F(Mirror, LogLevelsWriteTheirLines) {
  stamp();
  mirrorInfo(2, "SOMEONE-ELSE");
  const std::string mutex = mutexName();
  // These lines are written before the chosen level applies, so they are the same for 4, 2 and 0.
  const std::string head = "Stand alone compilation. 8\r\nMutex zostal utworzony: " + mutex +
                           "\r\nOtrzymanie mutexa OK\r\n";
  const std::string start = "GUISQL: 2\r\nKOVASQL: od 20 do 23\r\nLOG_LEVEL: %d\r\nKOVASQL: " + stationPath + "\r\n";
  auto startLines = [&](int level) {
    std::string s = start;
    s.replace(s.find("%d"), 2, std::to_string(level));
    return s;
  };
  {
    Host host(server, mirror.name(), stationPath, {}, 4);
    ASSERT_EQ(host.exitCode(30000), 0);
    // Compared as a whole, which also shows that a host starts its log afresh. At level 4 even the
    // error about the foreign serial is left out.
    EXPECT_EQ(host.logText(), head + startLines(4) + "Wyjscie.\r\n");
  }
  {
    Host host(server, mirror.name(), stationPath, {}, 2);
    ASSERT_EQ(host.exitCode(30000), 0);
    // Level 2 adds the error line and nothing else.
    EXPECT_EQ(host.logText(), head + startLines(2) + "Error. Bazy danych sa z innych instancji\r\nWyjscie.\r\n");
  }
  {
    Host host(server, mirror.name(), stationPath, {}, 0);
    ASSERT_EQ(host.exitCode(30000), 0);
    std::string log = host.logText();
    // At level 0 more lines follow, so just the beginning is compared and the others are looked up
    // one by one.
    EXPECT_EQ(log.rfind(head + startLines(0) + "Nawiazano polaczenie z KovaSql (0)\r\n", 0), 0u) << log;
    for (const char* line : {"KovaVersion: 22\r\n", "MySQLversion: 2\r\n", "GUI version: 2\r\n",
                             "GUISERIAL: OBTAINED: \r\nSOMEONE-ELSE\r\nKOVA-SERIAL-0001\r\n",
                             "Error. Bazy danych sa z innych instancji\r\nWyjscie.\r\n"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n---\n" << log;
  }
}

// A server of its own, since it is restarted under the other tests' feet.
struct PrivateServer {
  std::string dir = kovatest::tempDir() + "/svc";
  bool started = false;
  PrivateServer() {
    auto r = kovatest::runCommand({kovatest::sourcePath("scripts/test-services"), "start", dir});
    // A start that fails is tried a second time; only the second result is then reported.
    if (r.exitCode != 0) r = kovatest::runCommand({kovatest::sourcePath("scripts/test-services"), "start", dir});
    started = r.exitCode == 0;
    EXPECT_TRUE(started) << r.out << r.err;
  }
  // Runs the stop command even if the start failed or the test stopped the server itself.
  ~PrivateServer() { kovatest::runCommand({kovatest::sourcePath("scripts/test-services"), "stop", dir}); }
  // Reads the connection details from the file in the server's folder. The restart test reads them
  // once and goes on using them after each restart, so they have to stay the same.
  Server server() { return Server::fromEnvFile(dir + "/env"); }
  bool restart() {
    return kovatest::runCommand({kovatest::sourcePath("scripts/test-services"), "restart", dir}).exitCode == 0;
  }
};

// A station written by the installer side (its shell, scrambled with a
// storage key) in processes of its own; the key reaches the host in a file.
TEST_F(Mirror, ScrambledStationOfTheInstallerSideWithTheKeyFromAFile) {
  const std::string key = "e2e-storage-key-31";
  const std::string path = dir() + "/scrambled.db";
  kovatest::writeFile(dir() + "/key.txt", key + "\n");
  kovatest::writeFile(dir() + "/create.sql",
                      "CREATE TABLE QueryLog(id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT, name TEXT, query TEXT, "
                      "command TEXT, status INTEGER, time INTEGER);\n"
                      "CREATE TABLE BindData(id INTEGER PRIMARY KEY, data BLOB);\n"
                      "CREATE TABLE DumpStop(nr INTEGER PRIMARY KEY, fromID INTEGER, fromDate INTEGER);\n"
                      "CREATE TABLE DumpInfo(dbVersion INTEGER, dbSerial TEXT, dumpID INTEGER, dumpTime INTEGER);\n"
                      "CREATE TABLE Abonent(abonent_id INTEGER PRIMARY KEY, nazwa TEXT, adres TEXT);\n"
                      "CREATE TABLE Stacje(id INTEGER PRIMARY KEY, nazwa TEXT, licznik INTEGER);\n"
                      "CREATE TABLE tableTime(id INTEGER PRIMARY KEY, od INTEGER, do_ INTEGER);\n"
                      "CREATE TABLE tableTimeEx(id INTEGER PRIMARY KEY, od INTEGER, do_ INTEGER);\n"
                      "CREATE TABLE tableZone(ident INTEGER, SS INTEGER, desc TEXT, stateZone INTEGER, "
                      "stateZoneDef INTEGER, state INTEGER, rt INTEGER, PRIMARY KEY(ident, SS));\n"
                      "CREATE TABLE Zdarzenie(id INTEGER PRIMARY KEY, abonent_id INTEGER, opis TEXT, czas INTEGER);\n"
                      "CREATE TABLE Reakcje(id INTEGER PRIMARY KEY, zdarzenie_id INTEGER, opis TEXT);\n"
                      "CREATE TABLE VideoPicture(id INTEGER PRIMARY KEY, zdarzenie_id INTEGER, jpg BLOB);\n"
                      "INSERT INTO Abonent VALUES(1, 'Sklep', 'ul. D\xC5\x82uga 1');\n"
                      "INSERT INTO Zdarzenie VALUES(1, 1, 'alarm', 1000);\n"
                      "INSERT INTO DumpInfo VALUES(23, '" + kSerial + "', 0, 0);\n");
  auto made = kovatest::runCommand({kovatest::binPath("kovash"), "-key", key, "-read", "\"" + dir() + "/create.sql\"", path});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  ASSERT_NE(kovatest::readFile(path).substr(0, 6), std::string("SQLite"));

  {
    Host without(server, mirror.name(), path, {}, 2);
    ASSERT_EQ(without.exitCode(30000), 0);
    EXPECT_NE(without.logText().find("Error. Nie mo\xBFna odczytac wersji KovaSql\r\n"), std::string::npos);
  }
  Host host(server, mirror.name(), path, {"--key-file", dir() + "/key.txt"});
  ASSERT_TRUE(waitFor([&] { return host.logHas("Zaczynam odpytywanie od"); }, 30000)) << host.logText();
  EXPECT_EQ(sql().rows("select * from Abonent"), std::vector<std::string>{"1|Sklep|ul. D\xC5\x82uga 1"});
  kovatest::writeFile(dir() + "/change.sql",
                      "INSERT INTO Zdarzenie VALUES(2, 1, 'napad', 1001);\n"
                      "INSERT INTO QueryLog(user, name, query, command, status, time) VALUES('t', 'Zdarzenie', "
                      "'INSERT INTO Zdarzenie(id,abonent_id,opis,czas) VALUES(''2'',''1'',''napad'',''1001'')', "
                      "'INSERT', 0, 1001);\n");
  auto changed = kovatest::runCommand({kovatest::binPath("kovash"), "-key", key, "-read", "\"" + dir() + "/change.sql\"", path});
  ASSERT_EQ(changed.exitCode, 0) << changed.out << changed.err;
  const size_t recorded = host.logText().size();
  ASSERT_TRUE(fedPromptly(host, recorded, [&] { return sql().one("select opis from Zdarzenie where id=2") == "napad"; }));
  EXPECT_EQ(mirrorPosition(), "1|1001");
}

// One server of its own for both: away when the worker starts, restarted
// while it polls.
TEST(MirrorRestart, ServerAwayAtStartThenRestartedWhilePolling) {
  (void)Server::fromEnv();  // the shared server's set-up is required all the same
  PrivateServer svc;
  ASSERT_TRUE(svc.started);
  Server server = svc.server();
  MirrorDb mirror(server);
  std::string stationPath = dir() + "/KOVA.db";
  Station station(stationPath);
  station.insert("Stacje", {{"id", Value::text("1")}, {"nazwa", Value::text("S1")}, {"licznik", Value::text("0")}});
  // The dump point 1, 1000 stands for the single Stacje insert above; the mirror must show the
  // same "1|1000" after the copy.
  station.exec("insert into DumpInfo(dbVersion, dbSerial, dumpID, dumpTime) values(21, '" + kSerial + "', 1, 1000)");
  // Stopped only now, because creating the mirror database needs a running server.
  ASSERT_EQ(kovatest::runCommand({kovatest::sourcePath("scripts/test-services"), "stop", svc.dir}).exitCode, 0);

  // Set before the fork in Host, so the worker inherits it. The log line still says 20 s, while
  // the actual pause between rounds is 300 ms.
  setenv("KOVA_PMX_MYSQL_RETRY_MS", "300", 1);  // the pause between two rounds of tries
  Host host(server, mirror.name(), stationPath, {}, 2);
  ASSERT_TRUE(waitFor([&] { return host.logHas("Error. Nie mozna polaczyc sie z serwerem MySQL\r\nSleep 20s\r\n"); },
                      30000))
      << host.logText();
  ASSERT_TRUE(svc.restart());
  {
    // A new connection, made after the restart, since one opened before it was cut when the server
    // stopped. The block closes this one before the second restart.
    Client fresh(server, mirror.name());
    ASSERT_TRUE(waitFor([&] { return fresh.rows("select id, time from import_status") == std::vector<std::string>{"1|1000"}; },
                        30000))
        << host.logText();
    {
      StationLock lock;
      station.insert("Zdarzenie", {{"id", Value::text("1")}, {"opis", Value::text("before")}});
    }
    // Shows that polling works before the server goes away again, so a failure further down
    // belongs to the second restart.
    ASSERT_TRUE(waitFor([&] { return fresh.one("select count(*) from Zdarzenie") == "1"; }, 20000)) << host.logText();
  }
  ASSERT_TRUE(svc.restart());
  {
    // Written while the worker's connection is the one broken by the restart; it has to notice
    // that, connect again and lose neither change.
    StationLock lock;
    station.insert("Zdarzenie", {{"id", Value::text("2")}, {"opis", Value::text("after")}});
    station.update("Stacje", {{"licznik", Value::text("1")}}, "id", "1");
  }
  Client fresh(server, mirror.name());
  // The update was logged last, so once it shows, the insert before it must be there too.
  ASSERT_TRUE(waitFor([&] { return fresh.one("select licznik from Stacje") == "1"; }, 30000)) << host.logText();
  expectSame(fresh, station.db());
  auto last = stationRows(station.db(), "select id, time from QueryLog order by id desc limit 1")[0];
  // Exactly one row with the last change: the position neither fell behind nor was stored twice
  // over the reconnect.
  EXPECT_EQ(fresh.rows("select id, time from import_status"), std::vector<std::string>{last});
  ASSERT_TRUE(waitFor([&] { return stationRows(station.db(), "select fromID, fromDate from DumpStop") ==
                                   std::vector<std::string>{last}; }, 20000));
}

}  // namespace
