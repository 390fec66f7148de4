#include "sync/guisql.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sleep.h"
#include "sync/common.h"
#include "sync/log.h"

unsigned long gMySqlReconnects = 0;
void (*gMySqlBeforeSend)(MYSQL*, const char*) = nullptr;

namespace {

using pmx::format;
using pmx::decimal;
using pmx::decimal64;
using pmx::Position;

// The block of the last MySqlConnect with one; reconnects read it again.
params_t* prm = nullptr;
// The connection objects that MySqlConnect initialised and nobody closed
// yet, so that a later connect or a disconnect can release them (a caller's
// object cannot tell by itself whether it holds anything).
std::vector<MYSQL*> gLive;

bool forget(MYSQL* c) {
  for (size_t i = 0; i < gLive.size(); ++i) {
    if (gLive[i] == c) {
      gLive.erase(gLive.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

// Escaping of the values we write relies on backslash escapes, so the
// session must never run with NO_BACKSLASH_ESCAPES.
const char kSqlMode[] =
    "set session sql_mode=trim(both ',' from replace(concat(',',@@session.sql_mode,','),"
    "',NO_BACKSLASH_ESCAPES,',','))";

const char kZoneColumns[] = "(ident,SS,desc,stateZone,stateZoneDef,state,rt)";
const char kOldAbonentInsert[] = "INSERT INTO Abonent VALUES (NULL, ";

enum class Result {
  Done,       // ran (or was skipped on purpose)
  Failed,     // rejected by the server or given up
  TooWide,    // a position that import_status's columns do not hold
  Transient,  // a server condition that passes (only inside a transaction)
  Lost,       // the connection was lost and restored: the session is new
  Down,       // the connection was lost and could not be restored
};

bool connectionLost(unsigned err) {
  // gone away, lost, lost during a handshake, killed, shutdown in progress
  return err == 2006 || err == 2013 || err == 2055 || err == 1927 || err == 1053;
}

// The other lost-connection codes are first logged as the unknown errors
// they once were, then handled as a lost connection.
bool lostAsUnknown(unsigned err) { return connectionLost(err) && err != 2006 && err != 2013; }

bool transient(unsigned err) {
  // lock wait time-out, deadlock, table full, disk full, read-only, too many connections
  return err == 1205 || err == 1213 || err == 1114 || err == 1021 || err == 1290 || err == 1040;
}

std::string bounded(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void discardResults(MYSQL* c) {
  do {
    MYSQL_RES* r = mysql_store_result(c);
    if (r) mysql_free_result(r);
  } while (mysql_next_result(c) == 0);
}

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The first "desc=" that stands as a column name: outside quoted text and not
// the tail of a longer name (those are data or other columns).
size_t findDescAssignment(const std::string& s) {
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == '\\' && quote != '`') {
        ++i;
      } else if (c == quote) {
        if (i + 1 < s.size() && s[i + 1] == quote) {
          ++i;
        } else {
          quote = 0;
        }
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (s.compare(i, 5, "desc=") == 0 && (i == 0 || !nameChar(s[i - 1]))) {
      return i;
    }
  }
  return std::string::npos;
}

void connectionError(MYSQL_STMT* st, MYSQL* c, unsigned* err, std::string* text) {
  *err = st ? mysql_stmt_errno(st) : mysql_errno(c);
  *text = st ? mysql_stmt_error(st) : mysql_error(c);
  if (*err == 0) {
    *err = mysql_errno(c);
    *text = mysql_error(c);
  }
}

enum class Mode {
  Alone,        // retried, also on the new session after a lost connection
  Transaction,  // a lost connection or a transient error ends at once
  Commit,       // sent once: after a failed COMMIT the transaction is gone
};

void beforeSend(MYSQL* c, const std::string& sql) {
  if (gMySqlBeforeSend) gMySqlBeforeSend(c, sql.c_str());
}

// The statement runner behind MySqlDoQuery. Inside a transaction a lost
// connection is not retried on the new session, where the statement would run
// on its own, and transient server errors end at once; the caller decides.
Result runStatement(MYSQL* c, const char* text, const char* data, int32_t length, Mode mode = Mode::Alone) {
  const bool inTransaction = mode != Mode::Alone;
  if (!c || !text) {
    dprintf("Warning: NULL pointer exception\n");
    return Result::Failed;
  }
  std::string sql = text;
  bool columnListQuoted = false;
  const int attempts = mode == Mode::Commit ? 1 : 5;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) dprintf("Warning: Ponowne wyslanie zapytania. %d\n", attempt);
    size_t at = findDescAssignment(sql);
    if (at != std::string::npos) {
      dprintf("Znaleziono slowo kluczowe: desc\n");
      sql.replace(at, 5, "`desc`=");
    }
    if (!columnListQuoted) {
      size_t list = sql.find(kZoneColumns);
      if (list != std::string::npos) {
        dprintf("Znaleziono slowo kluczowe: desc\n");
        sql.replace(list + 10, 4, "`desc`");  // the desc after "(ident,SS,"
        columnListQuoted = true;
      }
    }

    int rc = 0;
    unsigned err = 0;
    std::string errText;
    if (!data || length < 1) {
      if (sql.find("VideoPicture") != std::string::npos && sql.find("describe") == std::string::npos &&
          sql.find("select") == std::string::npos && sql.find("delete") == std::string::npos) {
        dprintf("Warning: Niesp\xF3jne indeksy tabel QueryLog i BindData.\n%s\n", sql.c_str());
        return Result::Done;
      }
      beforeSend(c, sql);
      rc = mysql_real_query(c, sql.data(), sql.size());
      if (rc == 0) return Result::Done;
      connectionError(nullptr, c, &err, &errText);
    } else {
      dprintf("bind_data i bind_length > 0\n");
      MYSQL_STMT* st = mysql_stmt_init(c);
      if (!st) {
        eprintf("Error 555: Brak pamieci dla struktury stmt\n");
        return Result::Failed;
      }
      beforeSend(c, sql);
      if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) {
        connectionError(st, c, &err, &errText);
        mysql_stmt_close(st);
        if (!connectionLost(err)) {
          eprintf("Error 556: Nie mo\xBFna wykonac zapytania: %s", sql.c_str());
          eprintf("\n %s\n", errText.c_str());
          return Result::Failed;
        }
        rc = 1;  // a lost connection is handled below, as for any statement
      } else {
        MYSQL_BIND bind;
        std::memset(&bind, 0, sizeof bind);
        bind.buffer_type = MYSQL_TYPE_BLOB;
        bind.buffer = const_cast<char*>(data);
        bind.buffer_length = static_cast<unsigned long>(length);
        if (mysql_stmt_bind_param(st, &bind)) {
          eprintf("Error 557: Nie mo\xBFna zbindowac bloba\n");
          eprintf("%s\n", mysql_stmt_error(st));
          eprintf("%s\n", mysql_error(c));
          mysql_stmt_close(st);
          return Result::Failed;
        }
        dprintf("Blob Query. %d %s\n", length, sql.c_str());
        rc = mysql_stmt_execute(st);
        if (rc == 0) {
          mysql_stmt_close(st);
          return Result::Done;
        }
        connectionError(st, c, &err, &errText);
        mysql_stmt_close(st);
      }
    }

    if (err == 2014) {
      eprintf("Error 23: Zle zapytanie: %s\n", errText.c_str());
      discardResults(c);
      continue;
    }
    if (lostAsUnknown(err))
      eprintf("Error 22: Nieokreslony blad MySql (%d): %s\n%s\n", rc, errText.c_str(), sql.c_str());
    if (connectionLost(err)) {
      dprintf("Error 27: Zerwane polaczenie z MySql. Proba ponownego polaczenia.\n");
      if (!MySqlReconnect(c)) {
        eprintf("Error 24: Ponowne polaczenie z baza MySql nie powiodlo sie.\n");
        return Result::Down;
      }
      if (inTransaction) return Result::Lost;
      continue;
    }
    eprintf("Error 22: Nieokreslony blad MySql (%d): %s\n%s\n", rc, errText.c_str(), sql.c_str());
    if (inTransaction && transient(err)) return Result::Transient;
  }
  return Result::Failed;
}

// A reader's query and its result with `fields` columns; the caller frees it.
bool readResult(MYSQL* c, const std::string& query, unsigned fields, MYSQL_RES** result) {
  if (!MySqlDoQuery(c, query.c_str(), nullptr, 0)) {
    eprintf("Error 26: Nie udalo sie wykonac zapytania: %s\n", c ? mysql_error(c) : "");
    return false;
  }
  if (!MySqlDoStore(c, result)) {
    eprintf("Error 32: Nie udalo sie pobrac wynikow zapytania\n");
    return false;
  }
  if (fields && mysql_num_fields(*result) != fields) {
    eprintf("Error 33: Zly format tabeli\n");
    mysql_free_result(*result);
    *result = nullptr;
    return false;
  }
  return true;
}

int write(MYSQL* c, const std::string& statement) {
  if (MySqlDoQuery(c, statement.c_str(), nullptr, 0)) return 1;
  eprintf("Error 126: Nie udalo sie wykonac zapytania: %s\n", c ? mysql_error(c) : "");
  return 0;
}

Result storePosition(MYSQL* c, const Position& p) {
  Result r = runStatement(c, "delete from import_status", nullptr, 0, Mode::Transaction);
  if (r == Result::Done) {
    const std::string insert = format("insert into import_status(time,id) values(%lld,%lld)",
                                      static_cast<long long>(p.time), static_cast<long long>(p.id));
    // Sent once here to see what the columns make of it: a value they cannot
    // hold is refused (strict session) or cut with a warning. Any other
    // failure gets the usual retries and reconnect.
    beforeSend(c, insert);
    if (mysql_real_query(c, insert.data(), insert.size()) == 0) {
      if (mysql_warning_count(c) > 0) r = Result::TooWide;
    } else if (pmx::doesNotFit(mysql_errno(c))) {
      r = Result::TooWide;
    } else {
      r = runStatement(c, insert.c_str(), nullptr, 0, Mode::Transaction);
    }
  }
  if (r == Result::TooWide)
    eprintf("Error 403: Pozycja %lld, %lld nie miesci sie w import_status.\n", static_cast<long long>(p.id),
            static_cast<long long>(p.time));
  if (r == Result::Failed) eprintf("Error 126: Nie udalo sie wykonac zapytania: %s\n", mysql_error(c));
  return r;
}

// The stored position, read inside the open transaction with its rows locked.
// The transaction of a lost session may still hold them (its COMMIT still on
// the way, or its rollback not done yet); the locked read waits until that
// transaction has ended, so it sees the outcome, never the state before it.
Result lockedPosition(MYSQL* c, Position* p) {
  Result r = runStatement(c, "select * from import_status order by id desc limit 1 for update", nullptr, 0,
                          Mode::Transaction);
  if (r != Result::Done) return r;
  MYSQL_RES* res = mysql_store_result(c);
  if (!res) {
    if (!connectionLost(mysql_errno(c))) {
      eprintf("Error 32: Nie udalo sie pobrac wynikow zapytania\n");
      return Result::Failed;
    }
    if (lostAsUnknown(mysql_errno(c))) eprintf("Error 31: Nieokreslony blad MySql: %s\n", mysql_error(c));
    dprintf("Error 29: Zerwane polaczenie z MySql. Proba ponownego polaczenia.\n");
    if (!MySqlReconnect(c)) {
      eprintf("Error 30: Ponowne polaczenie z baza MySql nie powiodlo sie.\n");
      return Result::Down;
    }
    return Result::Lost;
  }
  r = Result::Done;
  if (mysql_num_fields(res) != 3) {
    eprintf("Error 33: Zly format tabeli\n");
    r = Result::Failed;
  } else if (MYSQL_ROW row = mysql_fetch_row(res)) {
    p->id = decimal64(row[2]);
    p->time = decimal64(row[1]);
  } else {
    *p = Position{};
  }
  mysql_free_result(res);
  return r;
}

void rollback(MYSQL* c) {
  if (mysql_real_query(c, "ROLLBACK", 8) == 0) discardResults(c);
}

enum class Replay {
  Committed,  // replayed (or passed over) with its position stored
  Present,    // in the mirror already: import_status holds it or a later one
  Ended,      // not done: the pass ends
  Stopped,    // not done, and never will be: its position cannot be stored
};

// One queued change and its import_status row in one transaction, so a lost
// connection at any point neither loses nor doubles it. `replay` false stores
// the position only. With `verify`, and in every round after a lost
// connection, the transaction first reads the stored position under lock
// (into *stored): a lost session's transaction may have committed.
Replay replayOne(MYSQL* c, SQL_element* e, bool replay, bool verify, const Position& next, Position* stored,
                 bool* rejected) {
  for (int round = 0; round < 3; ++round) {
    if (round > 0) verify = true;
    Result r = runStatement(c, "START TRANSACTION", nullptr, 0, Mode::Transaction);
    if (r == Result::Lost) continue;
    if (r != Result::Done) return Replay::Ended;
    if (verify) {
      r = lockedPosition(c, stored);
      if (r == Result::Lost) continue;
      if (r != Result::Done) {
        if (r != Result::Down) rollback(c);
        return Replay::Ended;
      }
      if (stored->id >= next.id) {
        rollback(c);
        return Replay::Present;
      }
    }
    *rejected = false;
    if (replay) {
      r = runStatement(c, e->sql_query, e->bind_data, e->bind_length, Mode::Transaction);
      if (r == Result::Lost) continue;
      if (r == Result::Down) return Replay::Ended;
      if (r == Result::Transient) {
        rollback(c);
        return Replay::Ended;
      }
      if (r == Result::Failed) {
        *rejected = true;  // passed over: the feed moves on
      } else {
        discardResults(c);
      }
    }
    r = storePosition(c, next);
    if (r == Result::Lost) continue;
    if (r == Result::TooWide) {
      rollback(c);
      return Replay::Stopped;
    }
    if (r != Result::Done) {
      if (r != Result::Down) {
        eprintf("Error 401: Nie udalo sie zapisac czasu poczatkowego do mysql.\n");
        rollback(c);
      }
      return Replay::Ended;
    }
    r = runStatement(c, "COMMIT", nullptr, 0, Mode::Commit);
    if (r == Result::Done) return Replay::Committed;
    // Its answer lost, the COMMIT may still go through: the next round's
    // locked read waits for the outcome.
    if (r == Result::Lost) continue;
    if (r != Result::Down) rollback(c);
    return Replay::Ended;
  }
  return Replay::Ended;
}

void drain(SyncStruct* queue) {
  while (SQL_element* e = ssPopDown(queue)) ssDestroy(e);
}

}  // namespace

int MySqlConnect(params_t* params, MYSQL* connection) {
  if (!connection) {
    eprintf("Error 50: MySql null pointer\n");
    return 0;
  }
  if (params) {
    prm = params;
  } else if (!prm) {
    eprintf("Error 25: Nie ma parametrow mysql\n");
    return 0;
  }
  const std::string host = bounded(prm->host, sizeof prm->host);
  const std::string user = bounded(prm->user, sizeof prm->user);
  const std::string pass = bounded(prm->pass, sizeof prm->pass);
  const std::string db = bounded(prm->dbname, sizeof prm->dbname);
  for (int tries = 0; tries < 5; ++tries) {
    if (forget(connection)) mysql_close(connection);
    if (!mysql_init(connection)) {
      eprintf("Error 52: Inicjalizacja MySql");
      return 0;
    }
    gLive.push_back(connection);
    unsigned int timeout = 10;
    mysql_options(connection, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // The client's own reconnect would send a statement again on a new
    // session, outside its transaction: reconnects are ours alone.
    my_bool reconnect = 0;
    mysql_options(connection, MYSQL_OPT_RECONNECT, &reconnect);
    if (mysql_real_connect(connection, host.c_str(), user.c_str(), pass.c_str(), db.c_str(), prm->dbport,
                           nullptr, 0)) {
      mysql_query(connection, "set names utf8");
      // Error 21 means a failed connection try; this one is connected.
      if (mysql_query(connection, kSqlMode) != 0)
        eprintf("Error 53: Nie udalo sie ustawic sql_mode sesji MySql: %s\n", mysql_error(connection));
      dprintf("Polaczenie z baza MySql (%d)\n", tries);
      return 1;
    }
    eprintf("Error 21: MySql error: %s\n", mysql_error(connection));
    kova::sleepMilliseconds(1000);
  }
  return 0;
}

int MySqlReconnect(MYSQL* connection) {
  MySqlDisconnect(connection);
  ++gMySqlReconnects;
  return MySqlConnect(nullptr, connection);
}

int MySqlDisconnect(MYSQL* connection) {
  if (connection && forget(connection)) mysql_close(connection);
  return 1;
}

char* MySqlStrReplace(const char* text, const char* search, const char* replacement) {
  if (!text || !search || !replacement || !*text || !*search) return nullptr;
  const char* at = std::strstr(text, search);
  if (!at) return nullptr;
  size_t head = static_cast<size_t>(at - text), searchLength = std::strlen(search);
  size_t replacementLength = std::strlen(replacement), tail = std::strlen(at + searchLength);
  char* out = static_cast<char*>(std::malloc(head + replacementLength + tail + 1));
  if (!out) return nullptr;
  std::memcpy(out, text, head);
  std::memcpy(out + head, replacement, replacementLength);
  std::memcpy(out + head + replacementLength, at + searchLength, tail + 1);
  return out;
}

int MySqlDoQuery(MYSQL* connection, const char* text, const char* data, int32_t length) {
  return runStatement(connection, text, data, length) == Result::Done ? 1 : 0;
}

int MySqlDoStore(MYSQL* connection, MYSQL_RES** result) {
  if (!connection || !result) return 0;
  *result = nullptr;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) dprintf("Warning: Ponowna proba pobrania wynikow zapytania. %d\n", attempt);
    MYSQL_RES* r = mysql_store_result(connection);
    if (r) {
      *result = r;
      return 1;
    }
    unsigned err = mysql_errno(connection);
    if (err == 0) return 0;  // the statement has no result set: nothing to wait for
    if (err == 2014) {
      eprintf("Error 28: Zle zapytanie\n");
      kova::sleepMilliseconds(1000);
    } else if (connectionLost(err)) {
      if (lostAsUnknown(err)) eprintf("Error 31: Nieokreslony blad MySql: %s\n", mysql_error(connection));
      dprintf("Error 29: Zerwane polaczenie z MySql. Proba ponownego polaczenia.\n");
      if (!MySqlReconnect(connection)) {
        eprintf("Error 30: Ponowne polaczenie z baza MySql nie powiodlo sie.\n");
        return 0;
      }
    } else {
      eprintf("Error 31: Nieokreslony blad MySql: %s\n", mysql_error(connection));
      kova::sleepMilliseconds(1000);
    }
  }
  return 0;
}

