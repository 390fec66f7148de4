// The script reader: lines or scrambled records in, statements and dot
// commands out, and ".read" with its all-or-nothing transaction.
#include <sqlite3.h>
#include <stdio_ext.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "shell/statement_scanner.h"
#include "storage/common/file_layer.h"
#include "storage/storage.h"

namespace kova::shell {

LineReader::~LineReader() { free(buf_); }

char* LineReader::next(FILE* in, const char* prompt, size_t* length) {
  if (prompt && *prompt) {
    fputs(prompt, stdout);
    fflush(stdout);
  }
  ssize_t n = getline(&buf_, &cap_, in);
  if (n < 0) return nullptr;
  if (n > 0 && buf_[n - 1] == '\n') buf_[--n] = 0;
  // The line is a C text: it ends at its first zero byte.
  if (length) *length = strlen(buf_);
  return buf_;
}

namespace {
// isspace() of the C locale, without a call per byte.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

bool isBlankText(const char* z) {
  while (*z) {
    const char c = *z;
    if (isSpace(c)) {
      ++z;
    } else if (c == '/' && z[1] == '*') {
      const char* end = strstr(z + 2, "*/");
      if (!end) return false;
      z = end + 2;
    } else if (c == '-' && z[1] == '-') {
      while (*z && *z != '\n') ++z;
    } else {
      return false;
    }
  }
  return true;
}

bool isGoLine(const char* z) {
  while (isSpace(*z)) ++z;
  if (*z == '/') return isBlankText(z + 1);
  if (tolower(static_cast<unsigned char>(z[0])) == 'g' && tolower(static_cast<unsigned char>(z[1])) == 'o')
    return isBlankText(z + 2);
  return false;
}

int execWithPrinter(ShellState& view, const char* sql) {
  char* err = nullptr;
  view.rowCount = 0;
  int rc = sqlite3_exec(view.connection, sql, printRowCallback, &view, &err);
  if (rc != SQLITE_OK || err) {
    fprintf(stderr, "Error: %s\n", err ? err : sqlite3_errmsg(view.connection));
    if (rc == SQLITE_OK) rc = SQLITE_ERROR;
  }
  sqlite3_free(err);
  return rc;
}

namespace {

// Trimmed text equals `word` exactly.
bool statementIs(const std::string& stmt, const char* word) {
  size_t b = 0, e = stmt.size();
  while (b < e && isspace(static_cast<unsigned char>(stmt[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(stmt[e - 1]))) --e;
  size_t n = strlen(word);
  return e - b == n && stmt.compare(b, n, word) == 0;
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// The state as ".read" runs its own transaction statements: list mode, no headers.
int execQuiet(ShellState& s, const char* sql) {
  ShellState view = s;
  view.outputMode = kModeList;
  view.headers = 0;
  return execWithPrinter(view, sql);
}

// ---- What a script may do to the transaction that ".read" holds for it ----
//
// Each statement of the reader is checked by the connection's authorizer as
// it is prepared, before it can take effect: the engine reports transaction
// and savepoint statements there with their savepoint names.

// The savepoints of the run's connection, innermost last: those that the
// reader's statements and its nested ".read"s made.
//
// Looking a name up walks down from the innermost one. A RELEASE or
// ROLLBACK TO that finds its savepoint drops every one it walked past, so
// each savepoint is walked past about once; a walk that does not find it
// ends the reading. So the bookkeeping costs a bounded amount per
// statement, however deep the savepoints nest.
class SavepointStack {
 public:
  void push(const char* name, bool ours) {
    if (ours) ours_.push_back(list_.size());
    list_.push_back({name, ours});
  }
  // The innermost savepoint named `name` (ASCII case ignored, as the engine
  // does) at index `floor` or above, or -1.
  long find(const char* name, long floor = 0) const {
    for (long i = static_cast<long>(list_.size()) - 1; i >= floor; --i)
      if (sqlite3_stricmp(list_[i].name.c_str(), name) == 0) return i;
    return -1;
  }
  // The innermost savepoint of a nested ".read", or -1.
  long innermostOurs() const { return ours_.empty() ? -1 : static_cast<long>(ours_.back()); }
  // Drops the savepoints from index `n` on.
  void truncate(size_t n) {
    if (n >= list_.size()) return;
    list_.resize(n);
    while (!ours_.empty() && ours_.back() >= n) ours_.pop_back();
  }
  void clear() { truncate(0); }

 private:
  struct Entry {
    std::string name;
    bool ours;  // the savepoint of a nested ".read"
  };
  std::vector<Entry> list_;
  std::vector<size_t> ours_;  // indices of ours, innermost last
};
SavepointStack gSavepoints;

enum class SavepointStep { kNone, kBegin, kRelease, kRollbackTo };

// What the authorizer saw of the statement being prepared. It only notes:
// the reader decides once the statement is prepared, when it knows whether
// the statement is an EXPLAIN, which only describes itself.
struct StatementCheck {
  bool endsTransaction = false;  // COMMIT, END or ROLLBACK
  SavepointStep step = SavepointStep::kNone;
  std::string name;
  bool emptyResultPragma = false;
};
StatementCheck* gCheck = nullptr;  // set only while the reader prepares a statement

const char kRefusal[] = "a script read by .read must not end its transaction";

int checkStatement(void*, int action, const char* a, const char* b, const char*, const char*) {
  if (storage::isWalRequest(action, a, b)) return SQLITE_DENY;  // the storage layer's own refusal
  StatementCheck* c = gCheck;
  if (!c || !a) return SQLITE_OK;
  if (action == SQLITE_PRAGMA) {
    if (sqlite3_stricmp(a, "empty_result_callbacks") == 0) c->emptyResultPragma = true;
  } else if (action == SQLITE_TRANSACTION) {
    // BEGIN fails inside the transaction by itself.
    if (sqlite3_stricmp(a, "BEGIN") != 0) c->endsTransaction = true;
  } else if (action == SQLITE_SAVEPOINT && b) {
    c->step = sqlite3_stricmp(a, "BEGIN") == 0     ? SavepointStep::kBegin
              : sqlite3_stricmp(a, "RELEASE") == 0 ? SavepointStep::kRelease
                                                   : SavepointStep::kRollbackTo;
    c->name = b;
  }
  return SQLITE_OK;
}

// Whether a prepared statement of a script at ".read" depth `depth` would
// end the transaction that ".read" holds, or take one of its savepoints
// with it. `found` gets the savepoint a RELEASE or ROLLBACK TO names (-1:
// not yet looked up).
bool endsHeldTransaction(const StatementCheck& c, int depth, long& found) {
  found = -1;
  if (depth == 0) return false;
  if (c.endsTransaction) return true;
  if (c.step != SavepointStep::kRelease && c.step != SavepointStep::kRollbackTo) return false;
  const long ours = gSavepoints.innermostOurs();
  if (ours < 0) return false;
  found = gSavepoints.find(c.name.c_str(), ours + 1);
  if (found >= 0) return false;
  // Only one made before the script's own ".read" began, or none (the
  // engine then fails the statement itself): the reading ends either way.
  return gSavepoints.find(c.name.c_str()) >= 0;
}

// After a statement that ran: the savepoints as the engine now holds them.
void noteSavepoints(sqlite3* db, const StatementCheck& c, long found) {
  if (c.step == SavepointStep::kBegin) {
    gSavepoints.push(c.name.c_str(), false);
  } else if (c.step != SavepointStep::kNone) {
    long i = found >= 0 ? found : gSavepoints.find(c.name.c_str());
    if (i >= 0) gSavepoints.truncate(static_cast<size_t>(i) + (c.step == SavepointStep::kRollbackTo ? 1 : 0));
  }
  if (sqlite3_get_autocommit(db)) gSavepoints.clear();
}

// Runs the statements of `sql` one after another as sqlite3_exec() would,
// rows going to the row printer, each checked before it runs. Returns the
// engine's code; on failure `message` holds the engine's text and `refused`
// whether the check stopped it.
int runStatements(ShellState& s, const char* sql, std::string& message, bool& refused) {
  sqlite3* db = s.connection;
  std::vector<char*> row;
  for (;;) {
    // Passed over between statements as sqlite3_exec() does; the engine's
    // tokenizer would refuse some of these (\v).
    while (isSpace(*sql)) ++sql;
    if (!*sql) break;
    if (sqlite3_get_autocommit(db)) gSavepoints.clear();
    StatementCheck check;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    gCheck = &check;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, &tail);
    gCheck = nullptr;
    if (rc != SQLITE_OK) {
      message = sqlite3_errmsg(db);
      return rc;
    }
    if (!stmt) break;  // only blanks and comments were left
    sql = tail;
    long found = -1;
    if (sqlite3_stmt_isexplain(stmt)) {
      check.step = SavepointStep::kNone;  // it only describes itself
    } else if (endsHeldTransaction(check, s.readDepth, found)) {
      sqlite3_finalize(stmt);
      refused = true;
      message = kRefusal;
      return SQLITE_AUTH;
    }
    const int n = sqlite3_column_count(stmt);
    row.assign(2 * static_cast<size_t>(n), nullptr);
    char** names = row.data();
    char** values = names + n;
    bool named = false;
    auto nameColumns = [&] {
      for (int i = 0; i < n; ++i) names[i] = const_cast<char*>(sqlite3_column_name(stmt, i));
      named = true;
    };
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!named) nameColumns();
      for (int i = 0; i < n; ++i) {
        values[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(stmt, i)));
        if (!values[i] && sqlite3_column_type(stmt, i) != SQLITE_NULL) rc = SQLITE_NOMEM;
      }
      if (rc == SQLITE_NOMEM) break;
      if (printRowCallback(&s, n, values, names) != 0) {
        rc = SQLITE_ABORT;
        break;
      }
    }
    if (rc == SQLITE_DONE && check.emptyResultPragma) {
      sqlite3_stmt* q = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA empty_result_callbacks", -1, &q, nullptr) == SQLITE_OK &&
          sqlite3_step(q) == SQLITE_ROW)
        s.emptyResultCallbacks = sqlite3_column_int(q, 0);
      sqlite3_finalize(q);
    }
    // With "PRAGMA empty_result_callbacks" on, a statement without rows
    // still calls the printer once, without values.
    if (rc == SQLITE_DONE && !named && s.emptyResultCallbacks) {
      nameColumns();
      printRowCallback(&s, n, nullptr, names);
    }
    if (rc != SQLITE_DONE) {
      message = rc == SQLITE_ABORT ? "query aborted" : rc == SQLITE_NOMEM ? "out of memory" : sqlite3_errmsg(db);
      sqlite3_finalize(stmt);
      return rc;
    }
    sqlite3_finalize(stmt);
    noteSavepoints(db, check, found);
  }
  return SQLITE_OK;
}

// Reads a script's lines or records and runs its statements and dot commands.
class ScriptReader {
 public:
  ScriptReader(ShellState& s, FILE* in) : s_(s), in_(in), src_(in ? in : stdin) {}
  int run(bool* endedInside);

