// The MySQL side against a real server (scripts/test-services): connection
// and session, readers and writers of the bookkeeping tables, the rewrites,
// and the replay of the station's change log through lost connections and a
// server restart.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "sync/common.h"
#include "sync/guisql.h"
#include "sync/kovasql.h"
#include "sync/log.h"
#include "test_util.h"

using pmxtest::Client;
using pmxtest::Log;
using pmxtest::MirrorDb;
using pmxtest::Server;
using pmxtest::Station;
using pmxtest::Value;

namespace {

// One worker's pair of connections on a mirror database of its own.
struct Worker {
  // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
  // failed connection is reported and the test goes on.
  Worker(const Server& server, const std::string& db, const std::string& stationPath)
      : params(pmxtest::makeParams(server, db, stationPath)) {
    EXPECT_EQ(MySqlConnect(&params, &conn), 1);
    EXPECT_EQ(KovaConnect(&params, &station), 1);
  }
  ~Worker() {
    MySqlDisconnect(&conn);
    KovaDisconnect(station);
  }
  // One poll tick: read the change log from the position, replay it.
  int tick() {
    // Returns -1 if the station could not be read, otherwise the result of the replay.
    // MySqlApplyChanges moves position forward, and the next tick starts from there.
    SyncStruct q{};
    if (!KovaCheckChanges(station, &q, &position)) return -1;
    int r = MySqlApplyChanges(&conn, station, &q, &position);
    // q is a plain local that frees nothing, so the replay must empty it even when it gives up
    // early.
    EXPECT_EQ(q.count, 0);  // nothing is carried to the next tick
    return r;
  }
  params_t params;
  MYSQL conn;
  sqlite3* station = nullptr;
  StartPosition position{0, 0};
};

// Member order matters: the database and the station file must exist before worker connects to
// them. Destruction runs backwards, so the worker disconnects before its database is dropped.
class MySqlSide : public ::testing::Test {
 protected:
  Server server = Server::fromEnv();
  MirrorDb mirror{server};
  Log log;
  std::string stationPath = kovatest::tempDir() + "/KOVA.db";
  Station station{stationPath};
  Worker worker{server, mirror.name(), stationPath};
  Client& sql() { return mirror.client(); }
};

// Spoils the session's mode, kills the connection from outside and lets the library's next call
// reconnect. The serial written afterwards holds a quote and a backslash, which come back intact
// only if the new session has the right mode.
TEST_F(MySqlSide, SessionIsSetUpAfterConnectAndEveryReconnect) {
  MYSQL* c = &worker.conn;
  // Asks over the raw connection without the library's reconnect, so it shows the session as it
  // is. The result has the form modes|charset.
  auto mode = [&] {
    mysql_query(c, "select @@session.sql_mode, @@character_set_client");
    MYSQL_RES* r = mysql_store_result(c);
    MYSQL_ROW row = mysql_fetch_row(r);
    std::string m = std::string(row[0]) + "|" + row[1];
    mysql_free_result(r);
    return m;
  };
  EXPECT_EQ(mode().find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  ASSERT_EQ(mysql_query(c, "set session sql_mode='NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES'"), 0);
  ASSERT_NE(mode().find("NO_BACKSLASH_ESCAPES"), std::string::npos);

  unsigned long before = gMySqlReconnects;
  // The worker's connection learns of the kill at its next statement.
  mirror.admin().exec("KILL " + std::to_string(mysql_thread_id(c)));
  ASSERT_EQ(MySqlCreateDumpInfo(c), 1);  // reconnects on the way
  ASSERT_EQ(MySqlSetSerial(c, "a'b\\c\"d\ne"), 1);
  // Two library calls followed the kill, but one reconnect must serve both.
  EXPECT_EQ(gMySqlReconnects, before + 1);
  EXPECT_EQ(sql().rows("select dbSerial from DumpInfo"), std::vector<std::string>{"a'b\\c\"d\ne"});
  std::string m = mode();
  EXPECT_EQ(m.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << m;
  // A new session starts from the server's default mode. The library should take
  // NO_BACKSLASH_ESCAPES out of that list and not replace the list as a whole.
  EXPECT_NE(m.find("STRICT_TRANS_TABLES"), std::string::npos) << m;  // the rest of the mode stays
  EXPECT_NE(m.find("|utf8"), std::string::npos) << m;
  EXPECT_EQ(log.count("Error 27: Zerwane polaczenie z MySql. Proba ponownego polaczenia.\r\n"), 1);
}

// The server's answer to the next statement of `sql` replaced by an error
// packet of `code` (0: the socket is closed instead), on a socket that then
// stands in for the session's (the session itself is closed once the
// statement is over).
class FakeError {
 public:
  FakeError(const char* sql, unsigned code) : sql_(sql), code_(code) {
    active_ = this;
    gMySqlBeforeSend = &FakeError::hook;
  }
  ~FakeError() {
    gMySqlBeforeSend = nullptr;
    active_ = nullptr;
    if (kept_ >= 0) close(kept_);
    if (peer_ >= 0) close(peer_);
  }
  bool used() const { return peer_ != -1; }

 private:
  static void hook(MYSQL* c, const char* sql) {
    FakeError* self = active_;
    if (!self || self->used() || std::strcmp(sql, self->sql_) != 0) return;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string message = "faked error";
    std::string body = "\xff";
    body += static_cast<char>(self->code_ & 0xff);
    body += static_cast<char>(self->code_ >> 8);
    body += "#HY000" + message;
    std::string packet(1, static_cast<char>(body.size()));
    packet += std::string("\0\0\x01", 3) + body;  // length, sequence 1
    if (self->code_) {
      ASSERT_EQ(write(pair[1], packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
    } else {
      close(pair[1]);
      pair[1] = -2;
    }
    self->kept_ = dup(mysql_get_socket(c));
    ASSERT_GE(dup2(pair[0], mysql_get_socket(c)), 0);
    close(pair[0]);
    self->peer_ = pair[1];
  }
  static inline FakeError* active_ = nullptr;
  const char* sql_;
  unsigned code_;
  int kept_ = -1, peer_ = -1;
};

// Beyond 2006 and 2013 (here: the session's socket gone), a killed
// connection (1927) and a server shutting down (1053) are lost connections
// too: logged first as the unknown error each once was, then as the lost
// connection, and the statement runs again on the new session.
TEST_F(MySqlSide, OtherLostConnectionCodesLogTheErrorThenReconnect) {
  struct Case {
    unsigned code;
    bool unknownLine;
  };
  const Case cases[] = {{1927, true}, {1053, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    pmx::openLog(log.path.c_str());
    const unsigned long before = gMySqlReconnects;
    {
      FakeError fake("select 42", c.code);
      EXPECT_EQ(MySqlDoQuery(&worker.conn, "select 42", nullptr, 0), 1);
      EXPECT_TRUE(fake.used());
    }
    MYSQL_RES* r = nullptr;
    ASSERT_EQ(MySqlDoStore(&worker.conn, &r), 1);
    EXPECT_STREQ(mysql_fetch_row(r)[0], "42");
    mysql_free_result(r);
    EXPECT_EQ(gMySqlReconnects, before + 1);
    const std::string lost = "Error 27: Zerwane polaczenie z MySql. Proba ponownego polaczenia.\r\n"
                             "Polaczenie z baza MySql (0)\r\n"
                             "Warning: Ponowne wyslanie zapytania. 1\r\n";
    const std::string expected =
        (c.unknownLine ? "Error 22: Nieokreslony blad MySql (1): faked error\r\nselect 42\r\n" : "") + lost;
    const std::string text = log.text();
    EXPECT_EQ(text, expected);
  }
}

// A session whose sql_mode cannot be set is connected all the same; its
// failure has a line of its own (Error 21 is a failed connection try).
TEST_F(MySqlSide, FailedSessionModeHasALineOfItsOwn) {
  const std::string user = "kt_q" + std::to_string(getpid());
  mirror.admin().exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw-1' WITH MAX_QUERIES_PER_HOUR 1");
  mirror.admin().exec("GRANT ALL ON " + mirror.name() + ".* TO '" + user + "'@'%'");
  params_t p = pmxtest::makeParams(server, mirror.name(), stationPath);
  std::snprintf(p.user, sizeof p.user, "%s", user.c_str());
  std::snprintf(p.pass, sizeof p.pass, "pw-1");
  MYSQL c;
  EXPECT_EQ(MySqlConnect(&p, &c), 1);  // "set names" is its one statement of the hour
  MySqlDisconnect(&c);
  MySqlConnect(&worker.params, &worker.conn);  // the saved block must not stay ours
  mirror.admin().exec("DROP USER '" + user + "'@'%'");
  const std::string text = log.text();
  EXPECT_NE(text.find("Error 53: Nie udalo sie ustawic sql_mode sesji MySql: User '" + user), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Error 21"), std::string::npos) << text;
}

TEST_F(MySqlSide, ConnectFailureNeverLogsThePassword) {
  params_t bad = pmxtest::makeParams(server, mirror.name(), stationPath);
  std::snprintf(bad.pass, sizeof bad.pass, "Wrong-Secret-9431");
  MYSQL c;
  EXPECT_EQ(MySqlConnect(&bad, &c), 0);
  MySqlDisconnect(&c);
  // Five lines, one for each attempt to connect.
  EXPECT_EQ(log.count("Error 21: MySql error: Access denied"), 5);
  EXPECT_EQ(log.text().find("Wrong-Secret-9431"), std::string::npos);
  // The right password is searched for as well, since the fixture's worker connected with it while
  // the same log was open.
  EXPECT_EQ(log.text().find(server.password), std::string::npos);
  MYSQL none;
  EXPECT_EQ(MySqlConnect(nullptr, nullptr), 0);
  EXPECT_NE(log.text().find("Error 50: MySql null pointer\r\n"), std::string::npos);
  (void)none;
}

TEST_F(MySqlSide, PositionSerialVersionAndTableReaders) {
  MYSQL* c = &worker.conn;
  StartPosition pos{5, 5};
  // An empty import_status is neither success nor error: it has its own result, and the position
  // is set to zero.
  EXPECT_EQ(MySqlGetStart(c, &pos), FIRST_TIME_RUN);
  EXPECT_EQ(pos.ID, 0);
  EXPECT_EQ(pos.Time, 0);
  StartPosition set{1200, 42};
  ASSERT_EQ(MySqlSetStart(c, &set), 1);
  ASSERT_EQ(MySqlSetStart(c, &set), 1);
  // The same position was stored twice and one row remains, so storing replaces the old one.
  EXPECT_EQ(sql().rows("select time, id from import_status"), std::vector<std::string>{"1200|42"});
  ASSERT_EQ(MySqlGetStart(c, &pos), 1);
  EXPECT_EQ(pos.ID, 42);
  EXPECT_EQ(pos.Time, 1200);
  ASSERT_EQ(MySqlClearImportStatus(c), 1);
  EXPECT_EQ(sql().one("select count(*) from import_status"), "0");

  char serial[129] = "keep";
  int version = -7;
  // The mirror schema has no DumpInfo, so both readers fail and version keeps its -7.
  EXPECT_EQ(MySqlGetSerial(c, serial), 0);  // no DumpInfo yet
  EXPECT_EQ(MySqlGetDBVersion(c, &version), 0);
  EXPECT_EQ(version, -7);
  EXPECT_GE(log.count("Error 26: Nie udalo sie wykonac zapytania: Table '"), 2);
  ASSERT_EQ(MySqlCreateDumpInfo(c), 1);
  ASSERT_EQ(MySqlGetSerial(c, serial), 1);
  // Success with an empty serial overwrites "keep", unlike the failed read above.
  EXPECT_STREQ(serial, "");
  ASSERT_EQ(MySqlSetSerial(c, std::string(200, 'Q').c_str()), 1);
  ASSERT_EQ(MySqlGetSerial(c, serial), 1);
  // The serial of 200 characters comes back as 128, which with its NUL fills the buffer of 129.
  EXPECT_EQ(std::string(serial), std::string(128, 'Q'));
  ASSERT_EQ(MySqlSetDBVersion(c, 2), 1);
  ASSERT_EQ(MySqlGetDBVersion(c, &version), 1);
  EXPECT_EQ(version, 2);
  // An existing table without its row gets the row again.
  sql().exec("delete from DumpInfo");
  EXPECT_EQ(MySqlCreateDumpInfo(c), 1);
  EXPECT_EQ(sql().rows("select dbVersion, dbSerial from DumpInfo"), std::vector<std::string>{"0|"});

  EXPECT_EQ(MySqlGetLastID(c, "Zdarzenie"), 0);
  EXPECT_NE(log.text().find("Warning 1: Tabela Zdarzenie pusta po stronie mysql.\r\n"), std::string::npos);
  // Going up to 100 tells numeric order from text order, in which "99" would be the largest.
  for (int i = 1; i <= 100; ++i) sql().exec("insert into Zdarzenie(id) values(" + std::to_string(i) + ")");
  EXPECT_EQ(MySqlGetLastID(c, "Zdarzenie"), 100);
  ASSERT_EQ(MySqlRemoveRange(c, "Zdarzenie", 50), 1);
  // The range starts at the given id and includes it: removing from 50 leaves 49 as the highest.
  EXPECT_EQ(sql().one("select max(id) from Zdarzenie"), "49");
  EXPECT_EQ(MySqlRemoveRange(c, "NoSuchTable", 1), 0);

  char* block = nullptr;
  int count = 0;
  ASSERT_EQ(MySqlGetColumns(c, "tableZone", &block, &count), 1);
  ASSERT_EQ(count, 7);
  EXPECT_STREQ(block + 2 * 32, "desc");
  free(block);
  EXPECT_EQ(MySqlGetColumns(c, "NoSuchTable", &block, &count), 0);

  // A bookkeeping table of the wrong form is refused.
  sql().exec("alter table import_status add column extra int");
  EXPECT_EQ(MySqlGetStart(c, &pos), 0);
  EXPECT_EQ(log.count("Error 33: Zly format tabeli\r\n"), 1);
}

// Replaces the first match and leaves later ones, as the first case shows. Null means nothing was
// found, which differs from an empty result: "xx" with "xx" replaced by nothing gives "".
TEST_F(MySqlSide, StrReplace) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* expect;  // null: no result
  } cases[] = {
      {"a desc=1, desc=2", "desc=", "`desc`=", "a `desc`=1, desc=2"},
      {"abc", "x", "y", nullptr},
      {"", "x", "y", nullptr},
      {"xx", "xx", "", ""},
      {"abc", "c", "CDE", "abCDE"},
  };
  for (const Case& k : cases) {
    char* r = MySqlStrReplace(k.text, k.search, k.replacement);
    if (!k.expect) {
      EXPECT_EQ(r, nullptr) << k.text;
    } else {
      ASSERT_NE(r, nullptr) << k.text;
      EXPECT_STREQ(r, k.expect);
    }
    // The result belongs to the caller; free accepts the null of the cases without a match.
    free(r);
  }
  EXPECT_EQ(MySqlStrReplace(nullptr, "a", "b"), nullptr);
  EXPECT_EQ(MySqlStrReplace("a", nullptr, "b"), nullptr);
}

TEST_F(MySqlSide, RewritesQuoteDescForMySql) {
  MYSQL* c = &worker.conn;
  const std::string insert =
      "INSERT INTO tableZone(ident,SS,desc,stateZone,stateZoneDef,state,rt) VALUES('1','1','a desc=b','0','0','0','0')";
  ASSERT_EQ(MySqlDoQuery(c, insert.c_str(), nullptr, 0), 1);
  EXPECT_EQ(sql().one("select `desc` from tableZone"), "a desc=b");  // data is never rewritten
  // No resend, so the column name was quoted before the first attempt.
  EXPECT_EQ(log.count("Warning: Ponowne wyslanie zapytania."), 0);

  ASSERT_EQ(MySqlDoQuery(c, "UPDATE tableZone SET desc='x',stateZone='1' WHERE ident='1'", nullptr, 0), 1);
  EXPECT_EQ(sql().one("select concat(`desc`, stateZone) from tableZone"), "x1");
  EXPECT_EQ(log.count("Warning: Ponowne wyslanie zapytania."), 0);

  // Two of them: one per attempt, so the second attempt succeeds.
  ASSERT_EQ(MySqlDoQuery(c, "UPDATE tableZone SET desc='y',state='2' WHERE desc='x'", nullptr, 0), 1);
  EXPECT_EQ(sql().one("select concat(`desc`, state) from tableZone"), "y2");
  // The first attempt quotes the desc in SET and leaves the one in WHERE bare, so MySQL refuses
  // it. The second quotes that one too and succeeds: one resend warning, one error.
  EXPECT_EQ(log.count("Warning: Ponowne wyslanie zapytania. 1\r\n"), 1);
  EXPECT_EQ(log.count("Error 22: Nieokreslony blad MySql"), 1);

  // Pictures: without data a VideoPicture change is skipped (counted done),
  // except a lower-case delete.
  sql().exec("insert into VideoPicture(id, zdarzenie_id) values(1, 1), (2, 2)");
  EXPECT_EQ(MySqlDoQuery(c, "INSERT INTO VideoPicture(id,zdarzenie_id,jpg) VALUES('3','3',?)", nullptr, 0), 1);
  EXPECT_EQ(MySqlDoQuery(c, "DELETE FROM VideoPicture WHERE id='2'", nullptr, 0), 1);
  EXPECT_EQ(MySqlDoQuery(c, "delete from VideoPicture where id='1'", nullptr, 0), 1);
  // Row 1 went with the lower-case delete. Row 2 is still there, because the upper-case DELETE was
  // skipped although it returned 1.
  EXPECT_EQ(sql().rows("select id from VideoPicture"), std::vector<std::string>{"2"});
  // One warning for the skipped INSERT and one for the skipped DELETE. The log text uses a
  // single-byte encoding, so the accented letter is one byte here and not UTF-8.
  EXPECT_EQ(log.count("Warning: Niesp\xF3jne indeksy tabel QueryLog i BindData.\r\n"), 2);

  // A statement MySQL rejects is sent five times, then given up.
  EXPECT_EQ(MySqlDoQuery(c, "INSERT INTO nowhere garbage", nullptr, 0), 0);
  // Five new errors on top of the one from the desc retry above.
  EXPECT_EQ(log.count("Error 22: Nieokreslony blad MySql"), 6);
  // A picture statement that cannot be prepared is given up at once.
  const std::string bytes = pmxtest::allBytes(10);
  EXPECT_EQ(MySqlDoQuery(c, "INSERT INTO nowhere garbage ?", bytes.data(), 10), 0);
  EXPECT_EQ(log.count("Error 556: Nie mo\xBFna wykonac zapytania: INSERT INTO nowhere garbage ?\r\n "), 1);
  // Still six: a failed prepare logs its own error and is not repeated.
  EXPECT_EQ(log.count("Error 22: Nieokreslony blad MySql"), 6);
  EXPECT_EQ(MySqlDoQuery(c, nullptr, nullptr, 0), 0);
  EXPECT_EQ(MySqlDoQuery(nullptr, "select 1", nullptr, 0), 0);
  EXPECT_EQ(log.count("Warning: NULL pointer exception\r\n"), 2);
}

// Seven changes get ids 1 to 7 and times 1000 to 1006, and one tick replays them. Abonent 2 is
// inserted and later removed, and Abonent 1 gets its address last, so a wrong order would change
// the final rows.
TEST_F(MySqlSide, ReplayMirrorsChangesWithEscapingAndPicture) {
  // Has a quote, backslash, double quote, newline, carriage return and 0x1a, which the logged
  // statement escapes, then UTF-8 letters. The %s would be altered if the text were ever used as a
  // format string.
  const std::string name = "O'Brien \\ \"q\" \n\r\x1a za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 %s";
  // 200 KiB is 204800 bytes, more than a plain BLOB column could hold.
  const std::string picture = pmxtest::allBytes(200 * 1024);
  station.insert("Abonent", {{"abonent_id", Value::text("1")}, {"nazwa", Value::text(name)}, {"adres", Value::null()}});
  station.insert("Abonent", {{"abonent_id", Value::text("2")}, {"nazwa", Value::text("gone")}});
  station.insert("tableZone", {{"ident", Value::text("5")}, {"SS", Value::text("1")}, {"desc", Value::text("strefa")},
                               {"stateZone", Value::text("0")}, {"stateZoneDef", Value::text("0")},
                               {"state", Value::text("0")}, {"rt", Value::text("0")}});
  station.update("tableZone", {{"desc", Value::text("it's \\here")}}, "ident", "5");
  station.insert("VideoPicture", {{"id", Value::text("9")}, {"zdarzenie_id", Value::text("4")}, {"jpg", Value::blob(picture)}});
  station.remove("Abonent", "abonent_id", "2");
  station.update("Abonent", {{"adres", Value::text("ul. \xC5\x81\xC4\x85kowa 1")}}, "abonent_id", "1");

  ASSERT_EQ(worker.tick(), 1) << log.text();
  EXPECT_EQ(sql().rows("select abonent_id, nazwa, adres from Abonent"),
            std::vector<std::string>{"1|" + name + "|ul. \xC5\x81\xC4\x85kowa 1"});
  EXPECT_EQ(sql().rows("select ident, SS, `desc` from tableZone"), std::vector<std::string>{"5|1|it's \\here"});
  EXPECT_EQ(sql().one("select length(jpg) from VideoPicture where id=9"), std::to_string(picture.size()));
  // The expected picture is sent as hex digits, two for each byte, so the comparison does not
  // depend on how binary data is escaped or bound.
  EXPECT_EQ(sql().one("select md5(jpg) = md5(unhex('" +
                      [&] {
                        static const char* hex = "0123456789ABCDEF";
                        std::string h;
                        for (unsigned char b : picture) {
                          h += hex[b >> 4];
                          h += hex[b & 15];
                        }
                        return h;
                      }() + "')) from VideoPicture"),
            "1");

  // Both sides hold the position of the last change.
  EXPECT_EQ(worker.position.ID, 7);
  EXPECT_EQ(worker.position.Time, 1006);
  EXPECT_EQ(sql().rows("select time, id from import_status"), std::vector<std::string>{"1006|7"});
  StartPosition stationPos{};
  // The station keeps its own copy of the position, read here through the library and not from the
  // worker's memory.
  ASSERT_EQ(KovaGetStart(worker.station, &stationPos), 1);
  EXPECT_EQ(stationPos.ID, 7);
  EXPECT_EQ(stationPos.Time, 1006);

  // Nothing new: nothing replayed again.
  ASSERT_EQ(worker.tick(), 1);
  EXPECT_EQ(sql().one("select count(*) from Abonent"), "1");
}

// The log holds five rows: a, a duplicate of a, b, the old Abonent form, and c. The first tick
// applies a, gives up on the duplicate, applies b and stops at the old form; c is left for the
// second tick.
TEST_F(MySqlSide, RejectedChangeIsPassedOverAndOldSubscriberFormMovesOn) {
  station.insert("Zdarzenie", {{"id", Value::text("1")}, {"opis", Value::text("a")}});
  // Logged directly, because station.insert would run the duplicate on the station table, where it
  // is refused too.
  station.logRaw("Zdarzenie", "INSERT", "INSERT INTO Zdarzenie(id,opis) VALUES('1','dup')", station.nextTime++);
  station.insert("Zdarzenie", {{"id", Value::text("2")}, {"opis", Value::text("b")}});
  station.logRaw("Abonent", "INSERT", "INSERT INTO Abonent VALUES (NULL, 'old', 'form')", station.nextTime++);
  station.insert("Zdarzenie", {{"id", Value::text("3")}, {"opis", Value::text("c")}});

  EXPECT_EQ(worker.tick(), 0);  // the duplicate was passed over
  EXPECT_EQ(sql().rows("select id, opis from Zdarzenie"), (std::vector<std::string>{"1|a", "2|b"}));
  // The duplicate is tried five times before it is passed over.
  EXPECT_EQ(log.count("Error 22: Nieokreslony blad MySql (1): Duplicate entry"), 5);
  EXPECT_EQ(log.count("WARNING: Opuszczam stara skladnie dodawania abonenta.\r\n"), 1);
  EXPECT_EQ(worker.position.ID, 4);  // the old form's own position is stored
  EXPECT_EQ(sql().rows("select id from import_status"), std::vector<std::string>{"4"});

  // Starts behind id 4, so neither the duplicate nor the old form is met again, and the result is
  // 1.
  EXPECT_EQ(worker.tick(), 1);
  EXPECT_EQ(sql().rows("select id, opis from Zdarzenie"), (std::vector<std::string>{"1|a", "2|b", "3|c"}));
  EXPECT_EQ(sql().one("select count(*) from Abonent"), "0");
  EXPECT_EQ(worker.position.ID, 5);
}

// A lock time-out may pass by itself, so unlike a duplicate key it must not cost the change. The
// pass ends with the position where it was, and the next tick reads both changes again.
TEST_F(MySqlSide, TransientErrorEndsPassWithoutStoringPosition) {
  // The row goes into both databases without a log entry, so the replay sees just the two updates.
  sql().exec("insert into Stacje values(1, 's', 0)");
  station.exec("insert into Stacje values(1, 's', 0)");
  station.update("Stacje", {{"nazwa", Value::text("first")}}, "id", "1");
  station.logRaw("Stacje", "UPDATE", "UPDATE Stacje SET licznik=licznik+1 WHERE id='1'", station.nextTime++);
  // Makes the worker give up on a lock after one second. This is a session setting and would be
  // gone after a reconnect.
  ASSERT_EQ(mysql_query(&worker.conn, "set session innodb_lock_wait_timeout=1"), 0);

  Client locker(server, mirror.name());
  locker.exec("start transaction");
  // Keeps the row locked until the rollback below, so the worker's UPDATE has to wait.
  locker.exec("select * from Stacje where id=1 for update");
  EXPECT_EQ(worker.tick(), 0);
  EXPECT_EQ(worker.position.ID, 0);
  EXPECT_EQ(sql().one("select count(*) from import_status"), "0");
  // One line: a time-out ends the pass at once and does not use up five attempts.
  EXPECT_EQ(log.count("Error 22: Nieokreslony blad MySql (1): Lock wait timeout"), 1);
  locker.exec("rollback");

  EXPECT_EQ(worker.tick(), 1);
  // A counter of 1 shows that the second pass applied the update once.
  EXPECT_EQ(sql().rows("select nazwa, licznik from Stacje"), std::vector<std::string>{"first|1"});
  EXPECT_EQ(worker.position.ID, 2);
}

// Writes `n` changes that must each arrive exactly once: a counter that a
// doubled UPDATE would overcount, and inserts that a lost one would miss.
void writeCountedChanges(Station& station, int n) {
  // Fills the station's side alone; the callers insert the same row into MySQL themselves.
  station.exec("insert into Stacje values(1, 's', 0)");
  // One transaction for the whole batch. This works because logRaw, unlike insert and update, does
  // not begin one of its own.
  station.exec("BEGIN");
  for (int i = 1; i <= n; ++i) {
    // Odd numbers become updates and even ones inserts. With an even n both kinds come to n / 2,
    // which the callers compare with the counter and the row count.
    if (i % 2)
      station.logRaw("Stacje", "UPDATE", "UPDATE Stacje SET licznik=licznik+1 WHERE id='1'", station.nextTime++);
    else
      station.logRaw("Zdarzenie", "INSERT", "INSERT INTO Zdarzenie(id,opis) VALUES('" + std::to_string(i) + "','e')",
                     station.nextTime++);
  }
  station.exec("COMMIT");
}

// Ignores the result of each tick, since failed passes are expected while connections are being
// cut. It also returns quietly when the time is up, so the caller must check the position itself.
void tickUntilDrained(Worker& w, int lastId, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (w.position.ID < lastId && std::chrono::steady_clock::now() < end) w.tick();
}

// Change-log ids beyond 32 bits replay in order where both position columns
// hold them. Where import_status cannot hold one (refused in a strict
// session, cut to the column's end otherwise) the pass stops at that change
// without replaying it, now and at every later pass; where DumpStop does not
// give it back, the pass stops once the mirror has it.
TEST_F(MySqlSide, PositionsBeyond32BitsReplayInOrderOrStopWhereAColumnCannotHoldThem) {
  struct Case {
    const char* name;
    const char* importStatus;  // its time and id columns
    const char* sessionMode;   // null: as connected
    const char* dumpStop;      // its fromID and fromDate columns
    int64_t firstId;
    pmx::Pass pass;
    int replayed;
    std::string line;
  };
  const Case cases[] = {
      {"bigint", "time BIGINT, id BIGINT", nullptr, "INTEGER", 3000000000, pmx::Pass::Done, 2, ""},
      {"int, strict", "time INT, id INT", "STRICT_ALL_TABLES", "INTEGER", 3000000000, pmx::Pass::Stopped, 0,
       "Error 403: Pozycja 3000000000, 1000 nie miesci sie w import_status.\r\n"},
      {"int, not strict", "time INT, id INT", "", "INTEGER", 3000000000, pmx::Pass::Stopped, 0,
       "Error 403: Pozycja 3000000000, 1000 nie miesci sie w import_status.\r\n"},
      {"station real", "time BIGINT, id BIGINT", nullptr, "REAL", 9007199254740993, pmx::Pass::Stopped, 2,
       "Error 404: Pozycja 9007199254740994, 1001 nie miesci sie w DumpStop.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pmx::openLog(log.path.c_str());
    sql().exec("drop table import_status");
    sql().exec(std::string("create table import_status(nr INT AUTO_INCREMENT PRIMARY KEY, ") + c.importStatus + ")");
    sql().exec("delete from Zdarzenie");
    if (c.sessionMode) {
      ASSERT_EQ(mysql_query(&worker.conn, (std::string("set session sql_mode='") + c.sessionMode + "'").c_str()), 0);
    }
    station.exec("drop table DumpStop");
    station.exec(std::string("create table DumpStop(nr INTEGER PRIMARY KEY, fromID ") + c.dumpStop + ", fromDate " +
                 c.dumpStop + ")");
    station.exec("delete from QueryLog");
    station.exec("delete from sqlite_sequence where name='QueryLog'");
    station.exec("insert into sqlite_sequence values('QueryLog', " + std::to_string(c.firstId - 1) + ")");
    station.nextTime = 1000;
    station.logRaw("Zdarzenie", "INSERT", "INSERT INTO Zdarzenie(id,opis) VALUES('1','a')", station.nextTime++);
    station.logRaw("Zdarzenie", "INSERT", "INSERT INTO Zdarzenie(id,opis) VALUES('2','b')", station.nextTime++);
    pmx::Position at{999, c.firstId - 1};
    for (int pass = 0; pass < 2; ++pass) {
      SyncStruct q{};
      ASSERT_EQ(pmx::readChanges(worker.station, &q, at.id), 1);
      ASSERT_EQ(q.count, 2);
      EXPECT_EQ(pmx::applyChanges(&worker.conn, worker.station, &q, &at, true), c.pass);
      if (c.replayed) break;  // once is enough where something was replayed
    }
    EXPECT_EQ(sql().one("select count(*) from Zdarzenie"), std::to_string(c.replayed));
    const std::string last = std::to_string(c.firstId + 1) + "|1001";
    if (c.replayed == 2) {
      EXPECT_EQ(at.id, c.firstId + 1);
      EXPECT_EQ(sql().rows("select id, time from import_status"), std::vector<std::string>{last});
    } else {
      EXPECT_EQ(at.id, c.firstId - 1) << "not passed over";
      EXPECT_EQ(sql().one("select count(*) from import_status"), "0");
    }
    if (c.pass == pmx::Pass::Done) {
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(worker.station, "select fromID || '|' || fromDate from DumpStop", -1, &st, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), last.c_str());
      sqlite3_finalize(st);
    }
    const std::string text = log.text();
    if (!c.line.empty()) {
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    }
    if (c.sessionMode) MySqlConnect(&worker.params, &worker.conn);  // the session as connected again
  }
}

// One tick that finds several batches of the change log, all past 2^31: each
// change is replayed once, in order, within that pass. Every event records
// the counter as the updates before it left it, so an update replayed twice,
// late or not at all shows in the events behind it.
TEST_F(MySqlSide, OneTickReplaysABacklogPast32BitsOnceAndInOrder) {
  const int64_t first = 3000000000;
  const int n = 1200;
  sql().exec("insert into Stacje values(1, 's', 0)");
  station.exec("delete from sqlite_sequence where name='QueryLog'");
  station.exec("insert into sqlite_sequence values('QueryLog', " + std::to_string(first - 1) + ")");
  station.exec("BEGIN");
  for (int i = 1; i <= n; ++i) {
    if (i % 2)
      station.logRaw("Stacje", "UPDATE", "UPDATE Stacje SET licznik=licznik+1 WHERE id='1'", station.nextTime++);
    else
      station.logRaw("Zdarzenie", "INSERT",
                     "INSERT INTO Zdarzenie(id,opis) SELECT " + std::to_string(i) + ", licznik FROM Stacje WHERE id=1",
                     station.nextTime++);
  }
  station.exec("COMMIT");

  pmx::Position at{999, first - 1};
  SyncStruct q{};
  ASSERT_EQ(pmx::readChanges(worker.station, &q, at.id), 1);
  ASSERT_EQ(q.count, n);
  int64_t expect = first;
  for (SQL_element* e = q.first; e; e = e->next) ASSERT_EQ(pmx::changeOf(e)->id, expect++);
  EXPECT_EQ(pmx::applyChanges(&worker.conn, worker.station, &q, &at, true), pmx::Pass::Done);
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(at.id, first + n - 1);
  EXPECT_EQ(sql().one("select licznik from Stacje where id=1"), std::to_string(n / 2));
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie"), std::to_string(n / 2));
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie where opis <> id div 2"), "0");
  EXPECT_EQ(sql().rows("select id from import_status"), std::vector<std::string>{std::to_string(first + n - 1)});
  EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text().substr(0, 2000);
}

TEST_F(MySqlSide, KilledConnectionsMidReplayLoseAndDoubleNothing) {
  const int n = 1000;
  sql().exec("insert into Stacje values(1, 's', 0)");
  writeCountedChanges(station, n);
  const unsigned long before = gMySqlReconnects;
  // The test's own two connections also belong to this process, so their ids are noted here and
  // spared by the killer.
  const std::string own = std::to_string(mysql_thread_id(sql().get()));
  const std::string admin = std::to_string(mysql_thread_id(mirror.admin().get()));
  std::atomic<bool> stop{false};
  std::atomic<int> kills{0};
  // Kills the worker's connection, whatever it is doing, a few dozen times.
  std::thread killer([&] {
    // The thread has a connection of its own, since one MySQL connection must not be used by two
    // threads at once. It names no database, so the filter below never picks it.
    Client killerClient(server);
    while (!stop && kills < 30) {
      for (const std::string& row : killerClient.rows("show processlist")) {
        // Splits the joined row at its bars. Field 0 is the connection id and field 3 its
        // database; the piece after the last bar is dropped, as it is not needed.
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1)
          f.push_back(row.substr(start, bar - start));
        if (f.size() < 4 || f[3] != mirror.name() || f[0] == own || f[0] == admin) continue;
        // Sent raw because the connection may have ended since the list was read; exec would fail
        // the test over that. Successful kills are the ones counted.
        if (mysql_query(killerClient.get(), ("KILL " + f[0]).c_str()) == 0) ++kills;
      }
      // The pause gives the worker time to reconnect and get some changes through between kills.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  tickUntilDrained(worker, n, 120);
  stop = true;
  // Joined before the ASSERT below: leaving the test with a running thread object would end the
  // whole program.
  killer.join();
  ASSERT_EQ(worker.position.ID, n) << log.text().substr(0, 4000);
  // Makes sure the replay was really disturbed and did not finish before the killer got going.
  EXPECT_GT(kills.load(), 3);
  EXPECT_GT(gMySqlReconnects, before);
  // 500 updates among 1000 changes: a lost one leaves the counter lower, a doubled one higher.
  EXPECT_EQ(sql().one("select licznik from Stacje where id=1"), std::to_string(n / 2));
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie"), std::to_string(n / 2));
  EXPECT_EQ(sql().rows("select id from import_status"), std::vector<std::string>{std::to_string(n)});
}

// Cuts the worker off its session just before chosen statements go out, in a
// way the server does not notice: the old session stays open with its
// transaction, and the test ends it late, from another thread, once the
// worker has begun a second statement on its new session (by then a replay
// that judged the outcome without waiting for it has judged it). At a COMMIT
// that follows the counter's UPDATE the late end is that COMMIT (sent after
// all, arriving late); at a COMMIT after an insert it is a ROLLBACK;
// elsewhere the session just closes late.
class LateOutcomes {
 public:
  // active_ is set before the hook is installed, because the hook uses it without a check. Just
  // one object of this class can be in use at a time.
  LateOutcomes() : ender_([this] { endAll(); }) {
    active_ = this;
    gMySqlBeforeSend = &LateOutcomes::hook;
  }
  ~LateOutcomes() {
    // Removed first, so no new cut can arrive. The thread then works off the cuts still waiting
    // before it ends, and after the join no held session is left.
    gMySqlBeforeSend = nullptr;
    active_ = nullptr;
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_all();
    ender_.join();
  }
  // Counted in before() on the sending thread. failedEnds is counted on the ender thread and
  // therefore is atomic.
  int lateCommits = 0, lateRollbacks = 0, lateCloses = 0;
  std::atomic<int> failedEnds{0};

 private:
  // Owns fd until endAll closes it. releaseAt is compared with sent_, the running number of
  // statements.
  struct Cut {
    int fd;
    const char* end;  // COMMIT, ROLLBACK or null (close)
    int releaseAt;    // statements begun
  };

  static void hook(MYSQL* c, const char* sql) { active_->before(c, sql); }

  void before(MYSQL* c, const char* sql) {
    {
      std::lock_guard<std::mutex> l(m_);
      // Counts each statement, cut or not, since a waiting cut is released by the statements that
      // follow it.
      ++sent_;
    }
    cv_.notify_all();
    std::string s = sql;
    // A COMMIT does not say what it commits, so the last counted change is remembered to choose
    // how the session will end.
    if (s.rfind("UPDATE Stacje", 0) == 0 || s.rfind("INSERT INTO Zdarzenie", 0) == 0) lastChange_ = s;
    const char* end = nullptr;
    if (s == "COMMIT") {
      const bool update = lastChange_.rfind("UPDATE", 0) == 0;
      // Cuts the third, sixth, ninth and so on of each kind. Separate counters make sure both
      // updates and inserts are hit, whatever their order.
      if (++(update ? updateCommits_ : insertCommits_) % 3) return;
      end = update ? "COMMIT" : "ROLLBACK";
      ++(update ? lateCommits : lateRollbacks);
    } else {
      // Of the other statements the eleventh, the twenty-second and so on are cut.
      if (++others_ % 11) return;
      ++lateCloses;
    }
    // The session's socket stays with the test; the connection gets a dead one.
    int kept = dup(mysql_get_socket(c));
    int pair[2];
    ASSERT_GE(kept, 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // With the far end closed, the near end fails as soon as it is used.
    close(pair[1]);
    // Puts the dead socket under the same descriptor number, so the client library keeps its
    // number and finds the connection lost. The server notices nothing, because kept still holds
    // the real socket open.
    ASSERT_GE(dup2(pair[0], mysql_get_socket(c)), 0);
    close(pair[0]);
    std::lock_guard<std::mutex> l(m_);
    // sent_ already includes the statement now going out. If that is number 10, the cut is
    // released when number 12 begins.
    cuts_.push_back({kept, end, sent_ + 2});
  }

  void endAll() {
    for (;;) {
      Cut cut;
      {
        std::unique_lock<std::mutex> l(m_);
        // Leaves with done_ set and no cuts only when the list is empty; cuts still in it are
        // worked off first.
        cv_.wait(l, [&] { return done_ || !cuts_.empty(); });
        if (cuts_.empty()) return;
        cut = cuts_.front();
        // A worker that waits for its old session to end may send nothing more, so the cut is
        // released after five seconds in any case.
        cv_.wait_for(l, std::chrono::seconds(5), [&] { return done_ || sent_ >= cut.releaseAt; });
        cuts_.erase(cuts_.begin());
      }
      // Runs without the lock, so a slow answer from the server does not hold up the worker in
      // before(). Closing a session without COMMIT makes the server roll back its open
      // transaction.
      if (cut.end && !sendQuery(cut.fd, cut.end)) ++failedEnds;
      close(cut.fd);
    }
  }

  // One text query in the client protocol on a raw session socket; true when
  // the server answered OK.
  static bool sendQuery(int fd, const std::string& sql) {
    // The header is the length in three bytes, lowest first, and a sequence number of 0. The
    // length counts the command byte: COMMIT gives 7, so the packet starts 7, 0, 0, 0, 3. This
    // needs a session without encryption or compression.
    std::string packet(4, '\0');
    const size_t n = sql.size() + 1;
    packet[0] = static_cast<char>(n & 0xff);
    packet[1] = static_cast<char>((n >> 8) & 0xff);
    packet[2] = static_cast<char>((n >> 16) & 0xff);
    packet += '\x03';  // query
    packet += sql;
    if (write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) return false;
    unsigned char head[5];
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until the four header bytes and
    // the first byte of the answer are in. The rest stays unread, as the socket is closed next.
    while (got < sizeof head) {
      ssize_t r = read(fd, head + got, sizeof head - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return head[4] == 0;  // an OK packet
  }

  static inline LateOutcomes* active_ = nullptr;
  std::string lastChange_;
  int updateCommits_ = 0, insertCommits_ = 0, others_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Cut> cuts_;
  int sent_ = 0;
  bool done_ = false;
  // Declared last, so the mutex, condition and list exist before the thread starts to use them.
  std::thread ender_;
};

TEST_F(MySqlSide, SessionsThatEndLateAfterALostConnectionLoseAndDoubleNothing) {
  const int n = 60;
  sql().exec("insert into Stacje values(1, 's', 0)");
  writeCountedChanges(station, n);
  {
    // The inner block ends the object before the totals are checked. Its destructor waits for the
    // held sessions, so no late COMMIT can still change the counter afterwards.
    LateOutcomes late;
    tickUntilDrained(worker, n, 60);
    // At least three of each kind, or the run would not have tested that outcome.
    EXPECT_GE(late.lateCommits, 3);
    EXPECT_GE(late.lateRollbacks, 3);
    EXPECT_GE(late.lateCloses, 3);
    // Each late COMMIT or ROLLBACK must have been answered with OK, which shows the old session
    // was still alive when it was sent.
    EXPECT_EQ(late.failedEnds.load(), 0);
  }
  ASSERT_EQ(worker.position.ID, n) << log.text().substr(0, 4000);
  EXPECT_EQ(sql().one("select licznik from Stacje where id=1"), std::to_string(n / 2));
  EXPECT_EQ(sql().one("select count(*) from Zdarzenie"), std::to_string(n / 2));
  EXPECT_EQ(sql().rows("select id from import_status"), std::vector<std::string>{std::to_string(n)});
}

// A server of its own, since it is restarted under the other tests' feet.
struct PrivateServer {
  std::string dir = kovatest::tempDir() + "/svc";
  bool started = false;
  PrivateServer() {
    auto r = kovatest::runCommand({kovatest::sourcePath("scripts/test-services"), "start", dir});
    // The constructor cannot use ASSERT, so started lets the test stop itself when the server did
    // not come up.
    started = r.exitCode == 0;
    EXPECT_TRUE(started) << r.out << r.err;
  }
  ~PrivateServer() { kovatest::runCommand({kovatest::sourcePath("scripts/test-services"), "stop", dir}); }
  // Reads the file in the instance's folder, because the process environment describes the shared
  // server. Call it after a successful start.
  Server server() { return Server::fromEnvFile(dir + "/env"); }
  bool restart() {
    return kovatest::runCommand({kovatest::sourcePath("scripts/test-services"), "restart", dir}).exitCode == 0;
  }
};

// Creates its objects by hand in the fixture's order, since they must use the private server
// instead of the one from the environment.
TEST(MySqlRestart, ServerRestartMidReplayLosesAndDoublesNothing) {
  (void)Server::fromEnv();  // the shared server's set-up is required all the same
  PrivateServer svc;
  ASSERT_TRUE(svc.started);
  Server server = svc.server();
  Log log;
  MirrorDb mirror(server);
  // A server whose default mode has no backslash escapes: ours are restored.
  mirror.admin().exec("set global sql_mode='NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES'");
  std::string stationPath = kovatest::tempDir() + "/KOVA.db";
  Station station(stationPath);
  // Connects after the global mode was changed, because a session takes its mode from the global
  // one when it begins.
  Worker worker(server, mirror.name(), stationPath);
  station.insert("Abonent", {{"abonent_id", Value::text("1")}, {"nazwa", Value::text("back\\slash 'q'")}});
  ASSERT_EQ(worker.tick(), 1);
  EXPECT_EQ(mirror.client().one("select nazwa from Abonent"), "back\\slash 'q'");

  const int n = 3000;
  mirror.client().exec("insert into Stacje values(1, 's', 0)");
  writeCountedChanges(station, n);
  // The Abonent insert above took id 1, so the 3000 counted changes have ids 2 to 3001.
  const int last = n + 1;
  const unsigned long before = gMySqlReconnects;
  // Restarts the server once the replay is under way.
  std::thread restarter([&] {
    {
      Client watch(server, mirror.name());
      for (int i = 0; i < 2000 && std::stoi("0" + watch.one("select ifnull(max(id), 0) from import_status")) < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The watching connection was closed with its block, so the restart does not cut it.
    EXPECT_TRUE(svc.restart());
  });
  tickUntilDrained(worker, last, 120);
  restarter.join();
  // Does nothing if the replay is already complete; otherwise it gives the worker more time on the
  // restarted server.
  tickUntilDrained(worker, last, 60);
  ASSERT_EQ(worker.position.ID, last) << log.text().substr(0, 4000);
  EXPECT_GT(gMySqlReconnects, before);
  // A new connection, because the restart ended those held by mirror.
  Client check(server, mirror.name());
  // 1500 of the 3000 changes were updates.
  EXPECT_EQ(check.one("select licznik from Stacje where id=1"), std::to_string(n / 2));
  EXPECT_EQ(check.one("select count(*) from Zdarzenie"), std::to_string(n / 2));
  EXPECT_EQ(check.rows("select id from import_status"), std::vector<std::string>{std::to_string(last)});
}

}  // namespace
