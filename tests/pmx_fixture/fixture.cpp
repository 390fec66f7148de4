#include "fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "sync/log.h"
#include "test_util.h"

namespace pmxtest {

namespace {

// The closing nullptr ends the loop in Station's constructor. AUTOINCREMENT keeps QueryLog ids
// growing and never reuses one, so an id can serve as a position in the log. The column desc
// stands bare here, while MySQL reserves that word and needs backquotes.
const char* const kStationSchema[] = {
    "CREATE TABLE QueryLog(id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT, name TEXT, query TEXT, "
    "command TEXT, status INTEGER, time INTEGER)",
    "CREATE TABLE BindData(id INTEGER PRIMARY KEY, data BLOB)",
    "CREATE TABLE DumpStop(nr INTEGER PRIMARY KEY, fromID INTEGER, fromDate INTEGER)",
    "CREATE TABLE DumpInfo(dbVersion INTEGER, dbSerial TEXT, dumpID INTEGER, dumpTime INTEGER)",
    "CREATE TABLE Abonent(abonent_id INTEGER PRIMARY KEY, nazwa TEXT, adres TEXT)",
    "CREATE TABLE Stacje(id INTEGER PRIMARY KEY, nazwa TEXT, licznik INTEGER)",
    "CREATE TABLE tableTime(id INTEGER PRIMARY KEY, od INTEGER, do_ INTEGER)",
    "CREATE TABLE tableTimeEx(id INTEGER PRIMARY KEY, od INTEGER, do_ INTEGER)",
    "CREATE TABLE tableZone(ident INTEGER, SS INTEGER, desc TEXT, stateZone INTEGER, "
    "stateZoneDef INTEGER, state INTEGER, rt INTEGER, PRIMARY KEY(ident, SS))",
    "CREATE TABLE Zdarzenie(id INTEGER PRIMARY KEY, abonent_id INTEGER, opis TEXT, czas INTEGER)",
    "CREATE TABLE Reakcje(id INTEGER PRIMARY KEY, zdarzenie_id INTEGER, opis TEXT)",
    "CREATE TABLE VideoPicture(id INTEGER PRIMARY KEY, zdarzenie_id INTEGER, jpg BLOB)",
    nullptr};

// An empty variable counts as missing, just like an unset one.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    ADD_FAILURE() << name << " is not set: start the server with scripts/test-services start "
                  << "and source build-services/env (scripts/test does both)";
    // ADD_FAILURE records the failure and carries on, so the throw is what stops the set-up.
    throw std::runtime_error("no test server");
  }
  return v;
}

// Escaping comes before the outer quotes, so a quote inside the value cannot end the literal:
// O'Brien becomes 'O\'Brien'. MySQL reads that form correctly as long as the session lacks
// NO_BACKSLASH_ESCAPES.
std::string sqlQuote(const std::string& s) { return "'" + mysqlEscape(s) + "'"; }

}  // namespace

const char* const kMirrorSchema[] = {
    "CREATE TABLE import_status(nr INT AUTO_INCREMENT PRIMARY KEY, time BIGINT, id BIGINT)",
    "CREATE TABLE Abonent(abonent_id INT PRIMARY KEY, nazwa TEXT, adres TEXT)",
    "CREATE TABLE Stacje(id INT PRIMARY KEY, nazwa TEXT, licznik INT)",
    "CREATE TABLE tableTime(id INT PRIMARY KEY, od INT, do_ INT)",
    "CREATE TABLE tableTimeEx(id INT PRIMARY KEY, od INT, do_ INT)",
    "CREATE TABLE tableZone(ident INT, SS INT, `desc` TEXT, stateZone INT, stateZoneDef INT, "
    "state INT, rt INT, PRIMARY KEY(ident, SS))",
    "CREATE TABLE Zdarzenie(id INT AUTO_INCREMENT PRIMARY KEY, abonent_id INT, opis TEXT, czas INT)",
    "CREATE TABLE Reakcje(id INT AUTO_INCREMENT PRIMARY KEY, zdarzenie_id INT, opis TEXT)",
    "CREATE TABLE VideoPicture(id INT AUTO_INCREMENT PRIMARY KEY, zdarzenie_id INT, jpg MEDIUMBLOB)",
    nullptr};

