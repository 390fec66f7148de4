// TEST FIXTURES for the mirror tests: a small station schema with its change
// log, its MySQL twin, a station-side writer that records changes the way the
// station application does, and a MySQL database of its own per test.
#pragma once

#include <mysql.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/params.h"

namespace pmxtest {

// The server of scripts/test-services, from KOVA_TEST_MYSQL_*; the test
// fails (never skips) when they are missing.
struct Server {
  std::string host, user, password, socket;
  unsigned port = 0;
  static Server fromEnv();
  static Server fromEnvFile(const std::string& path);  // a private instance's env file
};

// A plain client connection for the test's own checks and set-up.
class Client {
 public:
  Client(const Server& s, const std::string& db = "");
  ~Client();
  MYSQL* get() { return &conn_; }
  void exec(const std::string& sql);  // fails the test on error
  // The rows of `sql`, NULL as "<NULL>", columns joined with '|'.
  std::vector<std::string> rows(const std::string& sql);
  std::string one(const std::string& sql);  // first column of the first row
 private:
  MYSQL conn_;
};

// A fresh MySQL database, unique to this process, dropped at the end.
class MirrorDb {
 public:
  explicit MirrorDb(const Server& s, bool withSchema = true);
  ~MirrorDb();
  const std::string& name() const { return name_; }
  Client& admin() { return *admin_; }
  Client& client() { return *client_; }
 private:
  Server server_;
  std::string name_;
  Client* admin_ = nullptr;
  Client* client_ = nullptr;
};

// The MySQL twin of the mirrored tables plus import_status.
extern const char* const kMirrorSchema[];

// A filled parameter block for `server`, database `db` and the station file.
params_t makeParams(const Server& server, const std::string& db, const std::string& station,
                    const std::string& mutexName = "");

// A value for the writer: text, SQL NULL, or a blob.
struct Value {
  enum Kind { Text, Null, Blob } kind = Text;
  std::string bytes;
  static Value text(std::string t) { return {Text, std::move(t)}; }
  static Value null() { return {Null, {}}; }
  static Value blob(std::string b) { return {Blob, std::move(b)}; }
};
using Row = std::vector<std::pair<std::string, Value>>;

// The station database with its change log. Every change runs on the station
// table and is logged (MySQL form of the statement, picture in BindData) in
// one transaction, as the station application does.
class Station {
 public:
  explicit Station(const std::string& path);
  ~Station();
  sqlite3* db() { return db_; }
  void exec(const std::string& sql);

  void insert(const std::string& table, const Row& row);
  void update(const std::string& table, const Row& set, const std::string& keyColumn, const std::string& key);
  void remove(const std::string& table, const std::string& keyColumn, const std::string& key);
  // A change-log row written directly (statement as given, optional picture).
  void logRaw(const std::string& table, const std::string& command, const std::string& sql,
              int64_t time, const std::optional<std::string>& picture = std::nullopt);

  int64_t nextTime = 1000;  // the change log's time of the next change
 private:
  void record(const std::string& table, const std::string& command, const std::string& stationSql,
              const std::vector<Value>& binds, const std::string& mirrorSql, const std::string* picture);
  sqlite3* db_ = nullptr;
};

// MySQL string literal body, written independently of the library.
std::string mysqlEscape(const std::string& s);

// Every byte value, repeated to `size` bytes.
std::string allBytes(size_t size);

// The library log, opened on a file of the test's folder for the test's
// lifetime, at the quietest level.
struct Log {
  std::string path;
  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  std::string text();
  int count(const std::string& needle);  // occurrences of `needle` in the log
};

}  // namespace pmxtest
