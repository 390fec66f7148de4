#include "DataBase/DataBase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "IO/QelPrintStream.h"
#include "Util/TextOf.h"
#include "platform/sleep.h"
#include "platform/msgbox.h"
#include "shell/shell.h"
#include "shell/sql_literal.h"
#include "storage/storage.h"

namespace {

// cp1250: "BŁĄD".
const char kCaptionError[] = "B\xA3\xA5" "D";
const char kCaptionClose[] = "B??D";
const char kCaptionQuery[] = "B??d bazy danych";
const char kTextOpenFailed[] = "Plik bazy jest uzywany przez inny program.";
const char kTextNoConnection[] = "Nie mozna otworzyc bazy danych.";
const char kTextCloseFailed[] = "Nieudana pr?ba zamkni?cia bazy";

// The error table's constant cells. FreeTable knows its own tables by the
// address of the first cell, never by its text.
char kDuraro[] = "@DURARO";
char kEmpty[] = "";
char kSqliteError[] = "SQLITE3_ERROR";

const char kTableSchemaQuery[] =
    "SELECT name, type, sql FROM sqlite_master WHERE sql NOT NULL AND type=='table'";
const char kOtherSchemaQuery[] =
    "SELECT name, type, sql FROM sqlite_master WHERE sql NOT NULL AND type!='table' AND "
    "type!='meta'";

// What a statement on an object without any connection reports.
const int kNoConnectionCode = SQLITE_CANTOPEN;

using kova::textOf;

// Logs a text as data: a '%' in it is an ordinary character.
void logText(const char* text) { QelPrintStream::println("%s", text); }

char** newErrorTable(char* message) {
  char** table = new char*[4];
  table[0] = kDuraro;
  table[1] = kEmpty;
  table[2] = kSqliteError;
  table[3] = message;
  return table;
}

// The engine's message, or the text of the code when it left none; owned by
// the caller (sqlite3_free).
char* takeMessage(int rc, char* message) {
  if (message) return message;
  return sqlite3_mprintf("%s", sqlite3_errstr(rc));
}

// Turns a caller's rowid pattern into the query: exactly one of %d %i %ld
// %lld becomes the rowid, "%%" a percent sign. False for anything else.
bool fillRowidPattern(const char* pattern, long long rowid, std::string* out) {
  int conversions = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      out->push_back(*p);
      continue;
    }
    ++p;
    if (*p == '%') {
      out->push_back('%');
      continue;
    }
    if (p[0] == 'l' && p[1] == 'l') {
      p += 2;
    } else if (p[0] == 'l') {
      p += 1;
    }
    if (*p != 'd' && *p != 'i') return false;
    if (++conversions > 1) return false;
    out->append(std::to_string(rowid));
  }
  return conversions == 1;
}

// Creates or truncates `path` with exactly the permission bits `mode`, also
// when the file was there before with wider ones.
FILE* createWithMode(const char* path, int mode) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return nullptr;
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* out = fdopen(fd, "wb");
  if (!out) ::close(fd);
  return out;
}

bool writeAll(FILE* out, const char* text, size_t n) {
  return n == 0 || fwrite(text, 1, n, out) == n;
}

bool writeText(FILE* out, const char* text) { return writeAll(out, text, strlen(text)); }

// Failures of the dump of ours running on this thread (null when a host
// calls the dump routines itself): the count cannot live in callback_data,
// whose layout hosts share.
thread_local int* tDumpFailures = nullptr;

void countDumpFailure() {
  if (tDumpFailures) ++*tDumpFailures;
}

void logDumpFailure(int rc, const char* message, const char* query) {
  QelPrintStream::println("dump: %d %s: %s", rc, message ? message : "", query);
}

// The reals of the row query running on this thread share one statement.
thread_local kova::shell::RealLiterals* tReals = nullptr;