Server Server::fromEnv() {
  Server s;
  s.host = env("KOVA_TEST_MYSQL_HOST");
  s.port = static_cast<unsigned>(std::stoul(env("KOVA_TEST_MYSQL_PORT")));
  s.user = env("KOVA_TEST_MYSQL_USER");
  s.password = env("KOVA_TEST_MYSQL_PASSWORD");
  const char* sock = std::getenv("KOVA_TEST_MYSQL_SOCKET");
  // The socket is optional; the null check matters because a std::string must not be built from a
  // null pointer.
  s.socket = sock ? sock : "";
  return s;
}

// Takes lines of the form export NAME=value and ignores the rest. For "export A=b" the '=' is at
// 8, so the name is the one character from 7 and the value is "b"; further '=' signs stay in the
// value, and quotes are not removed. A missing name reads as an empty string, except that a
// missing port makes stoul throw.
Server Server::fromEnvFile(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> v;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
    v[line.substr(7, eq - 7)] = line.substr(eq + 1);
  }
  Server s;
  s.host = v["KOVA_TEST_MYSQL_HOST"];
  s.port = static_cast<unsigned>(std::stoul(v["KOVA_TEST_MYSQL_PORT"]));
  s.user = v["KOVA_TEST_MYSQL_USER"];
  s.password = v["KOVA_TEST_MYSQL_PASSWORD"];
  s.socket = v["KOVA_TEST_MYSQL_SOCKET"];
  return s;
}

Client::Client(const Server& s, const std::string& db) {
  mysql_init(&conn_);
  if (!mysql_real_connect(&conn_, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                          db.empty() ? nullptr : db.c_str(), s.port, nullptr, 0)) {
    ADD_FAILURE() << "test client cannot connect: " << mysql_error(&conn_);
    throw std::runtime_error("connect");
  }
  // Makes the server take and return text as UTF-8, so non-ASCII names compare byte for byte with
  // the test's strings.
  mysql_query(&conn_, "set names utf8");
}

Client::~Client() { mysql_close(&conn_); }