int MySqlGetStart(MYSQL* connection, StartPosition* position) {
  if (!position) return 0;
  Position p;
  int result = pmx::mysqlGetStart(connection, &p);
  if (result) {
    position->ID = pmx::clamp32(p.id);
    position->Time = pmx::clamp32(p.time);
  }
  return result;
}

bool pmx::doesNotFit(unsigned err) { return err == 1264 || err == 1265 || err == 1366 || err == 1406; }

int pmx::mysqlGetStart(MYSQL* connection, Position* position) {
  if (!position) return 0;
  MYSQL_RES* res = nullptr;
  if (!readResult(connection, "select * from import_status order by id desc limit 1", 3, &res)) return 0;
  MYSQL_ROW row = mysql_fetch_row(res);
  int result = 1;
  if (row) {
    position->id = decimal64(row[2]);
    position->time = decimal64(row[1]);
  } else {
    dprintf("Warning 1: Pierwsze uruchomienie.\n");
    *position = Position{};
    result = FIRST_TIME_RUN;
  }
  mysql_free_result(res);
  return result;
}

int MySqlSetStart(MYSQL* connection, StartPosition* position) {
  if (!position) return 0;
  if (!write(connection, "delete from import_status")) return 0;
  return write(connection, format("insert into import_status(time,id) values(%ld,%ld)",
                                  static_cast<long>(position->Time), static_cast<long>(position->ID)));
}