// dump_quote(x): x as an SQL literal that reloads as the same value, where
// the engine's quote() may write an infinity as Inf and -0.0 as 0.0, and
// stops a text at its first zero byte. Ordinary values get quote()'s text.
void dumpQuote(sqlite3_context* context, int, sqlite3_value** argv) {
  sqlite3_value* value = argv[0];
  try {
    thread_local std::string out;
    out.clear();
    switch (sqlite3_value_type(value)) {
      case SQLITE_NULL:
        out = "NULL";
        break;
      case SQLITE_INTEGER:
        out = std::to_string(sqlite3_value_int64(value));
        break;
      case SQLITE_FLOAT: {
        sqlite3* db = sqlite3_context_db_handle(context);
        if (tReals && tReals->db() == db) {
          tReals->append(out, sqlite3_value_double(value));
        } else {
          kova::shell::RealLiterals reals(db);
          reals.append(out, sqlite3_value_double(value));
        }
        break;
      }
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        kova::shell::appendTextLiteral(out, text, static_cast<size_t>(sqlite3_value_bytes(value)));
        break;
      }
      default: {
        const void* bytes = sqlite3_value_blob(value);
        kova::shell::appendBlobLiteral(out, static_cast<const unsigned char*>(bytes),
                                       static_cast<size_t>(sqlite3_value_bytes(value)));
      }
    }
    sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

// A table's row query: every row as an INSERT statement. Names are quoted as
// identifiers so that any name reloads; a table of plain names gives
//   SELECT 'INSERT INTO ' || '"T"' || ' VALUES(' || dump_quote("A") || ', ' ||
//   dump_quote("B") || ')' FROM  "T"
// Null after a failed PRAGMA.
char* buildRowQuery(sqlite3* db, const char* table) {
  // Registered again for each table, so that a host's own connection gets
  // it too; while the schema query runs, a second registration is refused
  // (busy) and the first one stays.
  sqlite3_create_function(db, "dump_quote", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, dumpQuote, nullptr,
                          nullptr);
  char* pragma = sqlite3_mprintf("PRAGMA table_info(\"%w\");", table);
  if (!pragma) return nullptr;
  sqlite3_stmt* info = nullptr;
  int rc = sqlite3_prepare_v2(db, pragma, -1, &info, nullptr);
  if (rc != SQLITE_OK || !info) {
    logDumpFailure(rc, sqlite3_errmsg(db), pragma);
    sqlite3_free(pragma);
    sqlite3_finalize(info);
    return nullptr;
  }
  char* quotedName = sqlite3_mprintf("\"%w\"", table);
  std::string query = "SELECT 'INSERT INTO ' || ";
  char* literal = sqlite3_mprintf("'%q'", quotedName ? quotedName : "");
  query += literal ? literal : "''";
  sqlite3_free(literal);
  query += " || ' VALUES(' || ";
  rc = sqlite3_step(info);
  while (rc == SQLITE_ROW) {
    const char* column = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
    char* part = sqlite3_mprintf("dump_quote(\"%w\") ", column ? column : "");
    query += part ? part : "";
    sqlite3_free(part);
    rc = sqlite3_step(info);
    if (rc == SQLITE_ROW) query += "|| ', ' || ";
  }
  rc = sqlite3_finalize(info);
  if (rc != SQLITE_OK || !quotedName) {
    logDumpFailure(rc, sqlite3_errmsg(db), pragma);
    sqlite3_free(pragma);
    sqlite3_free(quotedName);
    return nullptr;
  }
  sqlite3_free(pragma);
  query += "|| ')' FROM  ";
  query += quotedName;
  sqlite3_free(quotedName);
  return sqlite3_mprintf("%s", query.c_str());
}

// Prepares `sql`, lets `use` bind and step it, and finalizes it; starts over
// while the schema changed under the statement. The finalize code is the result.
template <typename Use>
int runStatement(sqlite3* db, const char* sql, Use use) {
  int rc;
  do {
    if (!db) return kNoConnectionCode;
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK || !statement) break;
    use(statement);
    rc = sqlite3_finalize(statement);
  } while (rc == SQLITE_SCHEMA);
  return rc;
}

}  // namespace

DataBase::DataBase()
    : db(nullptr), countNew(0), countLock(0), countTransaction(0) {
  critical.setName(QelString("mutex baza"));
}

DataBase::DataBase(QelString fileName, QelString key)
    : db(nullptr), countNew(0), countLock(0), countTransaction(0) {
  Open(fileName, key);
}

DataBase::~DataBase() { Close(); }

