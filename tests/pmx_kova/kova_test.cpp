// The station database side: connection, statements under the station
// mutex, the change feed and the bookkeeping readers and writers.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/settings.h"
#include "sync/common.h"
#include "sync/kovasql.h"
#include "sync/log.h"
#include "test_util.h"

using pmxtest::Log;
using pmxtest::Station;
using pmxtest::Value;

namespace {

// Owns the elements a feed call appends to q. The destructor empties the queue, so a failed ASSERT
// that leaves a test early still destroys them.
struct Queue {
  SyncStruct q{};
  ~Queue() { clear(); }
  void clear() {
    while (SQL_element* e = ssPopDown(&q)) ssDestroy(e);
  }
  // The pointers are borrowed: clear() destroys what they point to, so a vector taken before it
  // must be fetched again.
  std::vector<SQL_element*> items() {
    std::vector<SQL_element*> v;
    for (SQL_element* e = q.first; e; e = e->next) v.push_back(e);
    return v;
  }
};

// Each test works on one database file through two connections: station, which writes as the
// station application would, and db, the connection under test. What station commits is what the
// functions under test read from db.
class KovaSide : public ::testing::Test {
 protected:
  std::string path = kovatest::tempDir() + "/KOVA.db";
  Log log;
  sqlite3* db = nullptr;
  void SetUp() override {
    // The mutex test points gMutex at its own local handle and can leave at a failed ASSERT before
    // resetting it. Clearing it here keeps a dead address out of the next test.
    gMutex = nullptr;
    station = new Station(path);
    params_t p = pmxtest::makeParams({}, "", path);
    ASSERT_EQ(KovaConnect(&p, &db), 1);
  }
  void TearDown() override {
    KovaDisconnect(db);
    delete station;
  }
  Station* station = nullptr;
};

// Connecting creates the file but no tables, so a wrong path shows up only at the first read, not
// in the result of KovaConnect.
TEST_F(KovaSide, ConnectCreatesMissingFileWhoseReadsThenFail) {
  std::string other = kovatest::tempDir() + "/missing.db";
  params_t p = pmxtest::makeParams({}, "", other);
  sqlite3* fresh = nullptr;
  ASSERT_EQ(KovaConnect(&p, &fresh), 1);
  EXPECT_TRUE(kovatest::fileExists(other));
  char serial[129] = "unchanged";
  int version = -5;
  EXPECT_EQ(KovaGetSerial(fresh, serial), 0);
  EXPECT_EQ(KovaGetDBVersion(fresh, &version), 0);
  // Preset so that the check on ID shows a failed read leaving the caller's position as it was.
  StartPosition pos{9, 9};
  EXPECT_EQ(KovaGetDumpTime(fresh, &pos), 0);
  EXPECT_EQ(pos.ID, 9);
  EXPECT_NE(log.text().find("Nawiazano polaczenie z KovaSql (0)\r\n"), std::string::npos);
  EXPECT_NE(log.text().find("Error 11: SQLITE INTERNAL ERROR: no such table: DumpInfo\r\n"), std::string::npos);
  EXPECT_EQ(KovaDisconnect(fresh), SQLITE_OK);
}

TEST_F(KovaSide, KeyedStationIsReadBackWithItsKeyAndTheKeyIsNeverLogged) {
  std::string keyed = kovatest::tempDir() + "/keyed.db";
  params_t p = pmxtest::makeParams({}, "", keyed);
  std::snprintf(p.key, sizeof p.key, "Station-Key-7731");
  sqlite3* s = nullptr;
  ASSERT_EQ(KovaConnect(&p, &s), 1);
  ASSERT_EQ(KovaDoQuery(s, "create table t(id integer)", nullptr, nullptr), 1);
  ASSERT_EQ(KovaDoQuery(s, "insert into t values(42)", nullptr, nullptr), 1);
  KovaDisconnect(s);
  // A plain SQLite file begins with this text, so finding it anywhere would mean the key had not
  // been applied to the file.
  EXPECT_EQ(kovatest::readFile(keyed).find("SQLite format 3"), std::string::npos);  // scrambled on disk
  // A new connection has nothing cached from the first one, so the 42 read below must come from
  // the file, opened with the same key.
  ASSERT_EQ(KovaConnect(&p, &s), 1);
  // The callback fills a 32-bit long and nothing next to it.
  int32_t id[2] = {0, 0x5a5a5a5a};
  ASSERT_EQ(KovaDoQuery(s, "select id from t", ID_callback, id), 1);
  EXPECT_EQ(id[0], 42);
  EXPECT_EQ(id[1], 0x5a5a5a5a);
  KovaDisconnect(s);
  EXPECT_EQ(log.text().find("Station-Key-7731"), std::string::npos);
}

TEST_F(KovaSide, DoQueryReportsSuccessOnlyWhenSteppingEnds) {
  station->exec("INSERT INTO Stacje(id, nazwa, licznik) VALUES(1, 'a', 0)");
  EXPECT_EQ(KovaDoQuery(db, "UPDATE Stacje SET licznik=licznik+1", nullptr, nullptr), 1);
  EXPECT_EQ(KovaDoQuery(db, "not sql at all", nullptr, nullptr), 0);  // prepare fails
  // Fails while stepping: a constraint, with and without a callback.
  EXPECT_EQ(KovaDoQuery(db, "INSERT INTO Stacje(id, nazwa, licznik) VALUES(1, 'b', 0)", nullptr, nullptr), 0);
  int rows = 0;
  auto counter = [](void* c, int, char**, char**, int32_t*) { ++*static_cast<int*>(c); return 0; };
  // The smallest 64-bit integer has no positive counterpart, so abs() raises an overflow error in
  // SQLite. The statement prepares well and fails at its first step, before a row reaches the
  // callback, and rows stays 0.
  EXPECT_EQ(KovaDoQuery(db, "select id, abs(-9223372036854775807 - 1) from Stacje", counter, &rows), 0);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(KovaDoQuery(db, "select * from Stacje", counter, &rows), 1);
  EXPECT_EQ(rows, 1);
  // One line per failed call: the text that does not prepare, the repeated id 1 and the
  // overflowing abs().
  EXPECT_EQ(log.count("Error 55: Nie mozna wykonac zapytania do kovasql\r\n"), 3);
}

TEST_F(KovaSide, PositionsAndDumpPoint) {
  // Preset to 7 so that the zeros below must come from the call: an empty DumpStop counts as
  // success and gives position 0, 0.
  StartPosition pos{7, 7};
  ASSERT_EQ(KovaGetStart(db, &pos), 1);
  EXPECT_EQ(pos.ID, 0);
  EXPECT_EQ(pos.Time, 0);

  // Time comes first in StartPosition and ID second, so this is time 1200 at id 42.
  StartPosition set{1200, 42};
  ASSERT_EQ(KovaSetStart(db, &set), 1);
  ASSERT_EQ(KovaSetStart(db, &set), 1);  // replaces, never adds
  EXPECT_EQ(station->db() != nullptr, true);
  pos = {};
  ASSERT_EQ(KovaGetStart(db, &pos), 1);
  EXPECT_EQ(pos.ID, 42);
  EXPECT_EQ(pos.Time, 1200);
  EXPECT_NE(log.text().find("Odczytano DumpStart: id: 42, time: 1200\r\n"), std::string::npos);

  station->exec("INSERT INTO DumpInfo VALUES(20, 'S', 500, 1200)");
  // With two rows the answer must be the 500 and 1200 of the first one, not this later row and not
  // a mix of both.
  station->exec("INSERT INTO DumpInfo VALUES(20, 'S', 300, 9000)");
  ASSERT_EQ(KovaGetDumpTime(db, &pos), 1);
  EXPECT_EQ(pos.ID, 500);
  EXPECT_EQ(pos.Time, 1200);

  // A DumpStop of another width is not read.
  station->exec("DROP TABLE DumpStop");
  station->exec("CREATE TABLE DumpStop(fromID INTEGER, fromDate INTEGER)");
  station->exec("INSERT INTO DumpStop VALUES(5, 6)");
  // pos still holds 500 and 1200 from DumpInfo here. The call succeeds and overwrites them with
  // zeros, so a table of the wrong width looks the same to the caller as an empty one.
  ASSERT_EQ(KovaGetStart(db, &pos), 1);
  EXPECT_EQ(pos.ID, 0);
  EXPECT_EQ(pos.Time, 0);
  station->exec("DROP TABLE DumpStop");
  EXPECT_EQ(KovaGetStart(db, &pos), 0);
  EXPECT_EQ(KovaSetStart(db, &set), 0);
  EXPECT_EQ(log.count("Error 12: Nie mozna wykonac zapytania do kovasql: no such table: DumpStop\r\n"), 2);
}

TEST_F(KovaSide, SerialVersionIdsAndColumns) {
  char serial[129];
  // Success does not mean the buffer was filled: without a DumpInfo row the call returns 1 and
  // leaves these bytes, which have no terminator. A caller has to initialise the buffer itself.
  std::memset(serial, 'x', sizeof serial);
  ASSERT_EQ(KovaGetSerial(db, serial), 1);  // no row: unchanged
  EXPECT_EQ(serial[0], 'x');
  // The 200 characters are cut to 128, which with the terminator fill the 129-byte buffer exactly.
  station->exec("INSERT INTO DumpInfo VALUES(21, '" + std::string(200, 'S') + "', 1, 1)");
  ASSERT_EQ(KovaGetSerial(db, serial), 1);
  EXPECT_EQ(std::string(serial), std::string(128, 'S'));
  int version = 0;
  ASSERT_EQ(KovaGetDBVersion(db, &version), 1);
  EXPECT_EQ(version, 21);

  EXPECT_EQ(KovaGetFirstDumpID(db, "Zdarzenie"), 0);
  EXPECT_EQ(KovaGetLastDumpID(db, "Zdarzenie"), 0);
  // Inserted out of order, so first and last must mean the smallest and largest id, 7 and 120, and
  // not the order of insertion.
  station->exec("INSERT INTO Zdarzenie(id) VALUES(50)");
  station->exec("INSERT INTO Zdarzenie(id) VALUES(7)");
  station->exec("INSERT INTO Zdarzenie(id) VALUES(120)");
  EXPECT_EQ(KovaGetFirstDumpID(db, "Zdarzenie"), 7);
  EXPECT_EQ(KovaGetLastDumpID(db, "Zdarzenie"), 120);
  // A missing table gives 0 just as an empty one does, so the result alone cannot tell them apart.
  EXPECT_EQ(KovaGetFirstDumpID(db, "NoSuchTable"), 0);

  char* block = nullptr;
  int count = 0;
  ASSERT_EQ(KovaGetColumns(db, "tableZone", &block, &count), 1);
  ASSERT_EQ(count, 7);
  // Names lie in slots of 32 bytes, so column i starts at i * 32 and the third name is at byte 64.
  // The caller frees the block.
  EXPECT_STREQ(block + 2 * 32, "desc");
  EXPECT_STREQ(block + 6 * 32, "rt");
  free(block);

  // 33 columns, the first named with 32 bytes: the block holds 32 slots.
  std::string sql = "CREATE TABLE wide(" + std::string(32, 'n') + " INTEGER";
  for (int i = 1; i < 33; ++i) sql += ", c" + std::to_string(i) + " INTEGER";
  station->exec(sql + ")");
  ASSERT_EQ(KovaGetColumns(db, "wide", &block, &count), 1);
  EXPECT_EQ(count, 32);
  // A 32-byte name fills its slot and leaves no room for a terminator, so it has to be compared by
  // length. A string comparison would run on into the next slot.
  EXPECT_EQ(std::string(block, 32), std::string(32, 'n'));
  // The long name takes slot 0 and c1 to c31 take slots 1 to 31. The 33rd column, c32, is dropped
  // without the call failing.
  EXPECT_STREQ(block + 31 * 32, "c31");
  free(block);
  // A marker that is no real block: it must come back untouched from the failed call, and it must
  // not be freed.
  block = reinterpret_cast<char*>(1);
  EXPECT_EQ(KovaGetColumns(db, "wide)x(", &block, &count), 0);
  EXPECT_EQ(block, reinterpret_cast<char*>(1));
}

// The log gets ids 1 to 6. The SELECT (3), the unmirrored table (4) and the zero time (5) drop
// out, which leaves 1, 2 and 6.
TEST_F(KovaSide, FeedReadsEveryChangeInIdOrder) {
  station->insert("Abonent", {{"abonent_id", Value::text("1")}, {"nazwa", Value::text("O'Brien")}});
  station->nextTime = 500;  // the clock was set back
  station->update("Abonent", {{"nazwa", Value::text("x")}}, "abonent_id", "1");
  station->logRaw("Zdarzenie", "SELECT", "select 1", 600);         // not a change
  station->logRaw("Uzytkownik", "INSERT", "INSERT INTO Uzytkownik", 600);  // not mirrored
  station->logRaw("Zdarzenie", "INSERT", "bad time", 0);              // skipped, reported
  station->remove("Abonent", "abonent_id", "1");

  Queue q;
  StartPosition from{0, 0};
  ASSERT_EQ(KovaCheckChanges(db, &q.q, &from), 1);
  auto items = q.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->id, 1);
  EXPECT_EQ(items[0]->time, 1000);
  // The quote arrives as a backslash escape, which MySQL reads only in a session without
  // NO_BACKSLASH_ESCAPES.
  EXPECT_STREQ(items[0]->sql_query, "INSERT INTO Abonent(abonent_id,nazwa) VALUES('1','O\\'Brien')");
  EXPECT_EQ(items[1]->id, 2);
  EXPECT_EQ(items[1]->time, 500);
  EXPECT_EQ(items[2]->id, 6);
  EXPECT_EQ(log.count("Error 110: Zle id lub time w KovaSql.\r\n"), 1);