int MySqlApplyChanges(MYSQL* connection, sqlite3* station, SyncStruct* queue, StartPosition* position) {
  if (!position) {
    drain(queue);
    return 0;
  }
  Position p{position->Time, position->ID};
  pmx::Pass r = pmx::applyChanges(connection, station, queue, &p, false);
  position->ID = pmx::clamp32(p.id);
  position->Time = pmx::clamp32(p.time);
  return r == pmx::Pass::Done ? 1 : 0;
}

pmx::Pass pmx::applyChanges(MYSQL* connection, sqlite3* station, SyncStruct* queue, Position* position,
                            bool ours) {
  if (!connection || !queue || !position) {
    drain(queue);
    return Pass::Failed;
  }
  if (!queue->first) return Pass::Done;

  // The station's copy of the position is written once the pass ends: it is
  // only compared with import_status at start-up, and one station write per
  // change would cost a station commit (and a hold of the mutex) each.
  Pass result = Pass::Done;
  bool advanced = false;
  auto finish = [&](Pass r) {
    drain(queue);  // what was not replayed is read again from the position next tick
    if (advanced) {
      switch (pmx::setStart(station, *position)) {
        case Stored::Done:
          break;
        case Stored::DoesNotFit:
          return Pass::Stopped;
        case Stored::Failed:
          eprintf("Error 402: Nie udalo sie zapisac czasu poczatkowego do kovasql.\n");
          return r == Pass::Stopped ? r : Pass::Failed;
      }
    }
    return r;
  };
  // An earlier pass may have ended with the outcome of a COMMIT unknown: the
  // first change of this one checks import_status first.
  bool verify = true;
  while (SQL_element* e = ssPopDown(queue)) {
    const Position next = ours ? Position{changeOf(e)->time, changeOf(e)->id} : Position{e->time, e->id};
    if (next.id <= position->id) {  // mirrored already
      ssDestroy(e);
      continue;
    }
    const bool oldForm = e->sql_query && std::strncmp(e->sql_query, kOldAbonentInsert, 34) == 0;
    if (oldForm) dprintf("WARNING: Opuszczam stara skladnie dodawania abonenta.\n");
    Position stored;
    bool rejected = false;
    Replay done = replayOne(connection, e, !oldForm && e->sql_query, verify, next, &stored, &rejected);
    ssDestroy(e);
    if (done == Replay::Ended) return finish(Pass::Failed);
    if (done == Replay::Stopped) return finish(Pass::Stopped);
    verify = false;  // from here on this session's own commits tell
    advanced = true;
    if (done == Replay::Present) {
      *position = stored;
    } else {
      if (rejected) result = Pass::Failed;
      *position = next;
    }
    if (oldForm) break;  // this tick's replay ends here; the next one goes on behind it
  }
  return finish(result);
}

