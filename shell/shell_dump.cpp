// ".dump" and ".dumpx": the database as SQL text that rebuilds it, plain or
// as scrambled records; and the record writer.
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/export.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "shell/sql_literal.h"
#include "storage/storage.h"

namespace kova::shell {

namespace {

// Appends `add`, enclosed in `quote` with inner quotes doubled (quote 0: as is).
void appendQuoted(std::string& out, const char* add, char quote) {
  if (!quote) {
    out += add;
    return;
  }
  out += quote;
  for (const char* p = add; *p; ++p) {
    out += *p;
    if (*p == quote) out += quote;
  }
  out += quote;
}

std::string quoted(const char* text, char quote) {
  std::string out;
  appendQuoted(out, text, quote);
  return out;
}

struct DumpRun {
  DumpRun(ShellState* state, bool scrambledDump) : s(state), scrambled(scrambledDump), reals(state->connection) {}
  ShellState* s;
  bool scrambled;
  bool failed = false;
  std::set<std::string> done;     // tables already written by this dump
  std::set<std::string> objects;  // indexes, triggers and views already written
  std::string line;               // scratch for one statement
  RealLiterals reals;
};

void emit(DumpRun& run, const char* text, size_t length, const char* table) {
  FILE* out = run.s->output;
  if (!run.scrambled) {
    fwrite(text, 1, length, out);
    return;
  }
  if (writeRecord(out, text, length) == 1) {
    // The reader would stop at such a record: leave it out, say so and go on.
    fprintf(stderr, "Error: a statement of table %s is longer than %zu bytes and was left out of the dump\n",
            table ? table : "(schema)", kMaxRecord);
    run.failed = true;
  }
}

void emitText(DumpRun& run, const char* text, const char* table = nullptr) {
  emit(run, text, strlen(text), table);
}

// Appends one value as an SQL literal that reloads as the same value.
void appendLiteral(DumpRun& run, std::string& line, sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      line += "NULL";
      break;
    case SQLITE_INTEGER:
      line += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      break;
    case SQLITE_FLOAT:
      run.reals.append(line, sqlite3_column_double(stmt, i));
      break;
    case SQLITE_TEXT: {
      const char* z = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      appendTextLiteral(line, z, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      break;
    }
    default:  // blob
      appendBlobLiteral(line, static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i)),
                        static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
  }
}

// Writes one line per row: `prefix`, then the first `values` columns as SQL
// literals joined by ",", then `suffix`.
// With `rowids`, the column after them is the row's rowid: collected on the
// first run, skipped when already written on the retry. Returns the engine's
// code of the statement.
int dumpQueryRows(DumpRun& run, const std::string& query, const char* table, const std::string& prefix,
                  const char* suffix, int values, std::vector<sqlite3_int64>* rowids, bool retry) {
  sqlite3* db = run.s->connection;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK || !stmt) return rc;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (rowids) {
      sqlite3_int64 id = sqlite3_column_int64(stmt, values);
      if (retry) {
        if (std::binary_search(rowids->begin(), rowids->end(), id)) continue;
      } else {
        rowids->push_back(id);
      }
    }
    std::string& line = run.line;
    line.assign(prefix);
    for (int i = 0; i < values; ++i) {
      if (i) line += ',';
      appendLiteral(run, line, stmt, i);
    }
    line += suffix;
    emit(run, line.data(), line.size(), table);
  }
  return sqlite3_finalize(stmt);
}

void reportEngineError(DumpRun& run, const char* table) {
  sqlite3* db = run.s->connection;
  if (table)
    fprintf(stderr, "Error: dump of table %s: %s\n", table, sqlite3_errmsg(db));
  else
    fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
  run.failed = true;
}