  // From a position: only the rows behind its id, whatever their time.
  q.clear();
  // Change 2 has time 500, earlier than this position's 1000, and must still be read. Filtering by
  // time would lose changes whenever the clock is set back.
  StartPosition after{1000, 1};
  ASSERT_EQ(KovaCheckChanges(db, &q.q, &after), 1);
  items = q.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->id, 2);
}

TEST_F(KovaSide, FeedReadsLongLogInBatches) {
  station->exec("BEGIN");
  for (int i = 1; i <= 1203; ++i)
    station->logRaw("Zdarzenie", "INSERT", "INSERT INTO Zdarzenie(id) VALUES(" + std::to_string(i) + ")", i);
  station->exec("COMMIT");
  Queue q;
  StartPosition from{0, 0};
  ASSERT_EQ(KovaCheckChanges(db, &q.q, &from), 1);
  // The count catches a row lost or read twice where one batch meets the next, and the loop below
  // catches rows out of order.
  ASSERT_EQ(q.q.count, 1203);
  int expect = 1;
  for (SQL_element* e : q.items()) ASSERT_EQ(e->id, expect++);
}

TEST_F(KovaSide, FeedCarriesPicturesOfVideoPictureOnly) {
  const std::string big = pmxtest::allBytes(1001);
  // The limit lies between these two sizes: 1000 bytes are left out of the element and 1001 are
  // carried.
  station->logRaw("VideoPicture", "INSERT", "INSERT INTO VideoPicture(id,jpg) VALUES('1',?)", 1, pmxtest::allBytes(1000));
  station->logRaw("VideoPicture", "INSERT", "INSERT INTO VideoPicture(id,jpg) VALUES('2',?)", 2, big);
  station->logRaw("Zdarzenie", "INSERT", "INSERT INTO Zdarzenie(id) VALUES(3)", 3, big);
  Queue q;
  StartPosition from{0, 0};
  ASSERT_EQ(KovaCheckChanges(db, &q.q, &from), 1);
  auto items = q.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->bind_length, 0);
  EXPECT_EQ(items[0]->bind_data, nullptr);
  ASSERT_EQ(items[1]->bind_length, 1001);
  EXPECT_EQ(std::string(items[1]->bind_data, 1001), big);
  EXPECT_EQ(items[2]->bind_length, 0);
  EXPECT_NE(log.text().find("Bind data: data, INSERT INTO VideoPicture(id,jpg) VALUES('2',?) (1001)\r\n"),
            std::string::npos);
}

