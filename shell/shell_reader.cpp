// The script reader: lines or scrambled records in, statements and dot
// commands out, and ".read" with its all-or-nothing transaction.
#include <sqlite3.h>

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

bool isBlankText(const char* z) {
  while (*z) {
    unsigned char c = static_cast<unsigned char>(*z);
    if (isspace(c)) {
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
  while (isspace(static_cast<unsigned char>(*z))) ++z;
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

struct Savepoint {
  std::string name;
  bool ours;  // the savepoint of a nested ".read"
};
// The savepoints of the run's connection, innermost last: those that the
// reader's statements and its nested ".read"s made.
std::vector<Savepoint> gSavepoints;

enum class SavepointStep { kNone, kBegin, kRelease, kRollbackTo };

// What the authorizer saw of the statement being prepared.
struct StatementCheck {
  int depth = 0;  // ".read" nesting of its script
  bool refused = false;
  SavepointStep step = SavepointStep::kNone;
  std::string name;
  bool emptyResultPragma = false;
};
StatementCheck* gCheck = nullptr;  // set only while the reader prepares a statement

const char kRefusal[] = "a script read by .read must not end its transaction";

int findSavepoint(const char* name) {
  for (int i = static_cast<int>(gSavepoints.size()) - 1; i >= 0; --i)
    if (sqlite3_stricmp(gSavepoints[i].name.c_str(), name) == 0) return i;
  return -1;
}

int innermostOurs() {
  for (int i = static_cast<int>(gSavepoints.size()) - 1; i >= 0; --i)
    if (gSavepoints[i].ours) return i;
  return -1;
}

int checkStatement(void*, int action, const char* a, const char* b, const char*, const char*) {
  if (storage::isWalRequest(action, a, b)) return SQLITE_DENY;  // the storage layer's own refusal
  StatementCheck* c = gCheck;
  if (!c || !a) return SQLITE_OK;
  if (action == SQLITE_PRAGMA) {
    if (sqlite3_stricmp(a, "empty_result_callbacks") == 0) c->emptyResultPragma = true;
  } else if (action == SQLITE_TRANSACTION) {
    // COMMIT (END) and ROLLBACK; BEGIN fails inside the transaction by itself.
    if (c->depth > 0 && sqlite3_stricmp(a, "BEGIN") != 0) {
      c->refused = true;
      return SQLITE_DENY;
    }
  } else if (action == SQLITE_SAVEPOINT && b) {
    if (sqlite3_stricmp(a, "BEGIN") == 0) {
      c->step = SavepointStep::kBegin;
    } else {
      // Releasing or rolling back to a savepoint made before the script's
      // own ".read" began would take that ".read"'s savepoint with it.
      int i = findSavepoint(b);
      if (c->depth > 0 && i >= 0 && i <= innermostOurs()) {
        c->refused = true;
        return SQLITE_DENY;
      }
      c->step = sqlite3_stricmp(a, "RELEASE") == 0 ? SavepointStep::kRelease : SavepointStep::kRollbackTo;
    }
    c->name = b;
  }
  return SQLITE_OK;
}

// After a statement that ran: the savepoints as the engine now holds them.
void noteSavepoints(sqlite3* db, const StatementCheck& c) {
  int i = c.step == SavepointStep::kNone || c.step == SavepointStep::kBegin ? -1 : findSavepoint(c.name.c_str());
  if (c.step == SavepointStep::kBegin)
    gSavepoints.push_back({c.name, false});
  else if (c.step == SavepointStep::kRelease && i >= 0)
    gSavepoints.resize(i);
  else if (c.step == SavepointStep::kRollbackTo && i >= 0)
    gSavepoints.resize(i + 1);
  if (sqlite3_get_autocommit(db)) gSavepoints.clear();
}

// Runs the statements of `sql` one after another as sqlite3_exec() would,
// rows going to the row printer, each checked before it runs. Returns the
// engine's code; on failure `message` holds the engine's text and `refused`
// whether the check stopped it.
int runStatements(ShellState& s, const char* sql, std::string& message, bool& refused) {
  sqlite3* db = s.connection;
  std::vector<char*> row;
  while (*sql) {
    if (sqlite3_get_autocommit(db)) gSavepoints.clear();
    StatementCheck check;
    check.depth = s.readDepth;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    gCheck = &check;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, &tail);
    gCheck = nullptr;
    if (rc != SQLITE_OK) {
      refused = check.refused;
      message = sqlite3_errmsg(db);
      return rc;
    }
    if (!stmt) break;  // only blanks and comments were left
    sql = tail;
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
    noteSavepoints(db, check);
  }
  return SQLITE_OK;
}

// ---- "go" and "/" lines ----
//
// Outside strings, comments and trigger bodies, a "go" or "/" line after an
// unfinished statement either ends it (as ";" would) or belongs to it: "/"
// divides, and "go" may be a name. The first token of the next line that is
// not blank tells which, in nearly every case without asking the engine.

enum class GoMeaning { kUndecided, kEnds, kText, kAsk };

bool wordIs(const std::string& word, const char* const* list) {
  for (; *list; ++list)
    if (word == *list) return true;
  return false;
}

// Statements begin with these. Those in the first list are reserved: they
// can be neither a name nor an operand; the others can be names too.
const char* const kReservedStarts[] = {"ALTER", "COMMIT", "CREATE", "DELETE", "DROP", "INSERT", "SELECT", "UPDATE",
                                       "VALUES", nullptr};
const char* const kOtherStarts[] = {"ANALYZE", "ATTACH",   "BEGIN",     "DETACH", "END",  "EXPLAIN", "PRAGMA",
                                    "REINDEX", "RELEASE",  "REPLACE",   "ROLLBACK", "SAVEPOINT", "VACUUM",
                                    "WITH",    nullptr};

// `word` (upper case) opening the line after a go line of kind `kind`
// ('/' or 'g').
GoMeaning meaningOfWord(const std::string& word, char kind) {
  if (wordIs(word, kReservedStarts)) {
    // After a name "go", INSERT INTO go SELECT ... or VALUES ... goes on.
    if (kind == 'g' && (word == "SELECT" || word == "VALUES")) return GoMeaning::kAsk;
    return GoMeaning::kEnds;
  }
  return wordIs(word, kOtherStarts) ? GoMeaning::kAsk : GoMeaning::kText;
}

// The meaning by the first token of `line`; `inComment` carries a "/*"
// comment from one blank line to the next.
GoMeaning meaningOfLine(const char* line, char kind, bool& inComment) {
  if (!inComment && isGoLine(line)) return GoMeaning::kEnds;  // another go line
  const char* z = line;
  for (;;) {
    if (inComment) {
      const char* end = strstr(z, "*/");
      if (!end) return GoMeaning::kUndecided;
      z = end + 2;
      inComment = false;
    }
    while (isspace(static_cast<unsigned char>(*z))) ++z;
    if (!*z || (z[0] == '-' && z[1] == '-')) return GoMeaning::kUndecided;
    if (z[0] != '/' || z[1] != '*') break;
    inComment = true;
    z += 2;
  }
  if (z == line && *z == '.' && !isdigit(static_cast<unsigned char>(z[1]))) return GoMeaning::kEnds;  // a dot command
  if (*z == ';') return GoMeaning::kEnds;
  if (!isalpha(static_cast<unsigned char>(*z))) return GoMeaning::kText;  // a number, a quote, a sign...
  std::string word;
  for (; isalnum(static_cast<unsigned char>(*z)) || *z == '_' || *z == '$'; ++z)
    word += static_cast<char>(toupper(static_cast<unsigned char>(*z)));
  return meaningOfWord(word, kind);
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
  void settleGo(GoMeaning meaning);
  GoMeaning ask(const char* line);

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
  // A go line whose meaning waits for the next line that is not blank.
  bool goHeld_ = false;
  char goKind_ = 0;
  std::string goLine_;
  int goNumber_ = 0;
  std::vector<std::pair<std::string, int>> blankAfterGo_;
  bool goComment_ = false;
  size_t asked_ = 0;  // length of the text last given to ask() for this statement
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
  // The scanner sees the same bytes, each line ended: blanks after a text
  // change nothing of where it ends.
  scanner_.feed(line, n);
  scanner_.feed("\n", 1);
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
  asked_ = 0;
}

// Whether the engine reads the open statement, the go line and `line` as one
// statement so far. Asked at most for lengths that double, so that a long
// statement is not parsed again at every such line.
GoMeaning ScriptReader::ask(const char* line) {
  // Sized before it is copied: a line not asked about costs only itself.
  const size_t start = scanner_.statementStart();
  size_t size = statement_.size() - start + 1 + goLine_.size() + 1 + strlen(line);
  for (const auto& blank : blankAfterGo_) size += 1 + blank.first.size();
  if (asked_ > 0 && size < 2 * asked_) return GoMeaning::kText;
  asked_ = size;
  std::string text = statement_.substr(start);
  text += '\n';
  text += goLine_;
  for (const auto& blank : blankAfterGo_) (text += '\n') += blank.first;
  (text += '\n') += line;
  openShellDatabase(s_);
  auto prepares = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(s_.connection, sql, -1, &stmt, nullptr);
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK;
  };
  if (prepares(text.c_str())) return GoMeaning::kText;
  const std::string message = sqlite3_errmsg(s_.connection);
  if (message == "incomplete input") return GoMeaning::kText;
  // No line below can mend a syntax error.
  static const std::string kSyntax = "syntax error";
  const bool syntax = message.size() >= kSyntax.size() &&
                      message.compare(message.size() - kSyntax.size(), kSyntax.size(), kSyntax) == 0;
  if (syntax || message.compare(0, 18, "unrecognized token") == 0) return GoMeaning::kEnds;
  // It reads as one statement but fails, perhaps only for what the lines
  // below hold (its FROM): the go line ends what is before it only when that
  // stands by itself.
  return prepares(statement_.c_str() + start) ? GoMeaning::kEnds : GoMeaning::kText;
}

void ScriptReader::settleGo(GoMeaning meaning) {
  goHeld_ = false;
  if (meaning == GoMeaning::kEnds) {
    runStatement();
  } else {
    gather(goLine_.c_str(), goNumber_);
    for (const auto& blank : blankAfterGo_) gather(blank.first.c_str(), blank.second);
  }
  blankAfterGo_.clear();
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

  if (isGoLine(line)) {
    if (!haveStatement_) return true;  // nothing left to end
    if (!scanner_.insideQuote() && !scanner_.insideTrigger()) {
      // Someone typing "go" at the prompt wants it run now.
      if (!in_) {
        runStatement();
        return errors_ == 0;
      }
      goHeld_ = true;
      const char* z = line;
      while (isspace(static_cast<unsigned char>(*z))) ++z;
      goKind_ = *z == '/' ? '/' : 'g';
      goLine_ = line;
      goNumber_ = number_;
      goComment_ = false;
      return true;
    }
  }

  gather(line, number_);
  if (scanner_.complete()) runStatement();
  return errors_ == 0;
}

int ScriptReader::run(bool* endedInside) {
  for (;;) {
    fflush(s_.output);
    char* line = nullptr;
    Got got = nextLine(&line);
    if (got == Got::kStop) break;
    if (got == Got::kEnd) {
      if (goHeld_) settleGo(GoMeaning::kEnds);  // a go line at the end ends what is before it
      break;
    }
    if (goHeld_) {
      GoMeaning meaning = meaningOfLine(line, goKind_, goComment_);
      if (meaning == GoMeaning::kUndecided) {
        if (s_.echo) printf("%s\n", line);
        blankAfterGo_.emplace_back(line, number_);
        continue;
      }
      if (meaning == GoMeaning::kAsk) meaning = ask(line);
      settleGo(meaning);
      if (errors_ > 0) break;
    }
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
    gSavepoints.push_back({savepoint, true});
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
    int i = innermostOurs();  // this one's: those of the scripts it read are gone
    if (i >= 0) gSavepoints.resize(i);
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
