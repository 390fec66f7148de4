/* The C interface of libpmx.so: every function, datum, structure and
   constant it exports with C linkage. C99 and C++.

   The viewer needs only the first part: PmxVersion, then KovaPipe on a thread
   of its own with a filled params_t, and the host hooks of kova/host.h. The
   second part lists the worker's own steps, exported as well; they run on the
   worker's thread only and take the MariaDB Connector/C's MYSQL
   (struct st_mysql), the client library libpmx is built with.

   Link our library before the engine: -lpmx -lsqlite3. Not to be used in one
   process with libinstaller (kova/installer.h). */
#ifndef KOVA_PMX_H
#define KOVA_PMX_H

#include <stdint.h>
#include <stdio.h>

#include "kova/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the viewer's interface ---- */

enum {
  DLL_VERSION = 8, /* PmxVersion() */
  MIN_KOVA_VERSION = 20, /* accepted station database versions, both inclusive */
  MAX_KOVA_VERSION = 23,
  GUI_SQL_VERSION = 2, /* the mirror database's version */
  KOVA_SQL_POLL_TIME = 1000 /* ms between two ticks */
};

/* KovaPipe's results. */
enum {
  kPipeNoLog = -1, /* the log file cannot be created (box shown) */
  kPipeStopped = 0, /* orderly stop after a refused start-up check, or a change
                       whose position import_status or DumpStop cannot hold */
  kPipeNoMutex = 1, /* the named mutex can be neither created nor opened */
  kPipeNoStation = 2, /* the station database cannot be opened in 5 tries */
  kPipeNoPosition = 4, /* the MySQL replay position cannot be read */
  kPipeNoStart = 5, /* a start position cannot be read after the decision */
  kPipeNoDumpPoint = 6, /* the station's dump point cannot be read */
  kPipeSyncFailed = 7, /* full synchronisation failed */
  kPipeBusy = 8 /* another KovaPipe runs in this process: refused, nothing of it touched */
};

/* The parameter block: 4876 bytes, 32-bit little-endian integers,
   zero-terminated 8-bit texts. It belongs to the viewer and must stay valid
   and in place while the worker runs (reconnects read it again). */
typedef struct params_t {
  char sqlite_plik[512]; /* station database path (UTF-8 file name) */
  char key[64];          /* its storage key; empty = unscrambled */
  char host[15];         /* MySQL server host */
  char user[64];         /* MySQL user name */
  char pass[64];         /* MySQL password */
  char dbname[24];       /* MySQL database name */
  /* one byte of padding */
  uint32_t dbport;       /* MySQL port */
  char mutex_name[24];   /* name of the station database mutex */
  int32_t flag;          /* 0 = polling paused; the viewer may change it at any time */
  int32_t logLevel;      /* 0 everything, 1-3 errors and warnings, 4+ start lines only */
  char home[4096];       /* full path of the log file */
} params_t;