TEST_F(KovaSide, FeedSkipsRowsNarrowerThanItReads) {
  station->exec("DROP TABLE QueryLog");
  station->exec("DROP TABLE BindData");
  // The row passes the command and table filters but has no time column. It is skipped and
  // reported like a zero time, and the call as a whole still succeeds.
  station->exec("CREATE TABLE QueryLog(id INTEGER PRIMARY KEY, command TEXT, name TEXT, query TEXT)");
  station->exec("CREATE TABLE BindData(id INTEGER PRIMARY KEY)");
  station->exec("INSERT INTO QueryLog VALUES(1, 'INSERT', 'Zdarzenie', 'x')");
  Queue q;
  StartPosition from{0, 0};
  ASSERT_EQ(KovaCheckChanges(db, &q.q, &from), 1);
  EXPECT_EQ(q.q.count, 0);
  EXPECT_EQ(log.count("Error 110: Zle id lub time w KovaSql.\r\n"), 1);
}

TEST_F(KovaSide, FeedFailureLeavesQueueAndMutexFree) {
  station->exec("DROP TABLE BindData");
  Queue q;
  StartPosition from{0, 0};
  EXPECT_EQ(KovaCheckChanges(db, &q.q, &from), 0);
  EXPECT_EQ(q.q.count, 0);
}