void Client::exec(const std::string& sql) {
  if (mysql_real_query(&conn_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(&conn_);
    return;
  }
  // A SELECT's rows must be fetched even though they are dropped here, or the next command on this
  // connection fails as out of sync.
  MYSQL_RES* r = mysql_store_result(&conn_);
  if (r) mysql_free_result(r);
}

// A failed statement and an empty result both return an empty vector, but the failure also fails
// the test. A '|' inside a value is not escaped, so it looks like a column border.
std::vector<std::string> Client::rows(const std::string& sql) {
  std::vector<std::string> out;
  if (mysql_real_query(&conn_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(&conn_);
    return out;
  }
  MYSQL_RES* r = mysql_store_result(&conn_);
  if (!r) return out;
  unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    // The lengths belong to the row just fetched and must be asked for again each time. They keep
    // zero bytes inside a value from cutting it short.
    unsigned long* len = mysql_fetch_lengths(r);
    std::string line;
    for (unsigned i = 0; i < n; ++i) {
      if (i) line += '|';
      line += row[i] ? std::string(row[i], len[i]) : "<NULL>";
    }
    out.push_back(line);
  }
  mysql_free_result(r);
  return out;
}

std::string Client::one(const std::string& sql) {
  auto r = rows(sql);
  if (r.empty()) return "<none>";
  return r[0].substr(0, r[0].find('|'));
}

// The name joins process id and a counter, so the second database of process 4711 is kt_4711_1.
// The drop before the create clears what an earlier process with the same id may have left.
MirrorDb::MirrorDb(const Server& s, bool withSchema) : server_(s) {
  static std::atomic<int> counter{0};
  name_ = "kt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  admin_ = new Client(s);
  admin_->exec("DROP DATABASE IF EXISTS " + name_);
  admin_->exec("CREATE DATABASE " + name_);
  // Opened after the create, since connecting to a database that does not exist is refused.
  client_ = new Client(s, name_);
  if (withSchema)
    for (int i = 0; kMirrorSchema[i]; ++i) client_->exec(kMirrorSchema[i]);
}

// Uses raw calls and ignores their errors: Client would fail the test and throw, which a
// destructor must not do.
MirrorDb::~MirrorDb() {
  delete client_;
  delete admin_;
  // A connection of its own: the test may have killed or restarted the others.
  MYSQL c;
  mysql_init(&c);
  if (mysql_real_connect(&c, server_.host.c_str(), server_.user.c_str(), server_.password.c_str(), nullptr,
                         server_.port, nullptr, 0)) {
    std::string drop = "DROP DATABASE IF EXISTS " + name_;
    mysql_real_query(&c, drop.data(), drop.size());
  }
  mysql_close(&c);
}

params_t makeParams(const Server& server, const std::string& db, const std::string& station,
                    const std::string& mutexName) {
  params_t p;
  // Fields not set below stay zero; a test that needs p.key writes it afterwards. Each snprintf
  // cuts a long value to its field and still ends it with a NUL.
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.sqlite_plik, sizeof p.sqlite_plik, "%s", station.c_str());
  std::snprintf(p.host, sizeof p.host, "%s", server.host.c_str());
  std::snprintf(p.user, sizeof p.user, "%s", server.user.c_str());
  std::snprintf(p.pass, sizeof p.pass, "%s", server.password.c_str());
  std::snprintf(p.dbname, sizeof p.dbname, "%s", db.c_str());
  p.dbport = server.port;
  std::snprintf(p.mutex_name, sizeof p.mutex_name, "%s", mutexName.c_str());
  p.flag = 1;
  return p;
}

// Works byte by byte over the whole string, zero bytes included. UTF-8 letters pass unchanged,
// because the bytes of a multi-byte character are 0x80 or higher and match no case.
std::string mysqlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\x1a': out += "\\Z"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      default: out += c;
    }
  }
  return out;
}

// Seven is odd, so each full run of 256 bytes holds every value once. The i / 256 term shifts each
// run by one: byte 0 is 0 and byte 256 is 1, so swapped blocks show up. Below 256 bytes some
// values are missing.
std::string allBytes(size_t size) {
  std::string b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return b;
}

Station::Station(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "station open: " << sqlite3_errmsg(db_);
    throw std::runtime_error("station");
  }
  // The library under test has its own connection to the same file; wait up to five seconds for
  // its lock instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  bool empty = true;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db_, "select count(*) from sqlite_master", -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW) empty = sqlite3_column_int(st, 0) == 0;
  sqlite3_finalize(st);
  // An existing file with tables keeps its contents; the schema goes into an empty one.
  if (empty)
    for (int i = 0; kStationSchema[i]; ++i) exec(kStationSchema[i]);
}

Station::~Station() { sqlite3_close(db_); }

void Station::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (err ? err : "");
  }
  sqlite3_free(err);
}

