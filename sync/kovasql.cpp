#include "sync/common.h"
#include "sync/kovasql.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sleep.h"
#include "sync/log.h"
#include "sync/pmx_storage.h"

HANDLE* gMutex = nullptr;

namespace {

using pmx::decimal;
using pmx::decimal64;
using pmx::Position;

// Rows read per hold of the station mutex: the station application waits at
// most one batch for its own writes.
constexpr int kFeedBatch = 500;

// Read-write, created when missing, through our storage variant with the key.
int openStation(const char* path, sqlite3** db, const char* key) { return pmx::storage::open(path, db, key); }

// Without a handle (no worker set one up) statements run unlocked.
void lockStation() {
  if (!gMutex || !*gMutex) return;
  for (;;) {
    int r = Lock(gMutex);
    // An abandoned mutex is still granted to the waiter, so both results mean it is held and must
    // be released. Any result other than these or a failure tries again at once.
    if (r == kLockOwned || r == kLockAbandoned) return;
    if (r == kLockFailed) kova::sleepMilliseconds(100);  // do not spin on a broken handle
  }
}

// Makes the same handle test as lockStation, so the two stay paired only while gMutex is not
// changed between them.
void unlockStation() {
  if (gMutex && *gMutex) Unlock(gMutex);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The text comes from SQLite's allocator and must go back through sqlite3_free. It is null when
  // memory runs out, which becomes an empty string.
  char* text = sqlite3_vmprintf(fmt, args);
  va_end(args);
  std::string out = text ? text : "";
  sqlite3_free(text);
  return out;
}

// Runs `sql` through sqlite3_exec under the mutex; the engine's message goes
// into the log with `errorFormat`. True when it ran.
bool execLocked(sqlite3* db, const std::string& sql, int (*callback)(void*, int, char**, char**),
                void* context, const char* errorFormat) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), callback, context, &error);
  if (rc != SQLITE_OK) {
    // `errorFormat` must contain exactly one %s. The engine may fail without supplying a message,
    // in which case the text for the result code is printed.
    eprintf(errorFormat, error ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    return false;
  }
  return true;
}

// The dump point row: dumpID, dumpTime.
int dumpPointCallback(void* context, int count, char** values, char**) {
  int64_t* pos = static_cast<int64_t*>(context);
  if (count == 2) {
    pos[DID] = decimal64(values[0]);
    pos[DTIME] = decimal64(values[1]);
  }
  return 0;
}

// The DumpStop row (Dcallback at full width).
int stopCallback(void* context, int count, char** values, char**) {
  int64_t* pos = static_cast<int64_t*>(context);
  if (count == 3) {
    pos[DID] = decimal64(values[1]);
    pos[DTIME] = decimal64(values[2]);
  }
  return 0;
}

// One batch of the change feed: counts the rows and remembers the last id so
// the next batch starts behind it, then hands the row to QL_callback.
struct FeedBatch {
  SyncStruct* queue;
  int rows;
  int64_t lastId;
};

int feedCallback(void* context, int count, char** values, char** names, int32_t* sizes) {
  FeedBatch* batch = static_cast<FeedBatch*>(context);
  batch->rows++;
  if (count >= 1) {
    int64_t id = decimal64(values[0]);
    if (id > batch->lastId) batch->lastId = id;
  }
  return QL_callback(batch->queue, count, values, names, sizes);
}

bool sameDouble(const char* text, double d) {
  double parsed = 0;
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, parsed);
  return r.ec == std::errc() && r.ptr == end && parsed == d && std::signbit(parsed) == std::signbit(d);
}

// A real's text that reads back as the same double: the engine's own (15
// significant digits) when it does, else the shortest that does (at most 17
// digits; the engine's printf is not exact that far).
const char* realText(sqlite3_stmt* stmt, int i, std::string& buffer) {
  const double d = sqlite3_column_double(stmt, i);
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  if (!text || sameDouble(text, d)) return text;
  char digits[40];
  auto r = std::to_chars(digits, digits + sizeof digits, d);
  buffer.assign(digits, r.ptr);
  return buffer.c_str();
}

// Leaves the first `keep` elements of `queue` and destroys the rest.
void truncateQueue(SyncStruct* queue, int keep) {
  // Empties the queue completely, then pushes the survivors back in the order they were popped.
  // With keep = 3 and five elements, three return and two are destroyed.
  std::vector<SQL_element*> kept;
  while (SQL_element* e = ssPopDown(queue)) {
    if (static_cast<int>(kept.size()) < keep) {
      kept.push_back(e);
    } else {
      ssDestroy(e);
    }
  }
  for (SQL_element* e : kept) {
    e->next = nullptr;
    ssPush(queue, e);
  }
}

}  // namespace

