#include "sync/common.h"
#include "sync/ftr.h"

#include <sqlite3.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sync/guisql.h"
#include "sync/log.h"

const char gCleanableTables[6][16] = {"Abonent", "Stacje", "tableTime", "tableTimeEx", "tableZone", ""};
const char gHoldTables[4][16] = {"Zdarzenie", "Reakcje", "VideoPicture", ""};

namespace {

using pmx::format;

// Rows per read of the station: each read is one hold of the station mutex,
// and its rows are imported before the next read, so neither the queue nor
// the station application waits on a whole table.
constexpr int kChunkRows = 10000;

void discardResults(MYSQL* c) {
  do {
    if (MYSQL_RES* r = mysql_store_result(c)) mysql_free_result(r);
  } while (mysql_next_result(c) == 0);
}

// A statement of the synchronisation itself, inside its transaction: never
// retried on a new session, where it would run on its own.
bool run(MYSQL* c, const std::string& sql) {
  if (mysql_real_query(c, sql.data(), sql.size()) != 0) return false;
  discardResults(c);
  return true;
}

// One queued INSERT inside the copy's transaction, never retried on a new
// session. A picture goes as the one bound parameter; every other row is sent
// as it is (its names are quoted already, and a picture row without a picture
// is a row like any other).
bool runImport(MYSQL* c, SQL_element* e) {
  if (!e->bind_data || e->bind_length < 1) {
    if (run(c, e->sql_query)) return true;
    eprintf("Error 22: Nieokreslony blad MySql (%d): %s\n%s\n", 1, mysql_error(c), e->sql_query);
    return false;
  }
  MYSQL_STMT* st = mysql_stmt_init(c);
  if (!st) {
    eprintf("Error 555: Brak pamieci dla struktury stmt\n");
    return false;
  }
  bool ok = false;
  if (mysql_stmt_prepare(st, e->sql_query, std::strlen(e->sql_query)) != 0) {
    eprintf("Error 556: Nie mo\xBFna wykonac zapytania: %s", e->sql_query);
    eprintf("\n %s\n", mysql_stmt_error(st));
  } else {
    MYSQL_BIND bind;
    std::memset(&bind, 0, sizeof bind);
    bind.buffer_type = MYSQL_TYPE_BLOB;
    bind.buffer = e->bind_data;
    bind.buffer_length = static_cast<unsigned long>(e->bind_length);
    if (mysql_stmt_bind_param(st, &bind)) {
      eprintf("Error 557: Nie mo\xBFna zbindowac bloba\n");
    } else if (mysql_stmt_execute(st) != 0) {
      eprintf("Error 22: Nieokreslony blad MySql (%d): %s\n%s\n", 1, mysql_stmt_error(st), e->sql_query);
    } else {
      ok = true;
    }
  }
  mysql_stmt_close(st);
  return ok;
}

void drain(SyncStruct* queue) {
  while (SQL_element* e = ssPopDown(queue)) ssDestroy(e);
}

bool isAbonent(const char* table) { return std::strncmp(table, "Abonent", 7) == 0; }

// Row reader of the chunked copy: the first column is the row's key for the
// next chunk; the rest is the table's row.
struct ChunkParam {
  CallParam_t call;
  long long lastKey;
  int rows;
};

int chunkCallback(void* context, int count, char** values, char** names, int32_t* sizes) {
  auto* p = static_cast<ChunkParam*>(context);
  if (count < 2) return 0;
  p->lastKey = values[0] ? std::strtoll(values[0], nullptr, 10) : 0;
  ++p->rows;
  return TU_callback(&p->call, count - 1, values + 1, names + 1, sizes + 1);
}

bool tableHasRowid(sqlite3* station, const char* table) {
  std::string sql = format("select rowid from %s limit 0", table);
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(station, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
  sqlite3_finalize(st);
  return ok;
}

int getKovaTable(sqlite3* station, const char* table, SyncStruct* queue, int64_t limit) {
  if (!table || !queue) return 0;
  std::string sql;
  if (isAbonent(table)) sql = format("select * from %s where abonent_id > 0", table);
  else if (limit < 0) sql = format("select * from %s", table);
  else sql = format("select * from %s where id <= %lld", table, static_cast<long long>(limit));
  dprintf("GetKovaTable: %s\n", sql.c_str());
  CallParam_t param{queue, table};
  return KovaDoQuery(station, sql.c_str(), TU_callback, &param);
}

// Copies the station rows of `table` (limit >= 0: id <= limit) into the
// mirror in key-ordered chunks. False when a row was not read or not stored.
bool copyTable(sqlite3* station, MYSQL* mysql, const char* table, int64_t limit) {
  SyncStruct queue{};
  if (!tableHasRowid(station, table)) {
    // No key to walk by: one read, as the table is.
    if (!getKovaTable(station, table, &queue, limit)) {
      drain(&queue);
      return false;
    }
    return FTR_ImportMySqlTable(mysql, table, &queue) == 1;
  }
  std::string filter;
  if (isAbonent(table)) filter = " and abonent_id > 0";
  else if (limit >= 0) filter = format(" and id <= %lld", static_cast<long long>(limit));
  ChunkParam p{{&queue, table}, 0, 0};
  bool first = true;
  for (;;) {
    // The first chunk has no lower bound: a rowid may be any 64-bit value.
    std::string from = first ? std::string("1") : format("rowid > %lld", p.lastKey);
    std::string sql = format("select rowid, * from %s where %s%s order by rowid limit %d", table, from.c_str(),
                             filter.c_str(), kChunkRows);
    first = false;
    dprintf("GetKovaTable: %s\n", sql.c_str());
    p.rows = 0;
    if (!KovaDoQuery(station, sql.c_str(), chunkCallback, &p)) {
      drain(&queue);
      return false;
    }
    if (queue.count != p.rows) {  // a row was not converted
      drain(&queue);
      return false;
    }
    if (p.rows == 0) return true;
    if (!FTR_ImportMySqlTable(mysql, table, &queue)) return false;
    if (p.rows < kChunkRows) return true;
  }
}

}  // namespace

int FTR_CleanTables(MYSQL* mysql, const char (*list)[16]) {
  if (!mysql || !list) return 0;
  for (int i = 0; list[i][0]; ++i) {
    std::string name(list[i], strnlen(list[i], 16));
    dprintf("Czyszczenie tabeli: %s...", name.c_str());
    if (!MySqlDoQuery(mysql, format("delete from %s", name.c_str()).c_str(), nullptr, 0) ||
        !run(mysql, format("ALTER TABLE %s AUTO_INCREMENT = 0", name.c_str()))) {
      eprintf("FAIL\nError 100: Nie udalo sie wykonac zapytania: %s\n", mysql_error(mysql));
      return 0;
    }
    dprintf("OK\n");
  }
  return 1;
}

int FTR_GetKovaTable(sqlite3* station, const char* table, SyncStruct* queue, int32_t limit) {
  return getKovaTable(station, table, queue, limit);
}

int FTR_ImportMySqlTable(MYSQL* mysql, const char* table, SyncStruct* queue) {
  if (!mysql || !queue) return 0;
  dprintf("Start importu tabeli %s: \n", table ? table : "");
  unsigned long reconnects = gMySqlReconnects;
  int result = 1, statements = 0;
  while (SQL_element* e = ssPopDown(queue)) {
    ++statements;
    if (result || reconnects == gMySqlReconnects) {
      if (!runImport(mysql, e)) result = 0;
    }
    ssDestroy(e);
    // A new session has lost the transaction: what follows would run on its own.
    if (reconnects != gMySqlReconnects) {
      result = 0;
      drain(queue);
    }
  }
  dprintf("%d\n", statements);
  return result;
}

int SynchronizeFTR(sqlite3* station, MYSQL* mysql, StartPosition* dump) {
  if (!dump) return 0;
  return pmx::synchronize(station, mysql, pmx::Position{dump->Time, dump->ID});
}

int pmx::synchronize(sqlite3* station, MYSQL* mysql, const Position& dump) {
  if (!station || !mysql) return 0;
  const unsigned long reconnects = gMySqlReconnects;
  // Resets of AUTO_INCREMENT end a MySQL transaction, so they wait for the
  // commit; after the copy they only move each counter to the end of its table.
  std::vector<std::string> counters;

  auto fail = [&]() {
    if (reconnects == gMySqlReconnects) {
      mysql_rollback(mysql);
      run(mysql, "set FOREIGN_KEY_CHECKS=1");
    }
    mysql_autocommit(mysql, 1);
    return 0;
  };
  auto sessionKept = [&]() { return reconnects == gMySqlReconnects; };

  if (mysql_autocommit(mysql, 0) != 0 || !run(mysql, "set FOREIGN_KEY_CHECKS=0")) {
    eprintf("Error 102: Nie udalo sie wykonac zapytania: %s\n", mysql_error(mysql));
    return fail();
  }
  for (int i = 0; gCleanableTables[i][0]; ++i) {
    const char* name = gCleanableTables[i];
    dprintf("Czyszczenie tabeli: %s...", name);
    if (!run(mysql, format("delete from %s", name))) {
      eprintf("FAIL\nError 100: Nie udalo sie wykonac zapytania: %s\n", mysql_error(mysql));
      eprintf("Nie udalo sie wyczyscic tablic.\n");
      return fail();
    }
    counters.push_back(format("ALTER TABLE %s AUTO_INCREMENT = 0", name));
    dprintf("OK\n");
  }
  dprintf("Start importu wyczyszczonych tablic\n");
  for (int i = 0; gCleanableTables[i][0]; ++i) {
    if (!copyTable(station, mysql, gCleanableTables[i], -1) || !sessionKept()) {
      eprintf("Nie udalo sie pobrac tabeli: %s.\n", gCleanableTables[i]);
      return fail();
    }
  }
  dprintf("Pomyslnie wykonano import tabel.\n");
  dprintf("Synchronizacja niekasowalnych tabel\n");
  for (int i = 0; gHoldTables[i][0]; ++i) {
    const char* name = gHoldTables[i];
    int64_t mLast = pmx::mysqlLastId(mysql, name);
    int64_t sFirst = pmx::firstId(station, name);
    dprintf("mLastID: %lld, sFirstID: %lld\n", static_cast<long long>(mLast), static_cast<long long>(sFirst));
    if (!sessionKept()) return fail();
    // Rows from the station's first id on are the station's: the row at
    // that very id too.
    if (sFirst > 0 && sFirst <= mLast) {
      // Run here, not retried on a new session: there it would delete on its own.
      std::string remove = format("delete from %s where id >= %lld ", name, static_cast<long long>(sFirst));
      dprintf("%s\n", remove.c_str());
      if (run(mysql, remove)) dprintf("Warning: Usunieto nakladajace sie rekordy z tabeli %s\n", name);
      else eprintf("Error 126: Nie udalo sie wykonac zapytania: %s\n", mysql_error(mysql));
      counters.push_back(format("ALTER TABLE %s AUTO_INCREMENT = %lld", name, static_cast<long long>(sFirst)));
    }
    int64_t sLast = pmx::lastId(station, name);
    if (sLast > 0 && (!copyTable(station, mysql, name, sLast) || !sessionKept())) {
      eprintf("Nie udalo sie pobrac tabeli: %s.\n", name);
      return fail();
    }
  }
  if (!run(mysql, "set FOREIGN_KEY_CHECKS=1")) {
    eprintf("Error 103: Nie udalo sie wykonac zapytania: %s\n", mysql_error(mysql));
    return fail();
  }
  KovaDoQuery(station, "delete from DumpStop", nullptr, nullptr);
  run(mysql, "delete from import_status");
  // The position belongs to this transaction: stored on its session only, so
  // a copy that is rolled back never leaves a position behind.
  const bool stored = run(mysql, format("insert into import_status(time,id) values(%lld,%lld)",
                                        static_cast<long long>(dump.time), static_cast<long long>(dump.id)));
  // A value the columns cannot hold is refused or changed with a warning.
  if ((stored && mysql_warning_count(mysql) > 0) || (!stored && pmx::doesNotFit(mysql_errno(mysql))))
    eprintf("Error 403: Pozycja %lld, %lld nie miesci sie w import_status.\n", static_cast<long long>(dump.id),
            static_cast<long long>(dump.time));
  if (!stored || mysql_warning_count(mysql) > 0 || !sessionKept()) {
    eprintf("Error 104: Nie udalo sie zapisac czasu poczatkowego do mysql.\n");
    return fail();
  }
  if (pmx::setStart(station, dump) != pmx::Stored::Done) {
    eprintf("Error 105: Nie udalo sie zapisac czasu poczatkowego do kovasql.\n");
    return fail();
  }
  if (!sessionKept() || mysql_commit(mysql) != 0) {
    eprintf("Error 102: Nie udalo sie wykonac zapytania: %s\n", mysql_error(mysql));
    return fail();
  }
  mysql_autocommit(mysql, 1);
  for (const std::string& sql : counters) {
    dprintf("%s\n", sql.c_str());
    if (!run(mysql, sql)) eprintf("FAIL\nError 100: Nie udalo sie wykonac zapytania: %s\n", mysql_error(mysql));
  }
  return 1;
}

int CheckNames(char* mNames, char* sNames, int count) {
  if (!mNames || !sNames) return 0;
  // The same names, in any order (exact bytes over a slot).
  for (int i = 0; i < count && i < 32; ++i) {
    const char* s = sNames + 32 * i;
    bool found = false;
    for (int j = 0; j < count && j < 32 && !found; ++j) found = std::memcmp(s, mNames + 32 * j, 32) == 0;
    if (!found) return 0;
  }
  return 1;
}

int UpdateTable(char* mNames, int mCount, char* sNames, int sCount) {
  if (!mNames || !sNames) return 0;
  for (int i = 0; i < sCount && i < 32; ++i) {
    char* s = sNames + 32 * i;
    if (!s[0]) continue;
    for (int j = 0; j < mCount && j < 32; ++j) {
      char* m = mNames + 32 * j;
      if (m[0] && std::memcmp(s, m, 32) == 0) {
        s[0] = 0;
        m[0] = 0;
        break;
      }
    }
  }
  dprintf("Kolumny do dodania: ");
  for (int i = 0; i < sCount && i < 32; ++i) {
    const char* s = sNames + 32 * i;
    if (s[0]) dprintf("%s,", std::string(s, strnlen(s, 32)).c_str());
  }
  return 0;
}

int FTR_RestructuryzeHoldTables(MYSQL* mysql, sqlite3* station) {
  dprintf("Restrukturyzacja tabel typu Hold ( NIEZAIMPLEMENTOWANE )\n");
  for (int i = 0; gHoldTables[i][0]; ++i) {
    dprintf("%s...", gHoldTables[i]);
    char* mNames = nullptr;
    char* sNames = nullptr;
    int mCount = 0, sCount = 0;
    if (!MySqlGetColumns(mysql, gHoldTables[i], &mNames, &mCount) ||
        !KovaGetColumns(station, gHoldTables[i], &sNames, &sCount)) {
      std::free(mNames);
      std::free(sNames);
      dprintf("FAIL\n");
      return 0;
    }
    if (mCount != sCount || !CheckNames(mNames, sNames, sCount)) {
      dprintf("\nColcount: Kova(%d), Gui(%d)\n", sCount, mCount);
      UpdateTable(mNames, mCount, sNames, sCount);
    }
    std::free(mNames);
    std::free(sNames);
    dprintf("OK\n");
  }
  return 1;
}

int FTR_ClearHolded(MYSQL* mysql) {
  if (!FTR_CleanTables(mysql, gHoldTables)) {
    eprintf("Nie udalo sie wyczyscic tablic zdarze\xF1.\n");
    return 0;
  }
  return 1;
}
