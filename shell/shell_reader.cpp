// The script reader: lines or scrambled records in, statements and dot
// commands out, and ".read" with its all-or-nothing transaction.
#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "shell/shell_internal.h"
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

bool endsWithSemicolon(const char* text, size_t length) {
  while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1]))) --length;
  return length > 0 && text[length - 1] == ';';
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

bool hasNonSpace(const char* z) {
  for (; *z; ++z)
    if (!isspace(static_cast<unsigned char>(*z))) return true;
  return false;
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

enum class GoLine { kEnds, kText, kMaybe };

// What a "go" line means after `statement`. Inside a string, a comment or a
// trigger body it is text. Where the statement could go on below it (a
// view's "a", "/", "b", or an open parenthesis) only the lines after it tell,
// so it stays open. A syntax error inside the statement, or a statement
// followed by others, cannot be mended by more lines: it ends there.
GoLine goLineMeaning(ShellState& s, const std::string& statement, bool prompting) {
  std::string ended = statement + "\n;";
  if (!sqlite3_complete(ended.c_str())) return GoLine::kText;
  // Someone typing "go" at the prompt wants it run now.
  if (prompting) return GoLine::kEnds;
  openShellDatabase(s);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(s.connection, statement.c_str(), -1, &stmt, &tail);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_OK) return tail && !isBlankText(tail) ? GoLine::kEnds : GoLine::kMaybe;
  static const std::string kSyntax = "syntax error";
  std::string message = sqlite3_errmsg(s.connection);
  bool syntax = message.size() >= kSyntax.size() &&
                message.compare(message.size() - kSyntax.size(), kSyntax.size(), kSyntax) == 0;
  return syntax ? GoLine::kEnds : GoLine::kMaybe;
}

bool firstStatementPrepares(ShellState& s, const std::string& statement) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(s.connection, statement.c_str(), -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
  return rc == SQLITE_OK;
}

struct HeldLine {
  std::string text;
  int number;
};

int refuseCommit(void* refused) {
  *static_cast<bool*>(refused) = true;
  return 1;
}

}  // namespace