// The rows of one table as INSERT statements.
int dumpTableRows(DumpRun& run, const char* name) {
  sqlite3* db = run.s->connection;
  std::string qname = quoted(name, '"');
  std::string pragma = "PRAGMA table_info(" + qname + ");";
  sqlite3_stmt* info = nullptr;
  if (sqlite3_prepare_v2(db, pragma.c_str(), -1, &info, nullptr) != SQLITE_OK || !info) {
    reportEngineError(run, name);
    sqlite3_finalize(info);
    return 1;
  }
  std::vector<std::string> columns;
  while (sqlite3_step(info) == SQLITE_ROW) {
    const char* column = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
    columns.push_back(column ? column : "");
  }
  if (sqlite3_finalize(info) != SQLITE_OK || columns.empty()) {
    reportEngineError(run, name);
    return 1;
  }
  // The line is put together here from the values, which costs far less
  // than concatenating quote() results in SQL.
  std::string select = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) select += ", ";
    appendQuoted(select, columns[i].c_str(), '"');
  }
  const std::string prefix = "INSERT INTO " + qname + " VALUES(";
  const int values = static_cast<int>(columns.size());

  // The rowid lets a retry after corruption skip rows already written.
  std::vector<sqlite3_int64> rowids;
  std::string withRowid = select + ", rowid FROM " + qname;
  std::string plain = select + " FROM " + qname;
  bool hasRowid = true;
  sqlite3_stmt* probe = nullptr;
  if (sqlite3_prepare_v2(db, withRowid.c_str(), -1, &probe, nullptr) != SQLITE_OK) hasRowid = false;
  sqlite3_finalize(probe);

  const std::string& query = hasRowid ? withRowid : plain;
  int rc = dumpQueryRows(run, query, name, prefix, ");\n", values, hasRowid ? &rowids : nullptr, false);
  if (rc == SQLITE_CORRUPT && hasRowid) {
    reportEngineError(run, name);  // rows in the damaged part are lost
    std::sort(rowids.begin(), rowids.end());
    rc = dumpQueryRows(run, query + " ORDER BY rowid DESC", name, prefix, ");\n", values, &rowids, true);
  }
  if (rc != SQLITE_OK) reportEngineError(run, name);
  return 0;
}

int dumpTableCallback(void* arg, int n, char** values, char**) {
  DumpRun& run = *static_cast<DumpRun*>(arg);
  try {
    if (n != 3) return 1;
    const char* name = values[0] ? values[0] : "";
    const char* type = values[1] ? values[1] : "";
    const char* sql = values[2] ? values[2] : "";
    // Never a table twice, also when the schema query runs again.
    if (!run.done.insert(name).second) return 0;

    if (!strcmp(name, "sqlite_sequence")) {
      emitText(run, "DELETE FROM sqlite_sequence;\n", name);
    } else if (!strcmp(name, "sqlite_stat1")) {
      emitText(run, "ANALYZE sqlite_master;\n", name);
    } else if (!strncmp(name, "sqlite_", 7)) {
      return 0;
    } else if (!strncmp(sql, "CREATE VIRTUAL TABLE", 20)) {
      if (!run.s->schemaWritable) {
        emitText(run, "PRAGMA writable_schema=ON;\n", name);
        run.s->schemaWritable = 1;
      }
      char* line = sqlite3_mprintf(
          "INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql)VALUES('table','%q','%q',0,'%q');\n", name,
          name, sql);
      if (!line) return 1;
      emitText(run, line, name);
      sqlite3_free(line);
      return 0;
    } else {
      run.line.assign(sql);
      run.line += ";\n";
      emit(run, run.line.data(), run.line.size(), name);
    }
    if (strcmp(type, "table") != 0) return 0;
    return dumpTableRows(run, name);
  } catch (...) {
    run.failed = true;
    return 1;
  }
}