int32_t MySqlGetLastID(MYSQL* connection, const char* table) { return pmx::clamp32(pmx::mysqlLastId(connection, table)); }

int64_t pmx::mysqlLastId(MYSQL* connection, const char* table) {
  if (!table) return 0;
  MYSQL_RES* res = nullptr;
  if (!readResult(connection, format("select id from %s order by id desc limit 1", table), 1, &res)) return 0;
  MYSQL_ROW row = mysql_fetch_row(res);
  int64_t id = 0;
  if (row) {
    id = decimal64(row[0]);
  } else {
    dprintf("Warning 1: Tabela %s pusta po stronie mysql.\n", table);
  }
  mysql_free_result(res);
  return id;
}

int MySqlRemoveRange(MYSQL* connection, const char* table, int32_t id) {
  if (!table) return 0;
  std::string q = format("delete from %s where id >= %d ", table, id);
  dprintf("%s\n", q.c_str());
  return write(connection, q);
}

int MySqlGetSerial(MYSQL* connection, char* buffer) {
  if (!buffer) return 0;
  const char query[] = "select dbSerial from DumpInfo";
  dprintf("%s\n", query);
  MYSQL_RES* res = nullptr;
  if (!readResult(connection, query, 1, &res)) return 0;
  MYSQL_ROW row = mysql_fetch_row(res);
  int result = 0;
  if (row && row[0]) {
    size_t n = strnlen(row[0], 128);
    std::memcpy(buffer, row[0], n);
    buffer[n] = '\0';
    result = 1;
  }
  mysql_free_result(res);
  return result;
}

