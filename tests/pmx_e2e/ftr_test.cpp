// Full synchronisation in-process against the test server: the hold tables'
// history and overlap, chunked reads of large tables, and that a copy which
// cannot store every row leaves nothing of itself behind.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "sync/ftr.h"
#include "sync/guisql.h"
#include "sync/kovasql.h"
#include "sync/log.h"
#include "sync/pmx.h"
#include "test_util.h"

using pmxtest::Client;
using pmxtest::MirrorDb;
using pmxtest::Server;
using pmxtest::Station;

namespace {

// Joins rows for ids from..to, both included, using the id as the last column too: range(1, 2,
// "old") gives (1, 1, 'old', 1),(2, 1, 'old', 2). When from > to the result is empty and would
// leave an insert without values, so callers check that first.
std::string range(int from, int to, const std::string& text) {
  std::string values;
  for (int id = from; id <= to; ++id) {
    if (!values.empty()) values += ",";
    values += "(" + std::to_string(id) + ", 1, '" + text + "', " + std::to_string(id) + ")";
  }
  return values;
}

class FullSync : public ::testing::Test {
 protected:
  void SetUp() override {
    pmx::openLog(logPath.c_str());
    loglevel = 0;
    ASSERT_EQ(MySqlConnect(&params, &conn), 1);
    ASSERT_EQ(KovaConnect(&params, &db), 1);
  }
  void TearDown() override {
    MySqlDisconnect(&conn);
    KovaDisconnect(db);
    pmx::closeLog();
  }
  void stationEvents(int from, int to, const std::string& text = "station") {
    if (from > to) return;
    station.exec("BEGIN");
    for (int id = from; id <= to; id += 500)
      station.exec("insert into Zdarzenie values " + range(id, std::min(to, id + 499), text));
    station.exec("COMMIT");
  }
  void mirrorEvents(int from, int to) {
    if (from <= to) sql().exec("insert into Zdarzenie values " + range(from, to, "old"));
  }
  std::string log() { return kovatest::readFile(logPath); }
  // Chunks of Zdarzenie the copy has read so far.
  int zdarzenieChunks() {
    const std::string text = log(), read = "GetKovaTable: select rowid, * from Zdarzenie";
    int n = 0;
    for (size_t at = text.find(read); at != std::string::npos; at = text.find(read, at + 1)) ++n;
    return n;
  }
  Client& sql() { return mirror.client(); }