int readScript(ShellState& s, FILE* in) {
  FILE* src = in ? in : stdin;
  int errors = 0;
  int lineNumber = 0;
  int startLine = 0;
  bool recordMode = false;
  bool haveStatement = false;
  std::string statement;
  LineReader lines;
  std::vector<char> record;
  // Dump frame handling (see RunOptions::acceptDumpFrame).
  bool frame = s.acceptDumpFrame && s.readDepth == 1;
  int statementsSeen = 0;
  bool commitSeen = false;
  // A "go" line held open in `statement` (GoLine::kMaybe): when the statement
  // ends, it runs whole if it prepares; else the line ends the part before it,
  // as a "go" line always did, and the lines from there on are read again.
  bool goHeld = false;
  size_t goAt = 0;                 // length of the statement before the line
  std::vector<HeldLine> sinceGo;   // the line and those after it
  std::deque<HeldLine> readAgain;  // read before the input
  std::string againText;

  auto endAtGo = [&]() {
    statement.resize(goAt);
    statement += "\n;";
    readAgain.insert(readAgain.begin(), sinceGo.begin() + 1, sinceGo.end());
  };

  auto runStatement = [&]() {
    s.rowCount = 0;
    openShellDatabase(s);
    bool skip = false;
    if (frame) {
      if (commitSeen) {
        fprintf(stderr, "SQL error near line %d: statement after the dump's closing COMMIT\n", startLine);
        ++errors;
        skip = true;
      } else if (statementsSeen == 0 && statementIs(statement, "BEGIN TRANSACTION;")) {
        skip = true;  // the run's own transaction stands in for it
      } else if (statementIs(statement, "COMMIT;")) {
        commitSeen = true;
        skip = true;
      }
    }
    ++statementsSeen;
    if (!skip) {
      char* err = nullptr;
      // Under ".read" the script runs inside the transaction that ".read"
      // holds for it. A COMMIT of its own is refused (the engine rolls back
      // instead), and a ROLLBACK of its own ends the script: otherwise the
      // work after it would be applied even when the script then fails.
      const bool held = s.readDepth > 0 && !sqlite3_get_autocommit(s.connection);
      bool refused = false;
      if (held) sqlite3_commit_hook(s.connection, refuseCommit, &refused);
      int rc = sqlite3_exec(s.connection, statement.c_str(), printRowCallback, &s, &err);
      if (held) sqlite3_commit_hook(s.connection, nullptr, nullptr);
      const bool ended = held && sqlite3_get_autocommit(s.connection);
      if (rc != SQLITE_OK || err || ended) {
        char prefix[64];
        if (!in && shellInteractive)
          snprintf(prefix, sizeof prefix, "SQL error:");
        else
          snprintf(prefix, sizeof prefix, "SQL error near line %d:", startLine);
        const char* why = refused || (rc == SQLITE_OK && !err)
                              ? "a script read by .read must not end its transaction"
                              : err ? err : sqlite3_errmsg(s.connection);
        fprintf(stderr, "%s %s\n", prefix, why);
        sqlite3_free(err);
        ++errors;
      }
    }
    statement.clear();
    haveStatement = false;
    goHeld = false;
    sinceGo.clear();
  };

  for (;;) {
    fflush(s.output);
    char* line = nullptr;
    int number;
    bool ended = false;
    if (!readAgain.empty()) {
      againText = std::move(readAgain.front().text);
      number = readAgain.front().number;
      readAgain.pop_front();
      line = againText.data();
    } else {
      if (recordMode) {
        unsigned char lengthBytes[4];
        size_t got = fread(lengthBytes, 1, 4, src);
        if (got > 0 && got < 4) {  // the file ends inside a record
          errors = 1;
          break;
        }
        if (got == 0) {
          ended = true;
        } else {
          uint32_t n = (uint32_t(lengthBytes[0]) << 24) | (uint32_t(lengthBytes[1]) << 16) |
                       (uint32_t(lengthBytes[2]) << 8) | uint32_t(lengthBytes[3]);
          if (n > kMaxRecord) {
            printf("%d\n%X-%X-%X-%X\n", static_cast<int32_t>(n), lengthBytes[0], lengthBytes[1], lengthBytes[2],
                   lengthBytes[3]);
            errors = 1;
            break;
          }
          record.resize(size_t(n) + 1);
          if (fread(record.data(), 1, n, src) != n) {
            errors = 1;
            break;
          }
          unsigned char* bytes = reinterpret_cast<unsigned char*>(record.data());
          storage::xorcode(bytes, static_cast<int>(n), bytes);
          record[n] = 0;
          line = record.data();
        }
      } else {
        const char* prompt = nullptr;
        if (!in) prompt = haveStatement ? morePrompt : firstPrompt;
        line = lines.next(src, prompt, nullptr);
        ended = !line;
      }
      if (ended) {
        // A held "go" line ends the statement before it after all.
        if (!goHeld) break;
        endAtGo();
        runStatement();
        if (errors > 0) break;
        continue;
      }

      if (lineNumber == 0) {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(line);
        if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
          printf("file encode UTF-8\n");
          line += 3;
        } else if (u[0] == 0xFE && u[1] == 0xFF) {
          printf("file encode UTF-16 Big Endian\n");
          printf("READ BREAK\n");
          errors = 1;  // nothing of the script ran: not a success
          break;
        } else if (u[0] == 0xFF && u[1] == 0xFE) {
          printf("file encode UTF-16 Little Endian\n");
          printf("READ BREAK\n");
          errors = 1;
          break;
        } else if (u[0] == 0xFD && u[1] == 0xFF) {
          printf("zakodowany plik\n");
          // Records are unscrambled with the run's key, which is in force only
          // once its connection is open (a start-up script comes before that).
          openShellDatabase(s);
          recordMode = true;
          continue;
        }
      }

      number = ++lineNumber;
      if (s.echo) printf("%s\n", line);
    }

    if (!haveStatement && isBlankText(line)) continue;

    if (!haveStatement && line[0] == '.') {
      int r = runDotCommand(line, s);
      if (r == 2) break;
      if (r == 0) continue;
      ++errors;
      break;
    }

    const char* text = line;
    if (isGoLine(line)) {
      GoLine meaning = haveStatement ? goLineMeaning(s, statement, !in) : GoLine::kEnds;
      if (meaning == GoLine::kEnds) {
        text = ";";
      } else if (meaning == GoLine::kMaybe && !goHeld) {
        goHeld = true;
        goAt = statement.size();
      }
    }
    if (goHeld) sinceGo.push_back({line, number});
    if (!haveStatement) {
      if (!hasNonSpace(text)) continue;
      try {
        statement.assign(text);
      } catch (const std::bad_alloc&) {
        fprintf(stderr, "out of memory\n");
        throw ShellExit{1};
      }
      haveStatement = true;
      startLine = number;
    } else {
      statement += '\n';
      statement += text;
    }

    if (endsWithSemicolon(statement.data(), statement.size()) && sqlite3_complete(statement.c_str())) {
      openShellDatabase(s);
      if (goHeld && !firstStatementPrepares(s, statement)) endAtGo();
      runStatement();
      if (errors > 0) break;
    }
  }

  if (haveStatement && !isBlankText(statement.c_str())) {
    printf("Incomplete SQL: %s\n", statement.c_str());
    // Records always end in ";": an open statement at the end of a scrambled
    // script means it was read with the wrong key.
    if (recordMode) errors = 1;
  }
  printf("Liczba bledow :%d\n", errors);
  return errors;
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
  } else if (execQuiet(s, "BEGIN TRANSACTION;") != SQLITE_OK) {
    // Without the transaction the script could be applied in part.
    return 1;
  }

  ++s.readDepth;
  int result;
  try {
    result = readScript(s, in.get());
  } catch (...) {
    --s.readDepth;
    throw;  // the connection's close rolls the transaction back
  }
  --s.readDepth;

  if (nested) {
    if (result != 0) {
      sql = std::string("ROLLBACK TO ") + savepoint + ";";
      execQuiet(s, sql.c_str());
    }
    sql = std::string("RELEASE ") + savepoint + ";";
    execQuiet(s, sql.c_str());
  } else if (result != 0) {
    execQuiet(s, "ROLLBACK;");
  } else {
    bool open = !sqlite3_get_autocommit(db);
    if (execQuiet(s, "COMMIT;") != SQLITE_OK && open) {
      // Not committed means not applied: never report that as success.
      if (!sqlite3_get_autocommit(db)) execQuiet(s, "ROLLBACK;");
      result = 1;
    }
  }
  return result;
}

}  // namespace kova::shell