bool DataBase::Open(QelString fileName, QelString key) {
  // An object is opened once; never leak a connection it already holds.
  Close();
  this->fileName = fileName;
  this->key = key;
  bool ok = true;
  int rc = kova::storage::open(textOf(this->fileName), &db, textOf(this->key));
  if (rc != SQLITE_OK) {
    kova::messageBox(kTextOpenFailed, kCaptionError, kMbIconError);
    ok = false;
  }
  if (!db) {
    kova::messageBox(kTextNoConnection, kCaptionError, kMbIconError);
    ok = false;
  }
  return ok;
}

void DataBase::Close() {
  if (!db) return;
  if (kova::storage::close(db) != SQLITE_OK) {
    kova::messageBox(kTextCloseFailed, kCaptionClose, kMbIconError);
    // The connection must not be lost: whatever still holds it open is ours
    // to end, then the close (and the key's release) goes through.
    while (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(statement);
    kova::storage::close(db);
  }
  db = nullptr;
}

QelString DataBase::getFileName() { return fileName; }

QelString DataBase::getKey() { return key; }

void DataBase::lock() {
  int32_t inside = countLock.load();
  QelPrintStream::println("Baza LOCK %d", static_cast<int>(inside));
  if (inside == 1) {
    kova::sleepMilliseconds(50);
  } else if (inside > 1) {
    kova::sleepMilliseconds(50 * inside);
    QelPrintStream::println("Baza LOCK %d ___countLock>1", static_cast<int>(inside));
  }
  ++countLock;
  critical.lock();
}

void DataBase::unlock() {
  int32_t now = --countLock;
  QelPrintStream::println("Baza UNLOCK %d", static_cast<int>(now));
  critical.unlock();
}

int DataBase::shellExe(int argc, char** argv) { return executeMain(argc, argv); }

int DataBase::getTable(QelString sql, ResultStruct* wyniki) {
  lock();
  int32_t outstanding = ++countNew;
  if (outstanding > 1) QelPrintStream::println("countNew= %d", static_cast<int>(outstanding));
  logText(textOf(sql));

  char** table = nullptr;
  int rows = 0;
  int columns = 0;
  char* message = nullptr;
  int rc = kNoConnectionCode;
  if (db) rc = sqlite3_get_table(db, textOf(sql), &table, &rows, &columns, &message);

  QelString box;
  if (rc != SQLITE_OK || message) {
    // A failure without a message still fails: the code's text stands in.
    if (rc == SQLITE_OK) rc = SQLITE_ERROR;
    message = takeMessage(rc, message);
    if (table) sqlite3_free_table(table);
    box = QelString::format(QelString("%d -  %s"), rc, message ? message : "");
    logText(message ? message : "");
    table = newErrorTable(message);
    rows = 1;
    columns = 2;
  }
  if (rows == 0) {
    sqlite3_free_table(table);
    table = nullptr;
  }
  wyniki->pszResult = table;
  wyniki->iRow = rows;
  wyniki->iColumn = columns;
  unlock();
  // Shown with the lock released: a handler that calls back in, or waits for
  // a thread that uses this object, must not find it held.
  if (box.length() > 0) kova::messageBox(textOf(box), kCaptionQuery, kMbIconWarning);
  return rc;
}

void DataBase::FreeTable(char** pszResult) {
  --countNew;
  if (!pszResult) return;
  if (pszResult[0] == kDuraro) {
    sqlite3_free(pszResult[3]);
    delete[] pszResult;
    return;
  }
  sqlite3_free_table(pszResult);
}

int DataBase::getLastInsertRow(QelString table, QelString sql, ResultStruct* wyniki) {
  long long rowid = db ? static_cast<long long>(sqlite3_last_insert_rowid(db)) : 0;
  std::string query;
  if (sql.length() == 0) {
    query = std::string("SELECT * FROM ") + textOf(table) + " WHERE rowid=" +
            std::to_string(rowid) + ";";
  } else if (!fillRowidPattern(textOf(sql), rowid, &query)) {
    // Counted like any result, so the caller's FreeTable(null) balances it.
    ++countNew;
    QelPrintStream::println("getLastInsertRow: not a rowid pattern: %s", textOf(sql));
    wyniki->pszResult = nullptr;
    wyniki->iRow = 0;
    wyniki->iColumn = 0;
    return SQLITE_MISUSE;
  }
  return getTable(QelString(query.c_str()), wyniki);
}

QelString DataBase::insertSQL(QelString SQL) {
  lock();
  QelString result("");
  logText(textOf(SQL));
  char** table = nullptr;
  int rows = 0;
  int columns = 0;
  char* message = nullptr;
  int rc = kNoConnectionCode;
  if (db) rc = sqlite3_get_table(db, textOf(SQL), &table, &rows, &columns, &message);
  fputs("getTable", stdout);
  if (rc != SQLITE_OK || message) {
    if (rc == SQLITE_OK) rc = SQLITE_ERROR;
    message = takeMessage(rc, message);
    logText("");
    result = QelString("##SQLITE3_ERROR||") + QelString(message ? message : "") + QelString("||$$");
    sqlite3_free(message);
  }
  sqlite3_free_table(table);
  unlock();
  return result;
}

int DataBase::insertBlob(QelString sql, ByteArray* byteBlob) {
  lock();
  int rc = runStatement(db, textOf(sql), [byteBlob](sqlite3_stmt* statement) {
    int length = byteBlob ? byteBlob->getLength() : 0;
    const void* bytes = length > 0 ? byteBlob->getArray(0) : nullptr;
    sqlite3_bind_blob(statement, 1, bytes, length, SQLITE_STATIC);
    sqlite3_step(statement);
  });
  unlock();
  return rc;
}

int DataBase::getBlob(QelString sql, ByteArray* byteBlob) {
  lock();
  int rc = runStatement(db, textOf(sql), [byteBlob](sqlite3_stmt* statement) {
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const void* bytes = sqlite3_column_blob(statement, 0);
      int length = sqlite3_column_bytes(statement, 0);
      byteBlob->setLength(length);
      if (length > 0 && bytes) memcpy(byteBlob->getArray(0), bytes, static_cast<size_t>(length));
    }
  });
  unlock();
  return rc;
}