int KovaConnect(params_t* params, sqlite3** out) {
  if (!params || !out) return 0;
  // The fixed-size fields may be filled to the last byte without a terminator. The precision stops
  // the read at the field's end, and the extra byte leaves room for the terminator.
  char path[sizeof params->sqlite_plik + 1];
  char key[sizeof params->key + 1];
  snprintf(path, sizeof path, "%.*s", static_cast<int>(sizeof params->sqlite_plik), params->sqlite_plik);
  snprintf(key, sizeof key, "%.*s", static_cast<int>(sizeof params->key), params->key);
  for (int tries = 0; tries < 5; ++tries) {
    sqlite3* db = nullptr;
    if (openStation(path, &db, key) == SQLITE_OK) {
      *out = db;
      dprintf("Nawiazano polaczenie z KovaSql (%d)\n", tries);
      return 1;
    }
    // SQLite can hand out a handle even when opening fails, and it has to be closed before the
    // next try. Closing null does nothing.
    sqlite3_close(db);
    eprintf("Error: Nie mozna odczytac pliku bazy danych.\n");
    kova::sleepMilliseconds(1000);
  }
  *out = nullptr;
  dprintf("Nie mozna nawiazac polaczenia z KovaSql\n");
  return 0;
}

int KovaDisconnect(sqlite3* db) { return sqlite3_close(db); }

int KovaDoQuery(sqlite3* db, const char* sql, RowCallback callback, void* context) {
  if (!db || !sql) {
    eprintf("Error 55: Nie mozna wykonac zapytania do kovasql\n");
    return 0;
  }
  lockStation();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
    eprintf("Error 55: Nie mozna wykonac zapytania do kovasql\n");
    sqlite3_finalize(stmt);
    unlockStation();
    return 0;
  }
  int rc;
  if (callback) {
    int n = sqlite3_column_count(stmt);
    if (n < 1) {
      sqlite3_finalize(stmt);
      unlockStation();
      return 0;
    }
    char** cols = static_cast<char**>(std::malloc(sizeof(char*) * 2 * n));
    if (!cols) {
      eprintf("Error 56: Brak pameci dla azCols\n");
      sqlite3_finalize(stmt);
      unlockStation();
      return 0;
    }
    int32_t* sizes = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
    if (!sizes) {
      eprintf("Error 57: Brak pameci dla azSizes\n");
      std::free(cols);
      sqlite3_finalize(stmt);
      unlockStation();
      return 0;
    }
    char** names = cols;
    char** values = cols + n;
    for (int i = 0; i < n; ++i) names[i] = const_cast<char*>(sqlite3_column_name(stmt, i));
    std::vector<std::string> reals(static_cast<size_t>(n));
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int i = 0; i < n; ++i) {
        if (sqlite3_column_type(stmt, i) == SQLITE_FLOAT) {
          // The engine's text of a real keeps 15 digits: not the stored value.
          const char* text = realText(stmt, i, reals[static_cast<size_t>(i)]);
          values[i] = const_cast<char*>(text);
          sizes[i] = static_cast<int32_t>(std::strlen(text));
          continue;
        }
        // The text first: the byte count must be taken after the conversion.
        values[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(stmt, i)));
        sizes[i] = values[i] ? sqlite3_column_bytes(stmt, i) : 0;
      }
      callback(context, n, values, names, sizes);
    }
    std::free(sizes);
    std::free(cols);
  } else {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) rc = SQLITE_DONE;
  }
  sqlite3_finalize(stmt);
  unlockStation();
  if (rc != SQLITE_DONE) {
    eprintf("Error 55: Nie mozna wykonac zapytania do kovasql\n");
    return 0;
  }
  return 1;
}

int KovaCheckChanges(sqlite3* db, SyncStruct* queue, StartPosition* position) {
  if (!queue || !position) return 0;
  return pmx::readChanges(db, queue, position->ID);
}

int pmx::readChanges(sqlite3* db, SyncStruct* queue, int64_t afterId) {
  if (!queue) return 0;
  const int initial = queue->count;
  FeedBatch batch{queue, 0, afterId};
  bool first = true;
  // Every batch is one statement and so one hold of the mutex; the station
  // application gets its turn between batches.
  for (;;) {
    std::string sql = format(
        "select * from QueryLog left join BindData on (QueryLog.id=BindData.id) where command in "
        "('INSERT','DELETE','UPDATE') and name in ('Zdarzenie','Stacje', 'Abonent', 'tableTime', "
        "'tableTimeEx', 'tableZone', 'Reakcje', 'VideoPicture') and QueryLog.id > %lld "
        "order by QueryLog.id limit %d",
        static_cast<long long>(batch.lastId), kFeedBatch);
    batch.rows = 0;
    if (!KovaDoQuery(db, sql.c_str(), feedCallback, &batch)) {
      if (first) {
        truncateQueue(queue, initial);
        return 0;
      }
      break;  // what was read is a prefix in id order; the rest comes next tick
    }
    first = false;
    if (batch.rows < kFeedBatch) break;
    if (queue->count + kFeedBatch > MAX_MAILBOX_LENGTH) break;
  }
  printf("COUNT: %d\n", queue->count);
  return 1;
}