 private:
  enum class Got { kLine, kEnd, kStop };
  Got nextLine(char** line);
  bool handle(char* line);  // false: the reading ends
  void gather(const char* line, int number);
  void runStatement();

  ShellState& s_;
  FILE* const in_;  // null: standard input with prompts
  FILE* const src_;
  int errors_ = 0;
  int lineNumber_ = 0;
  int number_ = 0;  // of the line being handled
  int startLine_ = 0;
  bool recordMode_ = false;
  bool haveStatement_ = false;
  std::string statement_;
  StatementScanner scanner_;
  LineReader lines_;
  std::vector<char> record_;
  // Dump frame handling (see RunOptions::acceptDumpFrame).
  bool frame_ = s_.acceptDumpFrame && s_.readDepth == 1;
  int statementsSeen_ = 0;
  bool commitSeen_ = false;
};

ScriptReader::Got ScriptReader::nextLine(char** line) {
  if (recordMode_) {
    unsigned char lengthBytes[4];
    size_t got = fread(lengthBytes, 1, 4, src_);
    if (got == 0) return Got::kEnd;
    if (got < 4) {  // the file ends inside a record
      errors_ = 1;
      return Got::kStop;
    }
    uint32_t n = (uint32_t(lengthBytes[0]) << 24) | (uint32_t(lengthBytes[1]) << 16) |
                 (uint32_t(lengthBytes[2]) << 8) | uint32_t(lengthBytes[3]);
    if (n > kMaxRecord) {
      printf("%d\n%X-%X-%X-%X\n", static_cast<int32_t>(n), lengthBytes[0], lengthBytes[1], lengthBytes[2],
             lengthBytes[3]);
      errors_ = 1;
      return Got::kStop;
    }
    record_.resize(size_t(n) + 1);
    if (fread(record_.data(), 1, n, src_) != n) {
      errors_ = 1;
      return Got::kStop;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record_.data());
    storage::xorcode(bytes, static_cast<int>(n), bytes);
    record_[n] = 0;
    *line = record_.data();
  } else {
    const char* prompt = nullptr;
    if (!in_) prompt = haveStatement_ ? morePrompt : firstPrompt;
    *line = lines_.next(src_, prompt, nullptr);
    if (!*line) return Got::kEnd;
  }
  if (lineNumber_ == 0) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(*line);
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
      printf("file encode UTF-8\n");
      *line += 3;
    } else if (u[0] == 0xFE && u[1] == 0xFF) {
      printf("file encode UTF-16 Big Endian\n");
      printf("READ BREAK\n");
      errors_ = 1;  // nothing of the script ran: not a success
      return Got::kStop;
    } else if (u[0] == 0xFF && u[1] == 0xFE) {
      printf("file encode UTF-16 Little Endian\n");
      printf("READ BREAK\n");
      errors_ = 1;
      return Got::kStop;
    } else if (u[0] == 0xFD && u[1] == 0xFF) {
      printf("zakodowany plik\n");
      // Records are unscrambled with the run's key, which is in force only
      // once its connection is open (a start-up script comes before that).
      openShellDatabase(s_);
      recordMode_ = true;
      return nextLine(line);
    }
  }
  number_ = ++lineNumber_;
  return Got::kLine;
}

