// Dot commands: the word parser, the command table and the commands that are
// not the reader's or the dumps'.
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell_internal.h"

namespace kova::shell {

namespace {

constexpr int kMaxWords = 50;

const char kHelpText[] =
    ".bail ON|OFF           Stop after hitting an error.  Default OFF\n"
    ".databases             List names and files of attached databases\n"
    ".dump ?TABLE? ...      Dump the database in an SQL text format\n"
    ".echo ON|OFF           Turn command echo on or off\n"
    ".exit                  Exit this program\n"
    ".explain ON|OFF        Turn output mode suitable for EXPLAIN on or off.\n"
    ".header(s) ON|OFF      Turn display of headers on or off\n"
    ".help                  Show this message\n"
    ".import FILE TABLE     Import data from FILE into TABLE\n"
    ".indices TABLE         Show names of all indices on TABLE\n"
    ".load FILE ?ENTRY?     Load an extension library\n"
    ".mode MODE ?TABLE?     Set output mode where MODE is one of:\n"
    "                         csv      Comma-separated values\n"
    "                         column   Left-aligned columns.  (See .width)\n"
    "                         html     HTML <table> code\n"
    "                         insert   SQL insert statements for TABLE\n"
    "                         line     One value per line\n"
    "                         list     Values delimited by .separator string\n"
    "                         tabs     Tab-separated values\n"
    "                         tcl      TCL list elements\n"
    ".nullvalue STRING      Print STRING in place of NULL values\n"
    ".output FILENAME       Send output to FILENAME\n"
    ".output stdout         Send output to the screen\n"
    ".prompt MAIN CONTINUE  Replace the standard prompts\n"
    ".quit                  Exit this program\n"
    ".read FILENAME         Execute SQL in FILENAME\n"
    ".schema ?TABLE?        Show the CREATE statements\n"
    ".separator STRING      Change separator used by output mode and .import\n"
    ".show                  Show the current values for various settings\n"
    ".tables ?PATTERN?      List names of tables matching a LIKE pattern\n"
    ".timeout MS            Try opening locked tables for MS milliseconds\n"
    ".width NUM NUM ...     Set column widths for \"column\" mode\n";

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// Sets zShellStatic for the lifetime of the guard.
struct StaticPattern {
  // Keeps the pointer, not a copy, so the text must outlive the guard. The end of a guard sets
  // null rather than an earlier value, so two guards must not overlap.
  explicit StaticPattern(const char* pattern) { zShellStatic = pattern; }
  ~StaticPattern() { zShellStatic = nullptr; }
};

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Commands that print with a layout of their own do it through this copy, so the user's mode,
// headers and widths in `s` stay as they were.
ShellState viewOf(const ShellState& s, int mode, int headers) {
  ShellState view = s;
  view.outputMode = mode;
  view.headers = headers;
  return view;
}

int execSimple(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

int cmdDatabases(ShellState& s) {
  // Has to come before viewOf, whose copy would otherwise miss a connection opened afterwards.
  openShellDatabase(s);
  ShellState view = viewOf(s, kModeColumn, 1);
  memset(view.columnWidths, 0, sizeof view.columnWidths);
  view.columnWidths[0] = 3;
  view.columnWidths[1] = 15;
  view.columnWidths[2] = 58;
  execWithPrinter(view, "PRAGMA database_list; ");
  return 0;
}

int cmdExplain(ShellState& s, int nArg, char** args) {
  int value = nArg >= 2 ? parseOnOff(args[1]) : 1;
  if (value == 1) {
    // Saved on the first switch only; a second ".explain on" would otherwise store the explain
    // layout over the user's settings, and switching off could not bring them back.
    if (!s.savedMode.saved) {
      s.savedMode.saved = 1;
      s.savedMode.outputMode = s.outputMode;
      s.savedMode.headers = s.headers;
      memcpy(s.savedMode.columnWidths, s.columnWidths, sizeof s.columnWidths);
    }
    s.outputMode = kModeColumn;
    s.headers = 1;
    memset(s.columnWidths, 0, sizeof s.columnWidths);
    const int widths[5] = {4, 14, 10, 10, 33};
    memcpy(s.columnWidths, widths, sizeof widths);
  } else if (s.savedMode.saved) {
    s.savedMode.saved = 0;
    s.outputMode = s.savedMode.outputMode;
    s.headers = s.savedMode.headers;
    memcpy(s.columnWidths, s.savedMode.columnWidths, sizeof s.columnWidths);
  }
  return 0;
}

// Prepares a SELECT on the table just to count its columns, builds an INSERT with that many
// placeholders, then binds and runs it once per line. The lines share one transaction or
// savepoint, and the first bad line stops the import and undoes the earlier ones. An INSERT that
// does not prepare and a bad line inside an outer transaction return 1; the other failures are
// reported and return 0.
int cmdImport(ShellState& s, const char* file, const char* table) {
  openShellDatabase(s);
  sqlite3* db = s.connection;
  // strstr finds an empty separator at every position without moving on, so the split loop below
  // would never end.
  if (!s.separator[0]) {
    fprintf(stderr, "non-null separator required for import\n");
    return 0;
  }
  char* sql = sqlite3_mprintf("SELECT * FROM '%q'", table);
  if (!sql) throw std::bad_alloc();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  sqlite3_free(sql);
  if (rc != SQLITE_OK) fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
  int columns = rc == SQLITE_OK && stmt ? sqlite3_column_count(stmt) : 0;
  sqlite3_finalize(stmt);
  if (columns == 0) return 0;

  std::string insert;
  {
    char* head = sqlite3_mprintf("INSERT INTO '%q' VALUES(?", table);
    if (!head) throw std::bad_alloc();
    insert = head;
    sqlite3_free(head);
  }
  // The first placeholder is already in the head: three columns give VALUES(?,?,?).
  for (int i = 1; i < columns; ++i) insert += ",?";
  insert += ")";
  stmt = nullptr;
  rc = sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return 1;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
  std::unique_ptr<FILE, FileCloser> in(fopen(file, "rb"));
  if (!in) {
    fprintf(stderr, "cannot open file: %s\n", file);
    return 0;
  }

  // Inside a transaction the import gets a savepoint, so that its end never
  // ends the outer script's transaction.
  bool nested = !sqlite3_get_autocommit(db);
  execSimple(db, nested ? "SAVEPOINT kova_import" : "BEGIN");

  const char* sep = s.separator;
  size_t sepLen = strlen(sep);
  LineReader lines;
  std::vector<char*> fields;
  bool failed = false;
  int lineNumber = 0;
  while (char* line = lines.next(in.get(), nullptr, nullptr)) {
    ++lineNumber;
    line[strcspn(line, "\r")] = 0;
    fields.clear();
    fields.push_back(line);
    // Splits in place: the first byte of each separator becomes a terminator and the fields point
    // into the line. Quotes mean nothing here: with a comma, a,"b,c" gives three fields, and a
    // trailing separator adds an empty one.
    for (char* p = line; (p = strstr(p, sep)) != nullptr;) {
      *p = 0;
      p += sepLen;
      fields.push_back(p);
    }
    if (static_cast<int>(fields.size()) != columns) {
      fprintf(stderr, "%s line %d: expected %d columns of data but found %d\n", file, lineNumber, columns,
              static_cast<int>(fields.size()));
      failed = true;
      break;
    }
    // SQLITE_STATIC makes SQLite keep these pointers without copying, which holds because the row
    // is stepped and reset before the next line is read.
    for (int i = 0; i < columns; ++i) sqlite3_bind_text(stmt, i + 1, fields[i], -1, SQLITE_STATIC);
    sqlite3_step(stmt);
    // With a statement from prepare_v2, reset gives back the error of the step before it, so one
    // test covers both calls and the statement is ready for the next line.
    if (sqlite3_reset(stmt) != SQLITE_OK) {
      fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
      failed = true;
      break;
    }
  }
  in.reset();
  guard.reset();
  if (nested) {
    // ROLLBACK TO undoes the rows but leaves the savepoint open, so RELEASE has to follow on
    // failure as well.
    if (failed) execSimple(db, "ROLLBACK TO kova_import");
    execSimple(db, "RELEASE kova_import");
    // The outer script must not go on as if the import had happened.
    return failed ? 1 : 0;
  }
  execSimple(db, failed ? "ROLLBACK" : "COMMIT");
  return 0;
}

int cmdIndices(ShellState& s, const char* table) {
  openShellDatabase(s);
  ShellState view = viewOf(s, kModeList, 0);
  // The SQL asks for the name through shellstatic() instead of carrying it in its text, so quotes
  // in it need no escaping. As a LIKE pattern it ignores ASCII case and may hold % or _.
  StaticPattern pattern(table);
  execWithPrinter(view,
                  "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name LIKE shellstatic() "
                  "UNION ALL SELECT name FROM sqlite_temp_master WHERE type='index' AND tbl_name LIKE "
                  "shellstatic() ORDER BY 1");
  return 0;
}

int cmdLoad(ShellState& s, int nArg, char** args) {
  openShellDatabase(s);
  char* err = nullptr;
  if (sqlite3_load_extension(s.connection, args[1], nArg >= 3 ? args[2] : nullptr, &err) != SQLITE_OK)
    fprintf(stderr, "%s\n", err ? err : sqlite3_errmsg(s.connection));
  sqlite3_free(err);
  return 0;
}

int cmdMode(ShellState& s, int nArg, char** args) {
  const char* mode = args[1];
  size_t m = strlen(mode);
  // Compares only as many letters as were typed, so a prefix is enough and the order of the tests
  // decides ties: "l" and "li" mean line, "lis" means list, "c" means column and "t" means tcl.
  auto is = [&](const char* name) { return strncmp(mode, name, m) == 0; };
  if (is("line") || is("lines")) {
    s.outputMode = kModeLine;
  } else if (is("column") || is("columns")) {
    s.outputMode = kModeColumn;
  } else if (is("list")) {
    s.outputMode = kModeList;
  } else if (is("html")) {
    s.outputMode = kModeHtml;
  } else if (is("tcl")) {
    s.outputMode = kModeTcl;
  } else if (is("csv")) {
    s.outputMode = kModeCsv;
    // Replaces the separator for good: a later ".mode list" keeps the comma, and .import splits on
    // it too.
    copyBounded(s.separator, sizeof s.separator, ",");
  } else if (is("tabs")) {
    s.outputMode = kModeList;
    copyBounded(s.separator, sizeof s.separator, "\t");
  } else if (is("insert")) {
    s.outputMode = kModeInsert;
    setTableName(s, nArg >= 3 ? args[2] : "table");
  } else {
    fprintf(stderr, "mode should be one of: column csv html insert line list tabs tcl\n");
  }
  return 0;
}

const char kMasterSchema[] =
    "CREATE TABLE sqlite_master (\n  type text,\n  name text,\n  tbl_name text,\n  rootpage integer,\n  sql text\n)";
const char kTempMasterSchema[] =
    "CREATE TEMP TABLE sqlite_temp_master (\n  type text,\n  name text,\n  tbl_name text,\n  rootpage integer,\n"
    "  sql text\n)";

int cmdSchema(ShellState& s, int nArg, char** args) {
  openShellDatabase(s);
  ShellState view = viewOf(s, kModeSemi, 0);
  if (nArg < 2) {
    // The second letter of the type gives the order: table (a), view (i), index (n), trigger (r),
    // so tables come before the objects built on them.
    execWithPrinter(view,
                    "SELECT sql FROM   (SELECT * FROM sqlite_master UNION ALL   SELECT * FROM sqlite_temp_master) "
                    "WHERE type!='meta' AND sql NOTNULL AND name NOT LIKE 'sqlite_%'ORDER BY substr(type,2,1), name");
    return 0;
  }
  char* table = args[1];
  for (char* p = table; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  if (!strcmp(table, "sqlite_master") || !strcmp(table, "sqlite_temp_master")) {
    // The two master tables have no row about themselves, so their text is supplied here as one
    // hand-made row that goes straight to the printer without a query.
    char* values[2] = {const_cast<char*>(!strcmp(table, "sqlite_master") ? kMasterSchema : kTempMasterSchema),
                       nullptr};
    char sqlName[] = "sql";
    char* names[2] = {sqlName, nullptr};
    view.rowCount = 0;
    printRowCallback(&view, 1, values, names);
    return 0;
  }
  StaticPattern pattern(table);
  execWithPrinter(view,
                  "SELECT sql FROM   (SELECT * FROM sqlite_master UNION ALL   SELECT * FROM sqlite_temp_master) "
                  "WHERE tbl_name LIKE shellstatic() AND type!='meta' AND sql NOTNULL ORDER BY substr(type,2,1), name");
  return 0;
}

int cmdShow(ShellState& s) {
  FILE* out = s.output;
  fprintf(out, "%9.9s: %s\n", "echo", s.echo ? "on" : "off");
  fprintf(out, "%9.9s: %s\n", "explain", s.savedMode.saved ? "on" : "off");
  fprintf(out, "%9.9s: %s\n", "headers", s.headers ? "on" : "off");
  fprintf(out, "%9.9s: %s\n", "mode", s.outputMode >= 0 && s.outputMode < 8 ? kModeNames[s.outputMode] : "");
  fprintf(out, "%9.9s: ", "nullvalue");
  writeEscapedText(out, s.nullText);
  fputc('\n', out);
  fprintf(out, "%9.9s: %s\n", "output", s.outputName[0] ? s.outputName : "stdout");
  fprintf(out, "%9.9s: ", "separator");
  writeEscapedText(out, s.separator);
  fputc('\n', out);
  fprintf(out, "%9.9s: ", "width");
  // A zero width ends the list: widths 10, 0, 5 show as "10" alone.
  for (int i = 0; i < kMaxColumns && s.columnWidths[i] != 0; ++i) fprintf(out, "%d ", s.columnWidths[i]);
  fputc('\n', out);
  return 0;
}

int cmdTables(ShellState& s, int nArg, char** args) {
  openShellDatabase(s);
  char** table = nullptr;
  int rows = 0, columns = 0;
  char* err = nullptr;
  int rc;
  if (nArg < 2) {
    rc = sqlite3_get_table(s.connection,
                           "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
                           "'sqlite_%'UNION ALL SELECT name FROM sqlite_temp_master WHERE type IN ('table','view') "
                           "ORDER BY 1",
                           &table, &rows, &columns, &err);
  } else {
    // sqlite3_get_table runs the query to its end, so the pattern may go at the closing brace. The
    // SQL puts % on both sides: "ord" finds "orders" and "records".
    StaticPattern pattern(args[1]);
    rc = sqlite3_get_table(s.connection,
                           "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name LIKE "
                           "'%'||shellstatic()||'%' UNION ALL SELECT name FROM sqlite_temp_master WHERE type IN "
                           "('table','view') AND name LIKE '%'||shellstatic()||'%' ORDER BY 1",
                           &table, &rows, &columns, &err);
  }
  if (err || rc != SQLITE_OK) {
    fprintf(stderr, "Error: %s\n", err ? err : sqlite3_errmsg(s.connection));
    sqlite3_free(err);
  }
  if (rc == SQLITE_OK && table) {
    int width = 0;
    // Cell 0 holds the column heading, so the names are cells 1 to `rows`.
    for (int i = 1; i <= rows; ++i) {
      int len = table[i] ? static_cast<int>(strlen(table[i])) : 0;
      if (len > width) width = len;
    }
    // Two spaces part the columns. With a widest name of 18, 80 / 20 = 4 names fit in a row, and
    // 10 names take (10 + 3) / 4 = 3 lines.
    int perRow = 80 / (width + 2);
    // A name of 79 characters or more gives 0, which would divide by zero below.
    if (perRow < 1) perRow = 1;
    int lines = (rows + perRow - 1) / perRow;
    for (int r = 0; r < lines; ++r) {
      const char* space = "";
      // Names run down the columns: with 10 names in 3 lines, the first line prints 1, 4, 7 and
      // 10.
      for (int j = r + 1; j <= rows; j += lines) {
        printf("%s%-*s", space, width, table[j] ? table[j] : "");
        space = "  ";
      }
      printf("\n");
    }
  }
  sqlite3_free_table(table);
  return 0;
}

enum Cond { kAny, kTwoLetters };

// One row per command word. What `run` returns goes back through runDotCommand to its caller
// unchanged: 0 normally, 1 for an import that must stop the script, 2 for .exit and .quit.
struct Command {
  const char* name;
  int minLetters;  // letters of the word needed
  int minArgs;     // words, the command word included
  int maxArgs;     // 0: no limit
  int (*run)(ShellState& s, int nArg, char** args);
};

int runBail(ShellState&, int, char** a) {
  shellBail = parseOnOff(a[1]);
  return 0;
}
int runDatabases(ShellState& s, int, char**) { return cmdDatabases(s); }
int runDump(ShellState& s, int n, char** a) { return dumpCommand(s, n, a, false); }
int runDumpx(ShellState& s, int n, char** a) { return dumpCommand(s, n, a, true); }
int runEcho(ShellState& s, int, char** a) {
  s.echo = parseOnOff(a[1]);
  return 0;
}
int runExit(ShellState&, int, char**) { return 2; }
int runExplain(ShellState& s, int n, char** a) { return cmdExplain(s, n, a); }
int runHeaders(ShellState& s, int, char** a) {
  s.headers = parseOnOff(a[1]);
  return 0;
}
int runHelp(ShellState&, int, char**) {
  fputs(kHelpText, stderr);
  return 0;
}
int runImport(ShellState& s, int, char** a) { return cmdImport(s, a[1], a[2]); }
int runIndices(ShellState& s, int, char** a) { return cmdIndices(s, a[1]); }
int runLoad(ShellState& s, int n, char** a) { return cmdLoad(s, n, a); }
int runMode(ShellState& s, int n, char** a) { return cmdMode(s, n, a); }
int runNullvalue(ShellState& s, int, char** a) {
  copyBounded(s.nullText, sizeof s.nullText, a[1]);
  return 0;
}
int runOutput(ShellState& s, int, char** a) {
  setOutput(s, a[1]);
  return 0;
}
int runPrompt(ShellState&, int n, char** a) {
  copyBounded(firstPrompt, sizeof firstPrompt, a[1]);
  if (n >= 3) copyBounded(morePrompt, sizeof morePrompt, a[2]);
  return 0;
}
int runRead(ShellState& s, int, char** a) { return readCommand(s, a[1]); }
int runSchema(ShellState& s, int n, char** a) { return cmdSchema(s, n, a); }
int runSeparator(ShellState& s, int, char** a) {
  copyBounded(s.separator, sizeof s.separator, a[1]);
  return 0;
}
int runShow(ShellState& s, int, char**) { return cmdShow(s); }
int runTables(ShellState& s, int n, char** a) { return cmdTables(s, n, a); }
int runTimeout(ShellState& s, int, char** a) {
  // The timeout belongs to the connection, so there has to be one before it is set; 0 or less
  // turns waiting off.
  openShellDatabase(s);
  sqlite3_busy_timeout(s.connection, atoi(a[1]));
  return 0;
}
int runWidth(ShellState& s, int n, char** a) {
  // Columns past the given numbers keep their width, and ".width" alone changes nothing. The bound
  // on `j` keeps the index inside the array however many words came.
  for (int j = 1; j < n && j < kMaxColumns; ++j) s.columnWidths[j - 1] = atoi(a[j]);
  return 0;
}

// In table order: the first row whose name starts with the word (and whose
// conditions hold) wins.
const Command kCommands[] = {
    {"bail", 2, 2, 0, runBail},
    {"databases", 2, 1, 0, runDatabases},
    {"dump", 1, 1, 0, runDump},
    {"dumpx", 1, 1, 0, runDumpx},
    {"echo", 1, 2, 0, runEcho},
    {"exit", 1, 1, 0, runExit},
    {"explain", 1, 1, 0, runExplain},
    {"headers", 1, 2, 0, runHeaders},
    {"help", 1, 1, 0, runHelp},
    {"import", 1, 3, 0, runImport},
    {"indices", 1, 2, 0, runIndices},
    {"load", 1, 2, 0, runLoad},
    {"mode", 1, 2, 0, runMode},
    {"nullvalue", 1, 2, 2, runNullvalue},
    {"output", 1, 2, 2, runOutput},
    {"prompt", 1, 2, 3, runPrompt},
    {"quit", 1, 1, 0, runExit},
    {"read", 1, 2, 2, runRead},
    {"schema", 1, 1, 0, runSchema},
    {"separator", 1, 2, 2, runSeparator},
    {"show", 1, 1, 0, runShow},
    {"tables", 2, 1, 0, runTables},
    {"timeout", 2, 2, 0, runTimeout},
    {"width", 1, 1, 0, runWidth},
};

}  // namespace

// Resolves backslash escapes in place. An escape takes at least two characters and yields one, so
// the write position never passes the read position. A backslash before a character with no
// special meaning gives that character.
void resolveEscapes(char* z) {
  char* w = z;
  for (const char* r = z; *r; ++r) {
    if (*r != '\\') {
      *w++ = *r;
      continue;
    }
    ++r;
    if (!*r) break;  // a trailing backslash is dropped
    if (*r == 'n') {
      *w++ = '\n';
    } else if (*r == 't') {
      *w++ = '\t';
    } else if (*r == 'r') {
      *w++ = '\r';
    } else if (isOctal(*r)) {
      // Takes one to three octal digits: "\101" goes 1, 8, 65, the letter A. Three digits can
      // reach 511, and the mask keeps the low byte, so "\777" gives 255.
      int v = *r - '0';
      if (isOctal(r[1])) {
        v = v * 8 + (*++r - '0');
        if (isOctal(r[1])) v = v * 8 + (*++r - '0');
      }
      *w++ = static_cast<char>(v & 0xFF);
    } else {
      *w++ = *r;
    }
  }
  *w = 0;
}

// Gives 1 for on or yes in any case, otherwise the number the word starts with, so "off" and "no"
// give 0 and "2" gives 2. The word is lowercased in place.
int parseOnOff(char* z) {
  int value = atoi(z);
  for (char* p = z; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  if (!strcmp(z, "on") || !strcmp(z, "yes")) return 1;
  return value;
}

int setOutput(ShellState& s, const char* name) {
  if (s.output && s.output != stdout) fclose(s.output);
  // Set before fopen can fail, so `s.output` does not keep pointing at the closed stream.
  s.output = stdout;
  if (!strcmp(name, "stdout")) {
    copyBounded(s.outputName, sizeof s.outputName, "stdout");
    return 0;
  }
  FILE* f = fopen(name, "wb");
  if (!f) {
    fprintf(stderr, "can't write to \"%s\"\n", name);
    copyBounded(s.outputName, sizeof s.outputName, "stdout");
    return 1;
  }
  setvbuf(f, nullptr, _IOFBF, 1 << 16);
  s.output = f;
  copyBounded(s.outputName, sizeof s.outputName, name);
  return 0;
}

// Splits the line into words in place, then runs the first table row that fits. The words point
// into `line`, so it must be writable, and commands may alter them. A line that fits no row
// returns 0 after a message.
int runDotCommand(char* line, ShellState& s) {
  char* args[kMaxWords];
  int nArg = 0;
  char* p = line + 1;
  while (*p && nArg < kMaxWords) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    if (*p == '\'' || *p == '"') {
      char quote = *p++;
      args[nArg++] = p;
      while (*p && *p != quote) ++p;
      if (*p == quote) *p++ = 0;
      // Double-quoted and bare words resolve escapes; single quotes keep backslashes as typed. The
      // end of the word is found first, so a backslash does not hide a closing quote.
      if (quote == '"') resolveEscapes(args[nArg - 1]);
    } else {
      args[nArg++] = p;
      while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
      if (*p) *p++ = 0;
      resolveEscapes(args[nArg - 1]);
    }
  }
  if (nArg == 0) return 0;

  const char* word = args[0];
  size_t n = strlen(word);
  // A row that does not fit lets the search go on, so arguments can decide: ".e on" is echo, but
  // ".e" alone has too few words for it and becomes exit. ".d" is dump, because databases needs
  // two letters.
  for (const Command& c : kCommands) {
    // The first-letter test also rejects an empty word, which strncmp over 0 letters would match
    // to every row.
    if (c.name[0] != word[0] || strncmp(c.name, word, n) != 0) continue;
    if (static_cast<int>(n) < c.minLetters || nArg < c.minArgs || (c.maxArgs && nArg > c.maxArgs)) continue;
    return c.run(s, nArg, args);
  }
  fprintf(stderr, "unknown command or invalid arguments:  \"%s\". Enter \".help\" for help\n", word);
  return 0;
}

}  // namespace kova::shell