int QL_callback(void* context, int count, char** values, char** names, int32_t* sizes) {
  SyncStruct* queue = static_cast<SyncStruct*>(context);
  // id (0), name (2), statement (3) and time (6) come first in the joined row.
  int64_t id = count > 6 ? decimal64(values[0]) : 0;
  int64_t time = count > 6 ? decimal64(values[6]) : 0;
  if (id == 0 || time == 0) {
    eprintf("Error 110: Zle id lub time w KovaSql.\n");
    return 0;
  }
  const char* sql = values[3] ? values[3] : "";
  const char* bind = nullptr;
  size_t bindLength = 0;
  const int last = count - 1;
  if (values[2] && std::strcmp(values[2], "VideoPicture") == 0 && sizes[last] > 1000 && values[last]) {
    dprintf("Bind data: %s, %s (%d)\n", names[last] ? names[last] : "", sql, sizes[last]);
    bind = values[last];
    bindLength = static_cast<size_t>(sizes[last]);
  }
  SQL_element* e = pmx::newElement(sql, std::strlen(sql), bind, bindLength, id, time);
  if (!e && bind) {
    // The picture could not be copied: queue the statement without it.
    eprintf("ERROR: Za malo pamieci na bind_data\n");
    e = pmx::newElement(sql, std::strlen(sql), nullptr, 0, id, time);
  }
  if (!e) {
    eprintf("FATAL ERROR: Brak pamieci!\n");
    return 1;
  }
  ssPush(queue, e);
  return 0;
}

// Expects a whole DumpStop row and skips its first column, so it depends on the table's column
// order. A row with another column count leaves the position unchanged.
int Dcallback(void* context, int count, char** values, char**) {
  int32_t* pos = static_cast<int32_t*>(context);
  if (count == 3) {
    pos[DID] = decimal(values[1]);
    pos[DTIME] = decimal(values[2]);
  }
  return 0;
}

int KovaGetStart(sqlite3* db, StartPosition* position) {
  if (!position) return 0;
  Position p;
  if (!pmx::getStart(db, &p)) return 0;
  position->ID = pmx::clamp32(p.id);
  position->Time = pmx::clamp32(p.time);
  return 1;
}

int pmx::getStart(sqlite3* db, Position* position) {
  if (!db || !position) return 0;
  int64_t pos[2] = {0, 0};
  lockStation();
  bool ok = execLocked(db, "select * from DumpStop order by fromID desc limit 1", stopCallback, pos,
                       "Error 10: SQLITE INTERNAL ERROR: %s\n");
  unlockStation();
  if (!ok) return 0;
  dprintf("Odczytano DumpStart: id: %lld, time: %lld\n", static_cast<long long>(pos[DID]),
          static_cast<long long>(pos[DTIME]));
  position->id = pos[DID];
  position->time = pos[DTIME];
  return 1;
}

int KovaSetStart(sqlite3* db, StartPosition* position) {
  if (!position) return 0;
  return pmx::setStart(db, Position{position->Time, position->ID}) == pmx::Stored::Done ? 1 : 0;
}

pmx::Stored pmx::setStart(sqlite3* db, const Position& position) {
  if (!db) return Stored::Failed;
  lockStation();
  execLocked(db, "delete from DumpStop", nullptr, nullptr,
             "Error 12: Nie mozna wykonac zapytania do kovasql: %s\n");
  bool ok = execLocked(db,
                       format("insert into DumpStop(fromID, fromDate) values(%lld,%lld)",
                              static_cast<long long>(position.id), static_cast<long long>(position.time)),
                       nullptr, nullptr, "Error 12: Nie mozna wykonac zapytania do kovasql: %s\n");
  // A column of the station application's own choosing may change what it
  // stores (a real keeps 53 bits): read back as start-up reads it.
  int64_t back[2] = {position.id, position.time};
  if (ok) {
    execLocked(db, "select * from DumpStop order by fromID desc limit 1", stopCallback, back,
               "Error 10: SQLITE INTERNAL ERROR: %s\n");
  }
  unlockStation();
  if (!ok) return Stored::Failed;
  if (back[DID] != position.id || back[DTIME] != position.time) {
    eprintf("Error 404: Pozycja %lld, %lld nie miesci sie w DumpStop.\n", static_cast<long long>(position.id),
            static_cast<long long>(position.time));
    return Stored::DoesNotFit;
  }
  return Stored::Done;
}