void ScriptReader::gather(const char* line, int number) {
  const size_t n = strlen(line);
  const size_t from = statement_.size();
  if (!haveStatement_) {
    try {
      statement_.assign(line, n);
    } catch (const std::bad_alloc&) {
      fprintf(stderr, "out of memory\n");
      throw ShellExit{1};
    }
    haveStatement_ = true;
    startLine_ = number;
  } else {
    statement_ += '\n';
    statement_.append(line, n);
  }
  // The scanner sees exactly the statement's bytes.
  scanner_.feed(statement_.data() + from, statement_.size() - from);
}

void ScriptReader::runStatement() {
  s_.rowCount = 0;
  openShellDatabase(s_);
  bool skip = false;
  if (frame_) {
    if (commitSeen_) {
      fprintf(stderr, "SQL error near line %d: statement after the dump's closing COMMIT\n", startLine_);
      ++errors_;
      skip = true;
    } else if (statementsSeen_ == 0 && statementIs(statement_, "BEGIN TRANSACTION;")) {
      skip = true;  // the run's own transaction stands in for it
    } else if (statementIs(statement_, "COMMIT;")) {
      commitSeen_ = true;
      skip = true;
    }
  }
  ++statementsSeen_;
  if (!skip) {
    // Under ".read" the script runs inside the transaction that ".read" holds
    // for it; the checks refuse what would end it. One that the engine ends
    // by itself (a conflict resolved by ROLLBACK) fails the script too.
    sqlite3* db = s_.connection;
    const bool held = s_.readDepth > 0 && !sqlite3_get_autocommit(db);
    std::string message;
    bool refused = false;
    int rc = runStatements(s_, statement_.c_str(), message, refused);
    const bool ended = held && sqlite3_get_autocommit(db);
    if (rc != SQLITE_OK || ended) {
      if (!in_ && shellInteractive)
        fprintf(stderr, "SQL error: ");
      else
        fprintf(stderr, "SQL error near line %d: ", startLine_);
      fprintf(stderr, "%s\n", refused || rc == SQLITE_OK ? kRefusal : message.c_str());
      ++errors_;
    }
  }
  statement_.clear();
  haveStatement_ = false;
  scanner_.reset();
}