void DataBase::freeBlob(unsigned char* zBlob) { free(zBlob); }

int DataBase::transaction(bool start) {
  if (start) {
    if (countTransaction == 0) {
      insertSQL(QelString("BEGIN TRANSACTION;"));
      countTransaction = 1;
    } else {
      insertSQL(QelString("COMMIT;"));
      countTransaction = 0;
      transaction(true);
    }
  } else if (countTransaction == 1) {
    insertSQL(QelString("COMMIT;"));
    countTransaction = 0;
  }
  return 1;
}

QelString DataBase::toString(ResultStruct wyniki) {
  if (wyniki.iRow == 0) return QelString("#PUSTO");
  std::string text = "##";
  for (int32_t r = 1; r <= wyniki.iRow; ++r) {
    for (int32_t c = 0; c < wyniki.iColumn; ++c) {
      const char* cell = wyniki.pszResult[r * wyniki.iColumn + c];
      if (cell) text += cell;
      text += "||";
    }
    if (r != wyniki.iRow) text += "##";
  }
  text += "$$";
  return QelString(text.c_str());
}

bool DataBase::testDB() {
  ResultStruct result;
  int rc = getTable(QelString("SELECT * FROM zdarzenie LIMIT 1;"), &result);
  FreeTable(result.pszResult);
  return rc == SQLITE_OK;
}

bool DataBase::dump(QelString fileName) {
  FILE* out = fopen(textOf(fileName), "wb");
  if (!out) {
    QelPrintStream::println("dump: cannot create %s", textOf(fileName));
    return false;
  }
  return writeDump(out);
}

bool DataBase::dump(QelString fileName, int fileMode) {
  FILE* out = createWithMode(textOf(fileName), fileMode);
  if (!out) {
    QelPrintStream::println("dump: cannot create %s", textOf(fileName));
    return false;
  }
  return writeDump(out);
}