void Station::record(const std::string& table, const std::string& command, const std::string& stationSql,
                     const std::vector<Value>& binds, const std::string& mirrorSql,
                     const std::string* picture) {
  // Takes the write lock at once, so other connections see the change together with its log row.
  // SQLite does not nest BEGIN, so a test with its own transaction must call logRaw instead.
  exec("BEGIN IMMEDIATE");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, stationSql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << stationSql << ": " << sqlite3_errmsg(db_);
    exec("ROLLBACK");
    return;
  }
  for (size_t i = 0; i < binds.size(); ++i) {
    const Value& v = binds[i];
    int at = static_cast<int>(i) + 1;
    if (v.kind == Value::Null) sqlite3_bind_null(st, at);
    else if (v.kind == Value::Blob) sqlite3_bind_blob(st, at, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    else sqlite3_bind_text(st, at, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_step(st) != SQLITE_DONE) ADD_FAILURE() << stationSql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  // The counter moves on after use: the first change is logged at 1000, the next at 1001.
  logRaw(table, command, mirrorSql, nextTime++, picture ? std::optional<std::string>(*picture) : std::nullopt);
  exec("COMMIT");
}

void Station::logRaw(const std::string& table, const std::string& command, const std::string& sql,
                     int64_t time, const std::optional<std::string>& picture) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db_, "insert into QueryLog(user, name, query, command, status, time) values('test', ?, ?, ?, 0, ?)",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, sql.data(), static_cast<int>(sql.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, command.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 4, time);
  if (sqlite3_step(st) != SQLITE_DONE) ADD_FAILURE() << "QueryLog: " << sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (picture) {
    // Must be read straight after the QueryLog insert: it is that row's id, and it ties the
    // picture to its statement. Another insert on this connection would replace it.
    sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    sqlite3_prepare_v2(db_, "insert into BindData(id, data) values(?, ?)", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_blob(st, 2, picture->data(), static_cast<int>(picture->size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) ADD_FAILURE() << "BindData: " << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
  }
}

// Builds column list, placeholders and literals side by side. Columns abonent_id "1" and adres
// NULL give VALUES(?,?) for the station and VALUES('1',NULL) for the log. A row can carry one
// blob, since a second would take over the picture pointer.
void Station::insert(const std::string& table, const Row& row) {
  std::string cols, marks, values;
  std::vector<Value> binds;
  const std::string* picture = nullptr;
  for (const auto& [name, v] : row) {
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
      values += ",";
    }
    cols += name;
    marks += "?";
    binds.push_back(v);
    if (v.kind == Value::Null) values += "NULL";
    else if (v.kind == Value::Blob) {
      values += "?";  // the picture travels in BindData
      picture = &v.bytes;
    } else values += sqlQuote(v.bytes);
  }
  record(table, "INSERT", "INSERT INTO " + table + "(" + cols + ") VALUES(" + marks + ")", binds,
         "INSERT INTO " + table + "(" + cols + ") VALUES(" + values + ")", picture);
}

// The key is bound last, behind the new values, to match the final placeholder. No picture is
// passed on, so a blob here would be logged as an escaped literal.
void Station::update(const std::string& table, const Row& set, const std::string& keyColumn,
                     const std::string& key) {
  std::string s1, s2;
  std::vector<Value> binds;
  for (const auto& [name, v] : set) {
    if (!s1.empty()) {
      s1 += ",";
      s2 += ",";
    }
    s1 += name + "=?";
    s2 += name + "=" + (v.kind == Value::Null ? std::string("NULL") : sqlQuote(v.bytes));
    binds.push_back(v);
  }
  binds.push_back(Value::text(key));
  record(table, "UPDATE", "UPDATE " + table + " SET " + s1 + " WHERE " + keyColumn + "=?", binds,
         "UPDATE " + table + " SET " + s2 + " WHERE " + keyColumn + "=" + sqlQuote(key), nullptr);
}

// The key is bound as text; on an INTEGER column SQLite converts it for the comparison, so "1"
// finds 1.
void Station::remove(const std::string& table, const std::string& keyColumn, const std::string& key) {
  record(table, "DELETE", "DELETE FROM " + table + " WHERE " + keyColumn + "=?", {Value::text(key)},
         "DELETE FROM " + table + " WHERE " + keyColumn + "=" + sqlQuote(key), nullptr);
}

// The log and loglevel are global to the process, so two of these objects must not overlap.
Log::Log() : path(kovatest::tempDir() + "/pmx.log") {
  pmx::openLog(path.c_str());
  loglevel = 0;
}

Log::~Log() { pmx::closeLog(); }

std::string Log::text() { return kovatest::readFile(path); }

// Reads the file afresh on each call. The search resumes one byte after a hit, so overlapping
// matches count too.
int Log::count(const std::string& needle) {
  std::string t = text();
  int n = 0;
  for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace pmxtest