int KovaGetDumpTime(sqlite3* db, StartPosition* position) {
  if (!position) return 0;
  Position p;
  if (!pmx::getDumpPoint(db, &p)) return 0;
  position->ID = pmx::clamp32(p.id);
  position->Time = pmx::clamp32(p.time);
  return 1;
}

int pmx::getDumpPoint(sqlite3* db, Position* position) {
  if (!db || !position) return 0;
  int64_t pos[2] = {0, 0};
  lockStation();
  bool ok = execLocked(db, "select dumpID,dumpTime from DumpInfo order by dumpID desc limit 1",
                       dumpPointCallback, pos, "Error 11: SQLITE INTERNAL ERROR: %s\n");
  unlockStation();
  if (!ok) return 0;
  dprintf("Odczytano DumpTime: id: %lld, time: %lld\n", static_cast<long long>(pos[DID]),
          static_cast<long long>(pos[DTIME]));
  position->id = pos[DID];
  position->time = pos[DTIME];
  return 1;
}

// Each row overwrites the last, so the queries using this limit themselves to one row.
int ID_callback(void* context, int count, char** values, char**, int32_t*) {
  if (count >= 1) *static_cast<int32_t*>(context) = decimal(values[0]);
  return 0;
}

int Version_callback(void* context, int count, char** values, char**, int32_t*) {
  if (count >= 1) *static_cast<int*>(context) = decimal(values[0]);
  return 0;
}

namespace {
int id64Callback(void* context, int count, char** values, char**, int32_t*) {
  if (count >= 1) *static_cast<int64_t*>(context) = decimal64(values[0]);
  return 0;
}
}  // namespace

int64_t pmx::firstId(sqlite3* db, const char* table) {
  if (!table) return 0;
  int64_t id = 0;
  // In id order: the first stored row need not carry the lowest id.
  if (!KovaDoQuery(db, format("select id from %s order by id limit 1", table).c_str(), id64Callback, &id))
    return 0;
  return id;
}

int64_t pmx::lastId(sqlite3* db, const char* table) {
  if (!table) return 0;
  int64_t id = 0;
  if (!KovaDoQuery(db, format("select id from %s order by id desc limit 1", table).c_str(), id64Callback, &id))
    return 0;
  return id;
}

int32_t KovaGetFirstDumpID(sqlite3* db, const char* table) { return pmx::clamp32(pmx::firstId(db, table)); }

int32_t KovaGetLastDumpID(sqlite3* db, const char* table) { return pmx::clamp32(pmx::lastId(db, table)); }

int SERIAL_callback(void* context, int count, char** values, char**, int32_t*) {
  if (count < 1) return 0;
  char* buffer = static_cast<char*>(context);
  const char* value = values[0] ? values[0] : "";
  // At most 128 characters plus the terminator are written, which is where the 129-byte minimum
  // for the buffer comes from.
  size_t n = strnlen(value, 128);
  std::memcpy(buffer, value, n);
  buffer[n] = '\0';
  return 0;
}

int KovaGetSerial(sqlite3* db, char* buffer) {
  if (!buffer) return 0;
  return KovaDoQuery(db, "select dbSerial from DumpInfo", SERIAL_callback, buffer);
}

int KovaGetDBVersion(sqlite3* db, int* version) {
  if (!version) return 0;
  // With no row in DumpInfo this returns 1 and leaves *version untouched, so the caller should set
  // it beforehand.
  return KovaDoQuery(db, "select dbVersion from DumpInfo", Version_callback, version);
}

int Cols_callback(void* context, int count, char** values, char**, int32_t*) {
  param_t* p = static_cast<param_t*>(context);
  if (count < 2 || p->colnum >= 32) return 0;  // the block has 32 slots
  const char* name = values[1] ? values[1] : "";
  // Column n starts at byte 32 * n, so the fourth name begins at 96. Longer names are cut to 32
  // bytes.
  std::memcpy(p->names + 32 * p->colnum, name, strnlen(name, 32));
  p->colnum++;
  return 0;
}

int KovaGetColumns(sqlite3* db, const char* table, char** block, int* count) {
  if (!table || !block || !count) return 0;
  // The block must be zeroed, because Cols_callback copies names without a terminator and shorter
  // ones end at these zeros.
  char* names = static_cast<char*>(std::calloc(32, 32));
  if (!names) return 0;
  param_t p{names, 0};
  if (!KovaDoQuery(db, format("PRAGMA table_info(%s)", table).c_str(), Cols_callback, &p)) {
    std::free(names);
    return 0;
  }
  *block = names;
  *count = p.colnum;
  return 1;
}