// A second process plays the station application and holds the mutex until
// the tick has waited for it three times (with trace lines); the tick then
// reads the change it wrote under the mutex.
TEST_F(KovaSide, TickWaitsForStationHoldingTheMutex) {
  KovaSetSetting("PMX_MUTEX_WAIT_MS", "200");
  const std::string name = "ktk" + std::to_string(getpid());
  params_t p = pmxtest::makeParams({}, "", path, name);
  HANDLE handle = nullptr;
  ASSERT_EQ(Initialize(&p, &handle), 0);
  gMutex = &handle;

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Forked before the releasing thread starts, so the child is not copied while another thread may
  // hold a lock.
  pid_t child = fork();
  if (child == 0) {
    close(release[1]);  // a parent that is gone ends the hold
    HANDLE h = nullptr;
    if (Initialize(&p, &h) != 0 || Lock(&h) != 0) _exit(2);
    sqlite3* s = nullptr;
    sqlite3_open_v2(path.c_str(), &s, SQLITE_OPEN_READWRITE, nullptr);
    // Sent only once the mutex is held, so the parent cannot start its tick before there is
    // something to wait for.
    if (write(ready[1], "x", 1) != 1) _exit(3);
    char go;
    if (read(release[0], &go, 1) != 1) _exit(4);
    sqlite3_exec(s, "insert into QueryLog(name, query, command, time) values('Stacje', 'UPDATE Stacje SET licznik=1', 'UPDATE', 5)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(s);
    Unlock(&h);
    // Leaves without running the test framework's or the fixture's clean-up a second time. The
    // codes 2, 3 and 4 above tell which step failed.
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Released once the tick has timed out three times, or after a minute
  // whatever happened, so that nothing hangs.
  std::thread releaser([&] {
    kovatest::waitFor([&] { return log.count("Czekanie na mutex, timeout\r\n") >= 3; }, 60000);
    EXPECT_EQ(write(release[1], "x", 1), 1);
  });
  auto start = std::chrono::steady_clock::now();
  Queue q;
  StartPosition from{0, 0};
  EXPECT_EQ(KovaCheckChanges(db, &q.q, &from), 1);
  auto waited = std::chrono::steady_clock::now() - start;
  releaser.join();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(log.count("Czekanie na mutex, timeout\r\n"), 3);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 3 * 200);
  // The child writes its change only after the release, so a tick that read without waiting would
  // find 0 changes.
  ASSERT_EQ(q.q.count, 1);  // read after the station's write
  // Released after the statement: the station application gets it at once.
  EXPECT_EQ(Lock(&handle), 0);
  Unlock(&handle);
  // Cleared before the handle is closed, so that gMutex does not point at a closed mutex.
  gMutex = nullptr;
  pmx::closeMutex(&handle);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  KovaSetSetting("PMX_MUTEX_WAIT_MS", nullptr);
}

}  // namespace