#if defined(__cplusplus)
static_assert(sizeof(params_t) == 4876, "params_t layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(params_t) == 4876, "params_t layout");
#endif

/* DLL_VERSION. */
KOVA_EXPORT uint32_t PmxVersion(void);

/* The thread procedure ("KovaPipe@4" on Windows): `param` points to a
   params_t. Returns only with one of the kPipe codes (as a 32-bit value);
   the poll loop has no other way out. Why it stopped is in its log file.
   One worker per process: a call while another runs returns kPipeBusy at
   once, after appending one line to its own log file (nothing when that file
   is the running worker's log), and leaves the running worker alone. */
KOVA_EXPORT uint32_t KovaPipe(void* param);

/* Serials of the station database and of the mirror, zero-terminated. */
KOVA_EXPORT extern char KovaSerial[256];
KOVA_EXPORT extern char MySqlSerial[256];

/* The keyed open, exported as "sqlite3_open" (KovaKeyedOpen): `key` empty
   means unscrambled; it is taken for every later open of the process until
   the next keyed open, and files already open keep theirs. A C host looks it
   up in the library itself (link with -ldl on glibc before 2.34):

     void* lib = dlopen("libpmx.so", RTLD_NOW | RTLD_NOLOAD);
     KovaKeyedOpen keyedOpen;
     *(void**)&keyedOpen = dlsym(lib, "sqlite3_open");

   The other engine entry points here agree with <sqlite3.h>: the opens below
   without a key, and sqlite3_errmsg, sqlite3_exec and sqlite3_errstr with 26
   worded "file is encrypted or is not a database". */
KOVA_EXPORT int sqlite3_open16(const void* name, struct sqlite3** db);
KOVA_EXPORT int sqlite3_open_v2(const char* name, struct sqlite3** db, int flags, const char* vfs);
KOVA_EXPORT const char* sqlite3_errmsg(struct sqlite3* db);
KOVA_EXPORT int sqlite3_exec(struct sqlite3* db, const char* sql,
                             int (*callback)(void*, int, char**, char**), void* arg,
                             char** errmsg);
KOVA_EXPORT const char* sqlite3_errstr(int rc);

/* dst[i] = src[i] XOR the key stream of `key`, starting afresh; len < 1
   writes nothing; src may be dst. */
KOVA_EXPORT void xorcode(const unsigned char* src, int len, unsigned char* dst, const char* key);

/* ---- the worker's steps ----
   Only the worker thread calls these. Unless said otherwise 1 is success and
   0 failure, failures written to the log. */

struct st_mysql;
struct st_mysql_res;

/* A handle of the station database mutex (Initialize), owned by the worker.
   C sees an opaque pointer. */
#ifdef __cplusplus
namespace kova {
class NamedMutex;
}
typedef kova::NamedMutex* HANDLE;
#else
typedef struct KovaNamedMutex* HANDLE;
#endif

/* One row of a station query: `values` holds each column's text (a blob's
   bytes followed by a zero byte; null for SQL NULL), `sizes` each value's
   length in bytes (0 for NULL), both with `columns` entries. The result is
   not used. */
typedef int (*RowCallback)(void* context, int columns, char** values, char** names,
                           int32_t* sizes);

/* One statement waiting to be run on MySQL. The element, `sql_query` and
   `bind_data` are all malloc'd and owned by the element (ssDestroy). */
typedef struct SQL_element SQL_element;
struct SQL_element {
  SQL_element* next;   /* the element behind it in the queue; null for the last */
  char* sql_query;     /* statement text, zero-terminated */
  char* bind_data;     /* bytes for the statement's one BLOB parameter, or null */
  int32_t bind_length; /* bytes in bind_data; 0 when there are none */
  int32_t id;          /* change-log id (0 for rows of full synchronisation) */
  int32_t time;        /* change-log time (0 for rows of full synchronisation) */
  int done;            /* not used */
};

/* FIFO of statements. The owner zeroes it before first use; no lock. */
typedef struct SyncStruct {
  int lock; /* not used */
  int count;
  SQL_element* first; /* oldest */
  SQL_element* last;  /* newest */
} SyncStruct;

/* Context of TU_callback: the queue to fill and the table being converted
   (also the INSERT's target). */
typedef struct CallParam_t {
  SyncStruct* ss;
  const char* table;
} CallParam_t;

/* A position in the change log. {0, 0} lies before every row. */
typedef struct StartPosition {
  int32_t Time; /* the change log's time value */
  int32_t ID;   /* a QueryLog id */
} StartPosition;

/* Context of the column-name reader: a block of 32 slots of 32 bytes. */
typedef struct param_t {
  char* names;
  int colnum;
} param_t;

enum { MAX_MAILBOX_LENGTH = 256000 }; /* most statements one queue holds */
enum { kLockOwned = 0, kLockTimeout = 1, kLockAbandoned = 2, kLockFailed = 3 }; /* Lock */
enum { DID = 0, DTIME = 1 }; /* indices in the int32_t[2] that Dcallback fills */
enum { FIRST_TIME_RUN = 2 }; /* MySqlGetStart: empty import_status */

/* -- log -- */

/* The log file of the running (or last) worker; null writes nothing. */
KOVA_EXPORT extern FILE* output;
/* The level in force: 0 traces everything, 1 to 3 errors and warnings only,
   4 and above only the unconditional lines. */
KOVA_EXPORT extern int loglevel;

/* -- station mutex, row conversion, statement queue -- */

/* Creates, or opens when it exists, the named mutex params->mutex_name.
   0 and the handle in *out, or 1 when there is none (logged). No export
   closes the handle: the worker closes its own; one made by a host lasts
   until the process ends. */
KOVA_EXPORT int Initialize(params_t* params, HANDLE* out);
/* One wait of PMX_MUTEX_WAIT_MS (2100 ms) for the mutex: kLockOwned,
   kLockTimeout (not owned), kLockAbandoned (owned: its previous owner ended
   without releasing it) or kLockFailed. Callers repeat until they own it. */
KOVA_EXPORT int Lock(HANDLE* mutex);
/* Releases one ownership: 0, or 1 when the calling thread did not own it. */
KOVA_EXPORT int Unlock(HANDLE* mutex);
/* 1 when `text` is empty (or null) or holds only '0' characters, else 0. */
KOVA_EXPORT int checkNumeric(const char* text);
/* Turns one station row into "insert into `table`(...) values(...)" and
   pushes it onto the CallParam_t's queue. The first non-empty column whose
   name begins with "jpg" goes as a parameter marker with its bytes as
   bind_data. 0, or 1 when memory ran out (the row is lost, logged). */
KOVA_EXPORT int TU_callback(void* param, int columns, char** values, char** names,
                            int32_t* sizes);
/* Appends `element` (its `next` must be null). A queue of MAX_MAILBOX_LENGTH
   refuses it: logged, the element destroyed, then a 1 s pause. */
KOVA_EXPORT void ssPush(SyncStruct* queue, SQL_element* element);
/* Removes and returns the oldest element, or null when there is none. */
KOVA_EXPORT SQL_element* ssPopDown(SyncStruct* queue);
/* Releases bind_data, sql_query and the element itself; null does nothing. */
KOVA_EXPORT void ssDestroy(SQL_element* element);

/* -- station database side -- */

/* The worker's station mutex handle; every statement here locks it. Set by
   the worker after Initialize. Null (or a null handle): statements run
   without the mutex. */
KOVA_EXPORT extern HANDLE* gMutex;
/* Opens params->sqlite_plik with params->key (5 tries, 1 s apart; a missing
   file is created). Does not take the mutex. */
KOVA_EXPORT int KovaConnect(params_t* params, struct sqlite3** out);
KOVA_EXPORT int KovaDisconnect(struct sqlite3* db);
/* Runs `sql` while the station mutex is held, calling `callback` per row.
   1 only when the statement was prepared and stepped to its end. */
KOVA_EXPORT int KovaDoQuery(struct sqlite3* db, const char* sql, RowCallback callback,
                            void* context);
/* Reads every change-log row after position->ID, in id order and in batches
   (each under its own hold of the mutex), into `queue`. */
KOVA_EXPORT int KovaCheckChanges(struct sqlite3* db, SyncStruct* queue, StartPosition* position);
KOVA_EXPORT int QL_callback(void* queue, int count, char** values, char** names, int32_t* sizes);
KOVA_EXPORT int Dcallback(void* context, int count, char** values, char** names);
KOVA_EXPORT int KovaGetStart(struct sqlite3* db, StartPosition* position);
KOVA_EXPORT int KovaSetStart(struct sqlite3* db, StartPosition* position);
KOVA_EXPORT int KovaGetDumpTime(struct sqlite3* db, StartPosition* position);
/* The first / highest id of `table`; 0 when empty or failed. */
KOVA_EXPORT int32_t KovaGetFirstDumpID(struct sqlite3* db, const char* table);
KOVA_EXPORT int32_t KovaGetLastDumpID(struct sqlite3* db, const char* table);
/* `context` is an int32_t (a 32-bit long) that gets the first column. */
KOVA_EXPORT int ID_callback(void* context, int count, char** values, char** names, int32_t* sizes);
KOVA_EXPORT int Version_callback(void* context, int count, char** values, char** names,
                                 int32_t* sizes);
/* `buffer` holds at least 129 bytes; at most 128 characters are copied. */
KOVA_EXPORT int KovaGetSerial(struct sqlite3* db, char* buffer);
KOVA_EXPORT int SERIAL_callback(void* context, int count, char** values, char** names,
                                int32_t* sizes);
KOVA_EXPORT int KovaGetDBVersion(struct sqlite3* db, int* version);
/* On 1 the caller owns *block (1024 bytes: 32 slots of 32 bytes, a name of
   32 bytes fills its slot without a terminator) and releases it with free().
   Columns beyond the 32nd are not listed. */
KOVA_EXPORT int KovaGetColumns(struct sqlite3* db, const char* table, char** block, int* count);
KOVA_EXPORT int Cols_callback(void* context, int count, char** values, char** names,
                              int32_t* sizes);

/* -- MySQL side -- */

/* Successful or failed reconnections since the library was loaded. Every one
   ends the server session, so a caller inside a transaction that sees this
   change knows its transaction is gone. */
KOVA_EXPORT extern unsigned long gMySqlReconnects;
/* Connects `connection` (initialised again on every try; 5 tries 1 s apart)
   and sets the session up. A non-null `params` is saved for reconnects and
   must stay valid; null uses the saved block. */
KOVA_EXPORT int MySqlConnect(params_t* params, struct st_mysql* connection);
KOVA_EXPORT int MySqlReconnect(struct st_mysql* connection);
KOVA_EXPORT int MySqlDisconnect(struct st_mysql* connection);
/* A new malloc'd text with the first `search` replaced; null when an argument
   is null, `text` is empty or `search` does not occur. The caller frees it. */
KOVA_EXPORT char* MySqlStrReplace(const char* text, const char* search, const char* replacement);
/* Runs `text` (rewritten where MySQL needs it; the caller's text is never
   changed), binding `data` as one BLOB parameter when `length` > 0. Retries,
   and reconnects after a lost connection. 1 done (or skipped), 0 failed. */
KOVA_EXPORT int MySqlDoQuery(struct st_mysql* connection, const char* text, const char* data,
                             int32_t length);
/* Stores the pending result (retried). 1 with a result set in *result, which
   the caller frees with mysql_free_result. */
KOVA_EXPORT int MySqlDoStore(struct st_mysql* connection, struct st_mysql_res** result);
/* 1, FIRST_TIME_RUN (empty import_status, position {0, 0}) or 0. */
KOVA_EXPORT int MySqlGetStart(struct st_mysql* connection, StartPosition* position);
KOVA_EXPORT int MySqlSetStart(struct st_mysql* connection, StartPosition* position);
/* Replays and empties `queue`. Each statement runs with its import_status
   write in one transaction, after which *position advances; the station's
   DumpStop gets the position once, when the pass ends. 1 all replayed; 0 a
   statement was rejected (passed over, its position stored) or the pass
   ended early (lost connection or a transient server error: the rest is read
   again from *position next tick). */
KOVA_EXPORT int MySqlApplyChanges(struct st_mysql* connection, struct sqlite3* station,
                                  SyncStruct* queue, StartPosition* position);
KOVA_EXPORT int32_t MySqlGetLastID(struct st_mysql* connection, const char* table);
KOVA_EXPORT int MySqlRemoveRange(struct st_mysql* connection, const char* table, int32_t id);
/* `buffer` holds at least 129 bytes. */
KOVA_EXPORT int MySqlGetSerial(struct st_mysql* connection, char* buffer);
KOVA_EXPORT int MySqlGetDBVersion(struct st_mysql* connection, int* version);
KOVA_EXPORT int MySqlSetSerial(struct st_mysql* connection, const char* serial);
KOVA_EXPORT int MySqlSetDBVersion(struct st_mysql* connection, int version);
KOVA_EXPORT int MySqlCreateDumpInfo(struct st_mysql* connection);
/* On 1 the caller owns *block (as KovaGetColumns) and frees it with free(). */
KOVA_EXPORT int MySqlGetColumns(struct st_mysql* connection, const char* table, char** block,
                                int* count);
KOVA_EXPORT int MySqlClearImportStatus(struct st_mysql* connection);

/* -- full synchronisation -- */

/* Table lists: 16-byte zero-padded names, ended by an empty slot. */
KOVA_EXPORT extern const char gCleanableTables[6][16];
KOVA_EXPORT extern const char gHoldTables[4][16];
/* Brings the mirror into agreement with the station and stores `dump` as the
   replay position on both sides. All MySQL work is one transaction: on any
   failure (a statement, the commit, a lost connection) nothing of it stays
   and the result is 0. */
KOVA_EXPORT int SynchronizeFTR(struct sqlite3* station, struct st_mysql* mysql, StartPosition* dump);
/* "delete from" and a reset of AUTO_INCREMENT for every table of `list`. */
KOVA_EXPORT int FTR_CleanTables(struct st_mysql* mysql, const char (*list)[16]);
/* Queues an INSERT per station row of `table` (limit >= 0: only id <= limit;
   Abonent: only abonent_id > 0). */
KOVA_EXPORT int FTR_GetKovaTable(struct sqlite3* station, const char* table, SyncStruct* queue,
                                 int32_t limit);
/* Runs and destroys every queued statement; 0 when at least one failed. */
KOVA_EXPORT int FTR_ImportMySqlTable(struct st_mysql* mysql, const char* table, SyncStruct* queue);
/* Compares the columns of every hold table on both sides and reports the
   station columns the mirror lacks. Changes nothing. */
KOVA_EXPORT int FTR_RestructuryzeHoldTables(struct st_mysql* mysql, struct sqlite3* station);
KOVA_EXPORT int CheckNames(char* mNames, char* sNames, int count);
KOVA_EXPORT int UpdateTable(char* mNames, int mCount, char* sNames, int sCount);
/* Empties the hold tables. */
KOVA_EXPORT int FTR_ClearHolded(struct st_mysql* mysql);

#ifdef __cplusplus
}
#endif

#endif
