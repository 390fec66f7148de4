// One station database connection with its own mutex.
//
// A DataBase owns its engine connection (closed by the destructor) and its
// Critical. Statements (getTable, insertSQL, insertBlob, getBlob) hold the
// object's mutex while they use the connection, so several threads may share
// one object; different objects never exclude each other. Boxes are shown
// after the mutex is released, so a box handler may call back in or wait for
// a thread that uses the object; a host may hold the mutex (lock()) and call
// an entry point that works on the object (lock order: platform/call_lock.h).
// The storage key is process-wide: every DataBase open at the same time must
// use the same key.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "Lang/Critical.h"
#include "Util/ByteArray.h"
#include "Util/QelString.h"
#include "platform/export.h"

struct sqlite3;

class KOVA_API DataBase {
 public:
  // The result of a table query. Cell (r, c) is pszResult[r * iColumn + c];
  // row 0 holds the column names, rows 1..iRow the data, a null cell is NULL.
  // pszResult is null for a result without rows. After a failure it is the
  // error table: "@DURARO", "", "SQLITE3_ERROR", message (iRow 1, iColumn 2).
  // Whatever getTable hands back goes to FreeTable exactly once.
  struct ResultStruct {
    char** pszResult;
    int32_t iRow;
    int32_t iColumn;
  };

  // Context of one dump, handed through the engine to dump_callback. Hosts
  // build it themselves: these two fields are all it holds.
  struct callback_data {
    sqlite3* db;
    FILE* out;
  };

  // No connection; the mutex is labelled "mutex baza".
  DataBase();
  // Opens `fileName` with `key` at once. A failed open has shown its box; the
  // object stays usable and its statements then report failure.
  DataBase(QelString fileName, QelString key);
  // Closes the connection (an open transaction is rolled back by the engine).
  ~DataBase();

  DataBase(const DataBase&) = delete;
  DataBase& operator=(const DataBase&) = delete;

  // Opens the connection with the storage key `key` (an empty key selects the
  // built-in one). True when the engine returned 0 and a connection. A failure
  // shows one or two error boxes; a wrong key only shows at the first read.
  bool Open(QelString fileName, QelString key);

  QelString getFileName();
  QelString getKey();

  // Re-entrant for the owning thread. Each entry logs "Baza LOCK %d" and backs
  // off 50 ms per caller already inside or waiting; each unlock logs
  // "Baza UNLOCK %d". Every lock needs one unlock from the same thread.
  void lock();
  void unlock();

  // Runs the SQL shell in-process with an argument vector and returns its
  // result unchanged. The shell opens its own connection; no lock is taken.
  static int shellExe(int argc, char** argv);

  // Runs `sql` (one or more statements) and fills *wyniki on every return.
  // Returns the engine's code: 0 with the rows or the empty result, else the
  // error table, after a log line with the message and, once the lock is
  // released, a warning box.
  int getTable(QelString sql, ResultStruct* wyniki);
  // Releases what getTable handed back (null included). No lock.
  void FreeTable(char** pszResult);
  // Reads the row with the connection's last inserted rowid. An empty `sql`
  // selects "SELECT * FROM <table> WHERE rowid=<id>;". Otherwise `sql` is a
  // pattern holding exactly one of %d %i %ld %lld (and "%%" for a percent
  // sign) that stands for the rowid; any other pattern gives 21 (misuse) with
  // the empty result. The rowid is read before the lock is taken, so call it
  // from the inserting thread while no other thread inserts.
  int getLastInsertRow(QelString table, QelString sql, ResultStruct* wyniki);
  // Runs `SQL` and discards its rows. "" when every statement ran, else
  // "##SQLITE3_ERROR||<message>||$$". Statements before a failing one stay
  // done unless the caller rolls them back. No box.
  QelString insertSQL(QelString SQL);
  // Runs one statement with its single parameter bound to the bytes of
  // *byteBlob (an empty array binds NULL). Returns the engine's code.
  int insertBlob(QelString sql, ByteArray* byteBlob);
  // Copies column 0 of the first row of `sql` into *byteBlob (NULL gives an
  // empty array; no row leaves it unchanged). Returns the engine's code.
  int getBlob(QelString sql, ByteArray* byteBlob);
  // Releases a buffer taken with malloc.
  void freeBlob(unsigned char* zBlob);
  // true: commit an open transaction, then begin one; false: commit the open
  // one, if any. Statement failures are not reported; always returns 1.
  // Driven by one thread at a time.
  int transaction(bool start);
  // "#PUSTO" without data rows, else "##" + cells each followed by "||",
  // rows separated by "##", then "$$".
  static QelString toString(ResultStruct wyniki);
  // False when "SELECT * FROM zdarzenie LIMIT 1;" fails (its box is shown).
  bool testDB();

  // Writes the whole database as SQL text to `fileName` (created or
  // truncated; "BEGIN TRANSACTION;" ... "COMMIT;"). True only when every
  // query, row and write succeeded; a failing query is logged and the dump
  // goes on with what it can still write. No lock: call it while no other
  // thread uses the object.
  bool dump(QelString fileName);
  // The same, with the file given exactly the permission bits `fileMode`
  // (for instance 0600 for a dump only its owner may read).
  bool dump(QelString fileName, int fileMode);
  // Runs one schema query with dump_callback for every row, once more in
  // reverse rowid order when the engine reports corruption.
  int run_schema_dump_query(callback_data* p, const char* zQuery, char** pzErrMsg);
  // Writes one schema row (name, type, sql) and, for a table, its rows.
  // 0 to go on, 1 to stop the schema query.
  static int dump_callback(void* pArg, int nArg, char** azArg, char** azCol);
  // Writes column 0 of every row of `zSelect` followed by ";\n". Returns the
  // engine's code, or 10 (I/O error) when a write failed.
  static int run_table_dump_query(FILE* out, sqlite3* db, const char* zSelect);

 private:
  friend struct DataBaseTestAccess;  // white-box tests read the counters

  void Close();
  bool writeDump(FILE* out);

  Critical critical;
  QelString fileName;
  QelString key;
  sqlite3* db;
  std::atomic<int32_t> countNew;
  std::atomic<int32_t> countLock;
  int32_t countTransaction;
};