  // Members are built in declaration order: mirror needs server, station needs stationPath, and
  // params needs all of these. SetUp connects only after they exist.
  Server server = Server::fromEnv();
  MirrorDb mirror{server};
  std::string logPath = kovatest::tempDir() + "/pmx.log";
  std::string stationPath = kovatest::tempDir() + "/KOVA.db";
  Station station{stationPath};
  params_t params = pmxtest::makeParams(server, mirror.name(), stationPath);
  MYSQL conn;
  sqlite3* db = nullptr;
  // Time first, then ID: the tests read this back as ID 500 and Time 1200.
  StartPosition dump{1200, 500};
};

struct HoldCase {
  // Inclusive id ranges for the mirror and the station; sTo below sFrom means no rows.
  int mFrom, mTo, sFrom, sTo;
  int oldKept;  // mirror rows from before that stay
  bool removes;
};

TEST_F(FullSync, HoldTablesKeepTheirHistoryUpToTheStationsFirstId) {
  const HoldCase cases[] = {
      {1, 100, 50, 120, 49, true},   // overlap: 50..100 are the station's
      {1, 100, 100, 105, 99, true},  // first id equal to the mirror's last
      {1, 100, 101, 110, 100, false},
      {1, 10, 1, 0, 10, false},      // empty station table
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.sFrom) + ".." + std::to_string(c.sTo));
    // TRUNCATE also resets MySQL's auto-increment counter, so ids from the previous case cannot
    // affect the next generated id checked below.
    sql().exec("truncate table Zdarzenie");
    station.exec("delete from Zdarzenie");
    // The third case expects no warning although the first two log one, so each case needs a log
    // of its own.
    pmx::openLog(logPath.c_str());
    mirrorEvents(c.mFrom, c.mTo);
    stationEvents(c.sFrom, c.sTo);
    ASSERT_EQ(SynchronizeFTR(db, &conn, &dump), 1) << log();
    EXPECT_EQ(sql().one("select count(*) from Zdarzenie where opis='old'"), std::to_string(c.oldKept));
    // Old ids start at 1 without gaps, so count and maximum both equal to 49 mean that exactly
    // 1..49 stayed.
    EXPECT_EQ(sql().one("select max(id) from Zdarzenie where opis='old'"), std::to_string(c.oldKept));
    int imported = c.sTo >= c.sFrom ? c.sTo - c.sFrom + 1 : 0;
    EXPECT_EQ(sql().one("select count(*) from Zdarzenie where opis='station'"), std::to_string(imported));
    EXPECT_EQ(log().find("Warning: Usunieto nakladajace sie rekordy z tabeli Zdarzenie") != std::string::npos, c.removes);
    // The next generated id follows the table's end.
    sql().exec("insert into Zdarzenie(abonent_id, opis, czas) values(1, 'next', 0)");
    // With 1..49 kept and 50..120 imported the next id is 121; with an empty station table it is
    // 11, after the mirror's own 10 rows.
    int last = std::max(c.oldKept, c.sTo);
    EXPECT_EQ(sql().one("select id from Zdarzenie where opis='next'"), std::to_string(last + 1));
    // Still one row after several runs: the start position is replaced, not added to.
    EXPECT_EQ(sql().rows("select id, time from import_status"), std::vector<std::string>{"500|1200"});
  }
  StartPosition stored{0, 0};
  ASSERT_EQ(KovaGetStart(db, &stored), 1);
  EXPECT_EQ(stored.ID, 500);
  EXPECT_EQ(stored.Time, 1200);
}

TEST_F(FullSync, LargeTablesAreReadInChunksAndCopiedWhole) {
  stationEvents(1, 20001);
  ASSERT_EQ(SynchronizeFTR(db, &conn, &dump), 1);
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie"), "20001");
  EXPECT_EQ(sql().one("select sum(id) from Zdarzenie"), std::to_string(20001LL * 20002 / 2));
  EXPECT_EQ(zdarzenieChunks(), 3);  // 10,000 + 10,000 + 1
  EXPECT_EQ(log().find("Maksymalna dlugosc kolejki"), std::string::npos);
}

// Rowids anywhere in the 64-bit range, ids of a hold table beyond 32 bits,
// and reals that the engine's own 15-digit text would change.
TEST_F(FullSync, EveryRowIsCopiedWhateverItsRowidAndRealsKeepTheirValue) {
  sql().exec("alter table Stacje modify id bigint, modify licznik double");
  sql().exec("alter table Zdarzenie modify id bigint");
  struct Row {
    const char* id;
    double value;
  };
  const Row rows[] = {
      {"-9223372036854775808", 0.30000000000000004},
      {"-4611686018427387905", 1.7976931348623157e308},  // below the 2^62 the copy once started at
      {"1", 0.1},
      {"2", -2.2250738585072014e-308},
      {"9223372036854775807", 123456789.12345679},
  };
  for (const Row& r : rows) {
    char value[40];
    std::snprintf(value, sizeof value, "%.17g", r.value);
    station.exec(std::string("insert into Stacje values(") + r.id + ", 'r', " + value + ")");
  }
  for (const char* id : {"-5", "7", "2147483648", "9223372036854775807"})
    station.exec(std::string("insert into Zdarzenie values(") + id + ", 1, 'e', 0)");
  ASSERT_EQ(SynchronizeFTR(db, &conn, &dump), 1) << log();
  std::vector<std::string> got = sql().rows("select id, licznik from Stacje order by id");
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    size_t bar = got[i].find('|');
    EXPECT_EQ(got[i].substr(0, bar), rows[i].id);
    EXPECT_EQ(std::strtod(got[i].c_str() + bar + 1, nullptr), rows[i].value) << got[i];
  }
  EXPECT_EQ(sql().rows("select id from Zdarzenie order by id"),
            (std::vector<std::string>{"-5", "7", "2147483648", "9223372036854775807"}));
}