bool DataBase::writeDump(FILE* out) {
  callback_data data;
  data.db = db;
  data.out = out;
  int failures = 0;
  int* outer = tDumpFailures;
  tDumpFailures = &failures;
  if (!writeText(out, "BEGIN TRANSACTION;\n")) ++failures;
  if (db) {
    for (const char* query : {kTableSchemaQuery, kOtherSchemaQuery}) {
      char* message = nullptr;
      int rc = run_schema_dump_query(&data, query, &message);
      if (rc != SQLITE_OK) {
        logDumpFailure(rc, message, query);
        ++failures;
      }
      sqlite3_free(message);
    }
  } else {
    logDumpFailure(kNoConnectionCode, sqlite3_errstr(kNoConnectionCode), kTableSchemaQuery);
    ++failures;
  }
  if (!writeText(out, "COMMIT;\n")) ++failures;
  if (fflush(out) != 0) ++failures;
  if (fclose(out) != 0) ++failures;
  tDumpFailures = outer;
  return failures == 0;
}

int DataBase::run_schema_dump_query(callback_data* p, const char* zQuery, char** pzErrMsg) {
  int rc = sqlite3_exec(p->db, zQuery, dump_callback, p, pzErrMsg);
  if (rc == SQLITE_CORRUPT) {
    if (pzErrMsg) {
      sqlite3_free(*pzErrMsg);
      *pzErrMsg = nullptr;
    }
    // Rows already written stay: a corrupt file may still give more this way.
    countDumpFailure();
    logDumpFailure(rc, sqlite3_errmsg(p->db), zQuery);
    char* reversed = sqlite3_mprintf("%s ORDER BY rowid DESC", zQuery);
    if (!reversed) return SQLITE_NOMEM;
    rc = sqlite3_exec(p->db, reversed, dump_callback, p, pzErrMsg);
    sqlite3_free(reversed);
  }
  return rc;
}

int DataBase::dump_callback(void* pArg, int nArg, char** azArg, char** /*azCol*/) {
  callback_data* p = static_cast<callback_data*>(pArg);
  if (nArg != 3 || !azArg[0] || !azArg[1] || !azArg[2]) {
    countDumpFailure();
    return 1;
  }
  const char* name = azArg[0];
  const char* type = azArg[1];
  const char* sql = azArg[2];

  bool written;
  if (strcmp(name, "sqlite_sequence") == 0) {
    written = writeText(p->out, "DELETE FROM sqlite_sequence;\n");
  } else if (strcmp(name, "sqlite_stat1") == 0) {
    // The engine refuses CREATE TABLE for its own statistics table; ANALYZE
    // of the schema creates it empty, ready for the rows that follow.
    written = writeText(p->out, "ANALYZE sqlite_master;\n");
  } else {
    written = writeText(p->out, sql) && writeText(p->out, ";\n");
  }
  if (!written) countDumpFailure();
  if (strcmp(type, "table") != 0) return 0;

  char* rowQuery = buildRowQuery(p->db, name);
  if (!rowQuery) {
    countDumpFailure();
    return 1;
  }
  kova::shell::RealLiterals reals(p->db);
  kova::shell::RealLiterals* outerReals = tReals;
  tReals = &reals;
  int rc = run_table_dump_query(p->out, p->db, rowQuery);
  if (rc == SQLITE_CORRUPT) {
    countDumpFailure();
    logDumpFailure(rc, sqlite3_errmsg(p->db), rowQuery);
    char* reversed = sqlite3_mprintf("%s ORDER BY rowid DESC", rowQuery);
    rc = reversed ? run_table_dump_query(p->out, p->db, reversed) : SQLITE_NOMEM;
    sqlite3_free(reversed);
  }
  tReals = outerReals;
  if (rc != SQLITE_OK) {
    countDumpFailure();
    logDumpFailure(rc, sqlite3_errmsg(p->db), rowQuery);
  }
  sqlite3_free(rowQuery);
  return 0;
}

int DataBase::run_table_dump_query(FILE* out, sqlite3* db, const char* zSelect) {
  fprintf(stdout, "%s \n", zSelect);
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, zSelect, -1, &statement, nullptr);
  if (rc != SQLITE_OK || !statement) return rc;
  bool written = true;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    size_t length = static_cast<size_t>(sqlite3_column_bytes(statement, 0));
    if (!text) {
      written = false;
      continue;
    }
    written = writeAll(out, text, length) && writeText(out, ";\n") && written;
  }
  rc = sqlite3_finalize(statement);
  if (rc == SQLITE_OK && !written) rc = SQLITE_IOERR;
  return rc;
}