void dumpSchemaQuery(DumpRun& run, const char* query) {
  sqlite3* db = run.s->connection;
  char* err = nullptr;
  int rc = sqlite3_exec(db, query, dumpTableCallback, &run, &err);
  if (rc == SQLITE_CORRUPT) {
    fprintf(stderr, "Error: %s\n", err ? err : sqlite3_errmsg(db));
    run.failed = true;
    sqlite3_free(err);
    err = nullptr;
    std::string again = std::string(query) + " ORDER BY rowid DESC";
    // Tables already written are passed over (see dumpTableCallback).
    rc = sqlite3_exec(db, again.c_str(), dumpTableCallback, &run, &err);
  }
  // An abort is the callback's own stop; it has said why.
  if (rc != SQLITE_OK && rc != SQLITE_ABORT) {
    fprintf(stderr, "Error: %s\n", err ? err : sqlite3_errmsg(db));
    run.failed = true;
  } else if (rc == SQLITE_ABORT) {
    run.failed = true;
  }
  sqlite3_free(err);
}

// Each object once, also when several table patterns match its table.
void dumpOtherObjects(DumpRun& run, const char* query) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(run.s->connection, query, -1, &stmt, nullptr);
  if (rc == SQLITE_OK && stmt) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const char* sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (!sql || !run.objects.insert(sql).second) continue;
      run.line.assign(sql);
      run.line += ";\n";
      emit(run, run.line.data(), run.line.size(), nullptr);
    }
    rc = sqlite3_finalize(stmt);
  }
  if (rc != SQLITE_OK) reportEngineError(run, nullptr);
}

}  // namespace

int writeRecord(FILE* out, const char* text, size_t length) {
  if (length > kMaxRecord) return 1;
  unsigned char head[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                           static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
  unsigned char small[4096];
  std::vector<unsigned char> large;
  unsigned char* buf = small;
  if (length > sizeof small) {
    large.resize(length);
    buf = large.data();
  }
  storage::xorcode(reinterpret_cast<const unsigned char*>(text), static_cast<int>(length), buf);
  if (fwrite(head, 1, 4, out) != 4 || fwrite(buf, 1, length, out) != length) return -1;
  return 0;
}

int dumpCommand(ShellState& s, int nArg, char** args, bool scrambled) {
  s.action = scrambled ? kActionDumpx : kActionDump;
  openShellDatabase(s);
  DumpRun run(&s, scrambled);
  FILE* out = s.output;
  clearerr(out);

  if (scrambled) fwrite("\xFD\xFF\n", 1, 3, out);
  emitText(run, "BEGIN TRANSACTION;\n");
  s.schemaWritable = 0;

  if (nArg <= 1) {
    dumpSchemaQuery(run, "SELECT name, type, sql FROM sqlite_master WHERE sql NOT NULL AND type=='table'");
    dumpOtherObjects(run, "SELECT sql FROM sqlite_master WHERE sql NOT NULL AND type IN ('index','trigger','view')");
  } else {
    for (int i = 1; i < nArg; ++i) {
      zShellStatic = args[i];
      dumpSchemaQuery(run,
                      "SELECT name, type, sql FROM sqlite_master WHERE tbl_name LIKE shellstatic() AND "
                      "type=='table'  AND sql NOT NULL");
      dumpOtherObjects(run,
                       "SELECT sql FROM sqlite_master WHERE sql NOT NULL  AND type IN ('index','trigger','view')  "
                       "AND tbl_name LIKE shellstatic()");
      zShellStatic = nullptr;
    }
  }
  if (s.schemaWritable) {
    emitText(run, "PRAGMA writable_schema=OFF;\n");
    s.schemaWritable = 0;
  }
  emitText(run, "COMMIT;\n");

  if (fflush(out) != 0 || ferror(out)) {
    fprintf(stderr, "Error: the dump could not be written: %s\n", strerror(errno));
    run.failed = true;
    clearerr(out);
  }
  if (run.failed) s.dumpFailed = 1;
  return run.failed ? 1 : 0;
}

}  // namespace kova::shell

extern "C" KOVA_API void fprintfx(FILE* stream, const char* text) {
  if (!stream || !text) return;
  kova::shell::writeRecord(stream, text, strlen(text));
}