// A dump point past 32 bits is stored whole where import_status holds it;
// where it does not, the copy says so and leaves nothing of itself.
TEST_F(FullSync, DumpPointPast32BitsIsStoredWholeOrTheCopyFails) {
  struct Case {
    const char* columns;
    const char* sessionMode;
    int result;
  };
  const Case cases[] = {{"time BIGINT, id BIGINT", nullptr, 1},
                        {"time INT, id INT", "STRICT_ALL_TABLES", 0},
                        {"time INT, id INT", "", 0}};
  station.exec("insert into Stacje values(1, 'a', 0)");
  const pmx::Position point{1200, 3000000000};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.columns) + (c.sessionMode ? std::string(" / ") + c.sessionMode : ""));
    pmx::openLog(logPath.c_str());
    sql().exec("drop table import_status");
    sql().exec(std::string("create table import_status(nr INT AUTO_INCREMENT PRIMARY KEY, ") + c.columns + ")");
    sql().exec("delete from Stacje");
    if (c.sessionMode) {
      ASSERT_EQ(mysql_query(&conn, (std::string("set session sql_mode='") + c.sessionMode + "'").c_str()), 0);
    }
    station.exec("delete from DumpStop");
    ASSERT_EQ(pmx::synchronize(db, &conn, point), c.result) << log();
    pmx::Position stored;
    ASSERT_EQ(pmx::getStart(db, &stored), 1);
    if (c.result) {
      EXPECT_EQ(sql().rows("select id, time from import_status"), std::vector<std::string>{"3000000000|1200"});
      EXPECT_EQ(stored.id, 3000000000);
      EXPECT_EQ(sql().one("select count(*) from Stacje"), "1");
    } else {
      EXPECT_NE(log().find("Error 403: Pozycja 3000000000, 1200 nie miesci sie w import_status.\r\n"
                           "Error 104: Nie udalo sie zapisac czasu poczatkowego do mysql.\r\n"),
                std::string::npos)
          << log();
      EXPECT_EQ(sql().one("select count(*) from import_status"), "0");
      EXPECT_EQ(sql().one("select count(*) from Stacje"), "0");
      EXPECT_EQ(stored.id, 0) << "the station's position is written after the mirror's";
    }
  }
}

TEST_F(FullSync, OneFailedInsertRunsTheRestThenRollsEverythingBack) {
  // Only the mirror gets the unique key, so the station can hold 'a' twice and the second insert
  // fails during the copy.
  sql().exec("alter table Stacje add unique(nazwa)");
  sql().exec("insert into Stacje values(9, 'old', 0)");
  mirrorEvents(1, 5);
  station.exec("insert into Stacje values(1, 'a', 0), (2, 'a', 0), (3, 'b', 0)");
  stationEvents(3, 8);
  ASSERT_EQ(SynchronizeFTR(db, &conn, &dump), 0);
  std::string text = log();
  EXPECT_NE(text.find("Start importu tabeli Stacje: \r\n"), std::string::npos);
  EXPECT_NE(text.find("Duplicate entry 'a'"), std::string::npos);
  // Row 3 comes after the failing row 2, so its logged insert shows that the copy went on after
  // the error.
  EXPECT_NE(text.find("insert into `Stacje`(`id`,`nazwa`,`licznik`) values('3','b','0')"), std::string::npos);
  EXPECT_NE(text.find("Nie udalo sie pobrac tabeli: Stacje.\r\n"), std::string::npos);
  EXPECT_EQ(sql().rows("select * from Stacje"), std::vector<std::string>{"9|old|0"});
  // Station ids from 3 up would have left only old rows 1 and 2 after a finished copy; five rows
  // show that the hold table was restored as well.
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie where opis='old'"), "5");
  EXPECT_EQ(sql().one("select count(*) from import_status"), "0");
  // These are session settings, so they must be read on the connection that ran the copy.
  // Autocommit left off would keep later statements in an open transaction.
  mysql_query(&conn, "select @@session.autocommit, @@session.foreign_key_checks");
  MYSQL_RES* r = mysql_store_result(&conn);
  MYSQL_ROW row = mysql_fetch_row(r);
  EXPECT_STREQ(row[0], "1");
  EXPECT_STREQ(row[1], "1");
  mysql_free_result(r);
}

