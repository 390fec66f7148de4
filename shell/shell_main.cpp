// Shell entry: the state record, the two passes over the arguments, opening
// the database, the start-up script, the usage text and the clean-up.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/call_lock.h"
#include "platform/export.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "storage/storage.h"

namespace kova::shell {

// Same handle as the connection in the run's ShellState. openShellDatabase sets both, and cleanUp
// closes the database through this one.
sqlite3* shellConnection = nullptr;
int shellBail = 0;
int shellInteractive = 0;
const char* shellProgramName = "";
char firstPrompt[20];
char morePrompt[20];
// Pattern that shellstatic() hands to the LIKE queries of dumpCommand. It only borrows the
// argument's memory, so it is set for one pattern at a time and put back to null.
const char* zShellStatic = nullptr;

// A null src gives an empty string and cap 0 writes nothing. With cap 20, a text of 25 characters
// keeps its first 19 and dst[19] holds the terminator.
void copyBounded(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

void initShellState(ShellState& s) {
  memset(&s, 0, sizeof s);
  // Needed after the memset, because mode 0 is kModeLine and not the default wanted here.
  s.outputMode = kModeList;
  copyBounded(s.separator, sizeof s.separator, "|");
  copyBounded(firstPrompt, sizeof firstPrompt, "sqlite> ");
  copyBounded(morePrompt, sizeof morePrompt, "   ...> ");
}

namespace {

void shellstaticFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  // Outside the commands that set it there is no pattern: NULL matches nothing.
  if (zShellStatic)
    sqlite3_result_text(ctx, zShellStatic, -1, SQLITE_TRANSIENT);
  else
    sqlite3_result_null(ctx);
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

bool fileExists(const char* name) { return access(name, F_OK) == 0; }

const char kUsageOptions[] =
    "   -init filename       read/process named file\n"
    "   -echo                print commands before execution\n"
    "   -[no]header          turn headers on or off\n"
    "   -bail                stop after hitting an error\n"
    "   -interactive         force interactive I/O\n"
    "   -batch               force batch I/O\n"
    "   -column              set output mode to 'column'\n"
    "   -csv                 set output mode to 'csv'\n"
    "   -html                set output mode to HTML\n"
    "   -line                set output mode to 'line'\n"
    "   -list                set output mode to 'list'\n"
    "   -separator 'x'       set output field separator (|)\n"
    "   -nullvalue 'text'    set text string for NULL values\n"
    "   -version             show SQLite version\n";

// Strips one pair of enclosing quotes, double (as the station writes paths)
// or single, as a dot command's word would lose them.
std::string unquotePath(const char* path) {
  size_t n = strlen(path);
  if (n >= 2 && (path[0] == '"' || path[0] == '\'') && path[n - 1] == path[0]) return std::string(path + 1, n - 2);
  return path;
}

// Input that ends with a transaction of its own still open (a dump cut
// before its COMMIT) has lost that work: never report it as done.
int failOpenTransaction(ShellState& s, int result) {
  if (!s.connection || sqlite3_get_autocommit(s.connection)) return result;
  sqlite3_exec(s.connection, "ROLLBACK;", nullptr, nullptr, nullptr);
  fprintf(stderr, "Error: incomplete transaction rolled back\n");
  return result != 0 ? result : 1;
}

int runShell(ShellState& s, int argc, char** argv) {
  const char* initFile = nullptr;

  // First pass: the options in front of the database name.
  int i;
  for (i = 1; i < argc - 1 && argv[i][0] == '-'; ++i) {
    const char* z = argv[i];
    if (!strcmp(z, "-separator") || !strcmp(z, "-nullvalue")) {
      ++i;
    } else if (!strcmp(z, "-init")) {
      initFile = argv[++i];
    } else if (!strcmp(z, "-key")) {
      free(s.key);
      s.key = strdup(argv[++i]);
      if (!s.key) throw std::bad_alloc();
    } else if (!strcmp(z, "-read") || !strcmp(z, "-dump") || !strcmp(z, "-dumpx")) {
      printf("%s: %s\n", z, argv[i + 1]);
      ++i;
    }
  }
  s.databaseName = i < argc ? argv[i++] : ":memory:";
  const char* firstCommand = i < argc ? argv[i] : nullptr;

  s.output = stdout;
  // A missing file is created only when something needs the database.
  if (fileExists(s.databaseName)) openShellDatabase(s);

  loadStartupScript(s, initFile);

  // Second pass.
  for (i = 1; i < argc && argv[i][0] == '-'; ++i) {
    const char* z = argv[i];
    if (z[1] == '-') ++z;
    auto needArgument = [&]() -> char* {
      if (i + 1 >= argc) printUsage();
      return argv[++i];
    };
    if (!strcmp(z, "-init") || !strcmp(z, "-key")) {
      needArgument();
    } else if (!strcmp(z, "-html")) {
      s.outputMode = kModeHtml;
    } else if (!strcmp(z, "-list")) {
      s.outputMode = kModeList;
    } else if (!strcmp(z, "-line")) {
      s.outputMode = kModeLine;
    } else if (!strcmp(z, "-column")) {
      s.outputMode = kModeColumn;
    } else if (!strcmp(z, "-csv")) {
      s.outputMode = kModeCsv;
      copyBounded(s.separator, sizeof s.separator, ",");
    } else if (!strcmp(z, "-separator")) {
      copyBounded(s.separator, sizeof s.separator, needArgument());
    } else if (!strcmp(z, "-nullvalue")) {
      copyBounded(s.nullText, sizeof s.nullText, needArgument());
    } else if (!strcmp(z, "-header")) {
      s.headers = 1;
    } else if (!strcmp(z, "-noheader")) {
      s.headers = 0;
    } else if (!strcmp(z, "-echo")) {
      s.echo = 1;
    } else if (!strcmp(z, "-bail")) {
      shellBail = 1;
    } else if (!strcmp(z, "-version")) {
      printf("%s\n", sqlite3_libversion());
      return 0;
    } else if (!strcmp(z, "-interactive")) {
      shellInteractive = 1;
    } else if (!strcmp(z, "-batch")) {
      shellInteractive = 0;
    } else if (!strcmp(z, "-help")) {
      printUsage();
    } else if (!strcmp(z, "-read") || !strcmp(z, "-dump") || !strcmp(z, "-dumpx")) {
      int action = !strcmp(z, "-read") ? kActionRead : !strcmp(z, "-dump") ? kActionDump : kActionDumpx;
      char* path = needArgument();
      for (char* c = path; *c; ++c) {
        if (*c == '\\') *c = '/';
        printf("%c\n", *c);
      }
      // A cut path could name another file: refuse it whole.
      if (strlen(path) >= sizeof s.actionFile) {
        fprintf(stderr, "%s: file name too long for %s: %s\n", shellProgramName, z, path);
        return 1;
      }
      s.action = action;
      copyBounded(s.actionFile, sizeof s.actionFile, path);
    } else {
      fprintf(stderr, "%s: unknown option: %s\n", shellProgramName, z);
      fprintf(stderr, "Use -help for a list of options.\n");
      return 1;
    }
  }

  if (s.action == kActionRead) {
    openShellDatabase(s);
    std::string command = std::string(".read ") + s.actionFile + "\n";
    printf("read %s\n", command.c_str());
    // The path goes to the reader directly, as for the dumps: an unquoted path
    // with blanks would otherwise split into words, run nothing and report 0.
    int r = readCommand(s, unquotePath(s.actionFile).c_str());
    r = failOpenTransaction(s, r);  // one that a start-up script began
    printf("ret %d\n", r);
    return r;
  }

  int dumpResult = 0;
  if (s.action == kActionDump || s.action == kActionDumpx) {
    bool scrambled = s.action == kActionDumpx;
    printf("out -> .output %s\n\n", s.actionFile);
    // The path goes to the output directly, not through the word parser, so
    // blanks and quotes in it cannot split or change it.
    if (setOutput(s, unquotePath(s.actionFile).c_str()) != 0) dumpResult = 1;
    char dumpLine[16];
    snprintf(dumpLine, sizeof dumpLine, "%s", scrambled ? ".dumpx\n" : ".dump\n");
    printf("%s\n", dumpLine);
    if (runDotCommand(dumpLine, s) != 0) dumpResult = 1;
    printf("out -> std\n");
    char stdoutLine[] = ".output stdout\n";
    runDotCommand(stdoutLine, s);
  }

  int result = 0;
  if (firstCommand) {
    if (firstCommand[0] == '.') {
      printf("zFirstCmd[0]\n");
      std::string command = firstCommand;
      runDotCommand(command.data(), s);
    } else {
      openShellDatabase(s);
      s.rowCount = 0;
      char* err = nullptr;
      int rc = sqlite3_exec(s.connection, firstCommand, printRowCallback, &s, &err);
      if (rc != SQLITE_OK || err) {
        fprintf(stderr, "SQL error: %s\n", err ? err : sqlite3_errmsg(s.connection));
        sqlite3_free(err);
        return 1;
      }
    }
  } else if (shellInteractive) {
    printf("SQLite version %s\nEnter \".help\" for instructions\n", sqlite3_libversion());
    // Someone at the prompt who leaves without COMMIT means it.
    return dumpResult ? 1 : readScript(s, nullptr, nullptr);
  } else {
    result = readScript(s, stdin, nullptr);
  }
  result = failOpenTransaction(s, result);
  return dumpResult ? 1 : result;
}

// Runs after normal returns and after the exceptions caught in executeMainWith. Each pointer is
// reset once released, and stdout is flushed but not closed because the host process goes on using
// it.
void cleanUp(ShellState& s) {
  free(s.insertTable);
  s.insertTable = nullptr;
  if (s.output && s.output != stdout) fclose(s.output);
  s.output = stdout;
  fflush(stdout);
  if (shellConnection) {
    if (storage::close(shellConnection) != SQLITE_OK)
      fprintf(stderr, "error closing database: %s\n", sqlite3_errmsg(shellConnection));
    // Cleared in any case, so that no later run closes it a second time.
    shellConnection = nullptr;
  }
  s.connection = nullptr;
  free(s.key);
  s.key = nullptr;
  zShellStatic = nullptr;
}

}  // namespace

void openShellDatabase(ShellState& s) {
  if (s.connection) return;
  int rc = storage::open(s.databaseName, &s.connection, s.key ? s.key : "");
  shellConnection = s.connection;
  if (s.connection) {
    sqlite3_create_function(s.connection, "shellstatic", 0, SQLITE_UTF8, nullptr, shellstaticFunction,
                            nullptr, nullptr);
    installStatementChecks(s.connection);
  }
  if (rc != SQLITE_OK || !s.connection || sqlite3_errcode(s.connection) != SQLITE_OK) {
    fprintf(stderr, "Unable to open database \"%s\": %s\n", s.databaseName,
            s.connection ? sqlite3_errmsg(s.connection) : sqlite3_errstr(rc));
    throw ShellExit{1};
  }
  // ".load" only: the SQL function load_extension() stays off, so a script
  // cannot load native code through a query.
  sqlite3_db_config(s.connection, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
}

// Tries USERPROFILE, HOME, then HOMEDRIVE with HOMEPATH, and last a fixed root. Every result is
// malloc'ed, so the caller frees it whichever branch ran; null means memory ran out.
char* findHomeDir() {
  const char* home = getenv("USERPROFILE");
  if (!home) home = getenv("HOME");
  if (home) return strdup(home);
  const char* drive = getenv("HOMEDRIVE");
  const char* path = getenv("HOMEPATH");
  if (drive && path) {
    // One extra byte for the terminator: "C:" and "\Users" need 2 + 6 + 1 = 9.
    size_t n = strlen(drive) + strlen(path) + 1;
    char* joined = static_cast<char*>(malloc(n));
    if (joined) snprintf(joined, n, "%s%s", drive, path);
    return joined;
  }
  return strdup("c:\\");
}

void loadStartupScript(ShellState& s, const char* file) {
  std::string name;
  if (!file) {
    char* home = findHomeDir();
    if (!home) {
      fprintf(stderr, "%s: cannot locate your home directory!\n", shellProgramName);
      return;
    }
    name = std::string(home) + "/.sqliterc";
    free(home);
  } else {
    name = file;
  }
  std::unique_ptr<FILE, FileCloser> in(fopen(name.c_str(), "rb"));
  if (!in) return;
  if (shellInteractive) printf("Loading resources from %s\n", name.c_str());
  // Its error count is not the run's; but a start-up script cut short inside
  // a statement fails the run, as standard input does.
  bool cut = false;
  readScript(s, in.get(), &cut);
  if (cut) s.startupCut = 1;
}

void printUsage() {
  fprintf(stderr,
          "Usage: %s [OPTIONS] FILENAME [SQL]\n"
          "FILENAME is the name of an SQLite database. A new database is created\n"
          "if the file does not previously exist.\n",
          shellProgramName);
  fprintf(stderr, "OPTIONS include:\n%s", kUsageOptions);
  // Unwinds to executeMainWith, so the clean-up still runs; -help therefore ends with code 1 too.
  throw ShellExit{1};
}

int executeMainWith(int argc, char** argv, const RunOptions& options) {
  CallLock lock;  // one run at a time: the connection and the key are shared
  ShellState s;
  initShellState(s);
  shellProgramName = argc > 0 && argv[0] ? argv[0] : "";
  shellInteractive = isatty(0) ? 1 : 0;
  s.acceptDumpFrame = options.acceptDumpFrame ? 1 : 0;
  s.goLines = options.goLines ? 1 : 0;
  int result;
  try {
    result = runShell(s, argc, argv);
  } catch (const ShellExit& e) {
    result = e.code;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "%s: out of memory!\n", shellProgramName);
    result = 1;
  }
  if ((s.dumpFailed || s.startupCut) && result == 0) result = 1;
  cleanUp(s);
  shellProgramName = "";
  return result;
}

}  // namespace kova::shell

extern "C" KOVA_API int executeMain(int argc, char** argv) {
  return kova::shell::executeMainWith(argc, argv, kova::shell::RunOptions());
}

// Sends stderr to the end of the named file. A null path, or one that cannot be opened, falls back
// to /dev/null, since a failed freopen has already closed the old stream.
extern "C" KOVA_API void setStreams(const char* path) {
  // freopen keeps descriptor 2, so nothing opened later can land on it.
  if (!path || !freopen(path, "a", stderr)) {
    if (!freopen("/dev/null", "a", stderr)) {
      // Nothing left to report to.
    }
  }
}