int MySqlGetDBVersion(MYSQL* connection, int* version) {
  if (!version) return 0;
  MYSQL_RES* res = nullptr;
  if (!readResult(connection, "select dbVersion from DumpInfo", 1, &res)) return 0;
  MYSQL_ROW row = mysql_fetch_row(res);
  int result = 0;
  if (row && row[0]) {
    *version = static_cast<int>(decimal(row[0]));
    result = 1;
  }
  mysql_free_result(res);
  return result;
}

int MySqlSetSerial(MYSQL* connection, const char* serial) {
  if (!serial) return 0;
  std::string q = "update DumpInfo set dbSerial='";
  pmx::appendEscaped(q, serial, std::strlen(serial));
  q += "'";
  return write(connection, q);
}

int MySqlSetDBVersion(MYSQL* connection, int version) {
  return write(connection, format("update DumpInfo set dbVersion=%d", version));
}

int MySqlCreateDumpInfo(MYSQL* connection) {
  // An existing table without rows still gets its row.
  write(connection, "create table DumpInfo(dbVersion integer not null, dbSerial text not null)");
  return write(connection, "insert into DumpInfo(dbVersion, dbSerial) values (0,'')");
}

int MySqlGetColumns(MYSQL* connection, const char* table, char** block, int* count) {
  if (!table || !block || !count) return 0;
  MYSQL_RES* res = nullptr;
  if (!readResult(connection, format("describe %s", table), 0, &res)) return 0;
  char* names = static_cast<char*>(std::calloc(32, 32));
  if (!names) {
    mysql_free_result(res);
    return 0;
  }
  int n = 0;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    if (n >= 32) break;  // the block has 32 slots
    if (mysql_num_fields(res) >= 1 && row[0]) std::memcpy(names + 32 * n, row[0], strnlen(row[0], 32));
    ++n;
  }
  mysql_free_result(res);
  *block = names;
  *count = n;
  return 1;
}

int MySqlClearImportStatus(MYSQL* connection) { return write(connection, "delete from import_status"); }