bool ScriptReader::handle(char* line) {
  if (!haveStatement_ && isBlankText(line)) return true;

  if (!haveStatement_ && line[0] == '.') {
    int r = runDotCommand(line, s_);
    if (r == 2) return false;
    if (r == 0) return true;
    ++errors_;
    return false;
  }

  // A "go" or "/" line ends the statement gathered before it, as a ";" line
  // would, when that statement followed by ";" is complete: the one lexical
  // rule of the stock command, the same at the prompt and in a file. Inside
  // a string, a comment or a trigger body it is a line like any other.
  const char* text = line;
  if (s_.goLines && isGoLine(line)) {
    if (!haveStatement_) return true;  // nothing to end
    StatementScanner ended = scanner_;
    ended.feed(";", 1);
    if (ended.complete()) text = ";";
  }

  gather(text, number_);
  if (scanner_.complete()) runStatement();
  return errors_ == 0;
}

int ScriptReader::run(bool* endedInside) {
  for (;;) {
    // What the last statement printed goes out before the next line is
    // read; with nothing pending there is nothing to flush.
    if (__fpending(s_.output) > 0) fflush(s_.output);
    char* line = nullptr;
    Got got = nextLine(&line);
    if (got != Got::kLine) break;
    if (s_.echo) printf("%s\n", line);
    if (!handle(line)) break;
  }

  if (haveStatement_ && !isBlankText(statement_.c_str())) {
    printf("Incomplete SQL: %s\n", statement_.c_str());
    // Input that ends inside a statement was cut short: what it held was
    // not applied. At the prompt the user saw it.
    if ((in_ || recordMode_) && errors_ == 0) {
      fprintf(stderr, "SQL error near line %d: incomplete input\n", startLine_);
      errors_ = 1;
      if (endedInside) *endedInside = true;
    }
  }
  printf("Liczba bledow :%d\n", errors_);
  return errors_;
}

}  // namespace