TEST_F(FullSync, ALostConnectionDuringTheCopyLeavesNothingOfIt) {
  sql().exec("insert into Stacje values(9, 'old', 0)");
  mirrorEvents(1, 5);
  station.exec("insert into Stacje values(1, 'new', 0)");
  stationEvents(1, 30000);
  unsigned long id = mysql_thread_id(&conn);
  std::atomic<bool> done{false};
  // Killed once the first chunk of Zdarzenie is in the copy's transaction
  // (the second is being read), however long it takes to get there.
  std::thread killer([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && zdarzenieChunks() < 2 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) mirror.admin().exec("KILL " + std::to_string(id));
  });
  int result = SynchronizeFTR(db, &conn, &dump);
  done = true;
  killer.join();
  ASSERT_EQ(result, 0) << "the copy ended before the connection was killed";
  EXPECT_EQ(sql().rows("select * from Stacje"), std::vector<std::string>{"9|old|0"});
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie"), "5");
  EXPECT_EQ(sql().one("select count(*) from import_status"), "0");
}

// Without a handler the initialisation question is nobody's: it answers No
// and nothing of the mirror is touched.
TEST(WorkerInProcess, UnansweredInitialisationQuestionStopsInOrder) {
  Server server = Server::fromEnv();
  MirrorDb mirror(server);
  std::string stationPath = kovatest::tempDir() + "/KOVA.db";
  Station station(stationPath);
  station.exec("insert into DumpInfo values(22, 'S-1', 0, 0)");
  mirror.client().exec("create table DumpInfo(dbVersion integer not null, dbSerial text not null)");
  mirror.client().exec("insert into DumpInfo values(2, '')");
  mirror.client().exec("insert into Zdarzenie values(1, 1, 'old', 1)");
  // The process id keeps this name different between test processes running at the same time.
  params_t p = pmxtest::makeParams(server, mirror.name(), stationPath,
                                   "kt_ftr_" + std::to_string(getpid()));
  std::string logPath = kovatest::tempDir() + "/worker.log";
  std::snprintf(p.home, sizeof p.home, "%s", logPath.c_str());
  p.logLevel = 2;
  // A value the worker is not expected to return, so the 0 below must come from KovaPipe.
  uint32_t code = 99;
  std::thread worker([&] { code = KovaPipe(&p); });
  worker.join();
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(PmxVersion(), 8u);
  EXPECT_EQ(loglevel, 2);  // kept after the thread ends
  EXPECT_STREQ(KovaSerial, "S-1");
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(gMutex, nullptr);
  std::string text = kovatest::readFile(logPath);
  // Matched as one piece, so nothing else was logged between the opening lines and the exit line.
  EXPECT_NE(text.find("LOG_LEVEL: 2\r\nKOVASQL: " + stationPath + "\r\nWyjscie.\r\n"), std::string::npos) << text;
  EXPECT_EQ(mirror.client().one("select count(*) from Zdarzenie"), "1");
  EXPECT_EQ(mirror.client().rows("select dbSerial from DumpInfo"), std::vector<std::string>{""});
}

}  // namespace