void installStatementChecks(sqlite3* db) { sqlite3_set_authorizer(db, checkStatement, nullptr); }

int readScript(ShellState& s, FILE* in, bool* endedInside) {
  ScriptReader reader(s, in);
  return reader.run(endedInside);
}

int readCommand(ShellState& s, const char* file) {
  // A script that reads itself, directly or through others, would nest until
  // the stack runs out; so deep a nesting fails like a failing statement.
  constexpr int kMaxReadDepth = 32;
  if (s.readDepth >= kMaxReadDepth) {
    fprintf(stderr, "Error: \".read\" nested deeper than %d scripts at \"%s\"\n", kMaxReadDepth, file);
    return 1;
  }
  std::unique_ptr<FILE, FileCloser> in(fopen(file, "rb"));
  if (!in) {
    fprintf(stderr, "can't open \"%s\"\n", file);
    return -1;
  }
  openShellDatabase(s);
  sqlite3* db = s.connection;

  // Inside a transaction a nested script gets a savepoint, so that its end
  // never ends the outer script's transaction.
  bool nested = !sqlite3_get_autocommit(db);
  char savepoint[48];
  snprintf(savepoint, sizeof savepoint, "kova_read_%d", s.readDepth + 1);
  std::string sql;
  if (nested) {
    sql = std::string("SAVEPOINT ") + savepoint + ";";
    if (execQuiet(s, sql.c_str()) != SQLITE_OK) return 1;
    gSavepoints.push(savepoint, true);
  } else {
    gSavepoints.clear();
    // Without the transaction the script could be applied in part.
    if (execQuiet(s, "BEGIN TRANSACTION;") != SQLITE_OK) return 1;
  }

  ++s.readDepth;
  int result;
  try {
    result = readScript(s, in.get(), nullptr);
  } catch (...) {
    --s.readDepth;
    throw;  // the connection's close rolls the transaction back
  }
  --s.readDepth;

  // The checks keep the script from ending the transaction; the engine may
  // still have rolled it back itself (a failed statement), with nothing
  // left to roll back or release.
  const bool open = !sqlite3_get_autocommit(db);
  if (nested) {
    if (open) {
      if (result != 0) {
        sql = std::string("ROLLBACK TO ") + savepoint + ";";
        execQuiet(s, sql.c_str());
      }
      sql = std::string("RELEASE ") + savepoint + ";";
      execQuiet(s, sql.c_str());
    }
    long i = gSavepoints.innermostOurs();  // this one's: those of the scripts it read are gone
    if (i >= 0) gSavepoints.truncate(static_cast<size_t>(i));
  } else if (result != 0) {
    if (open) execQuiet(s, "ROLLBACK;");
  } else {
    if (execQuiet(s, "COMMIT;") != SQLITE_OK && open) {
      // Not committed means not applied: never report that as success.
      if (!sqlite3_get_autocommit(db)) execQuiet(s, "ROLLBACK;");
      result = 1;
    }
  }
  return result;
}

}  // namespace kova::shell
