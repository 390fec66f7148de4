// Shared inside the shell: the run's state record, the process-wide shell
// state and the pieces (reader, dot commands, printer, dumps) that use them.
// Single-threaded: one run at a time per process.
#pragma once

#include <cstddef>
#include <cstdio>

struct sqlite3;

namespace kova::shell {

enum OutputMode {
  kModeLine = 0,
  kModeColumn = 1,
  kModeList = 2,
  kModeSemi = 3,
  kModeHtml = 4,
  kModeInsert = 5,
  kModeTcl = 6,
  kModeCsv = 7,
};

enum Action { kActionNone = 0, kActionRead = 1, kActionDump = 2, kActionDumpx = 3 };

constexpr int kMaxColumns = 100;
constexpr size_t kMaxRecord = 1000000;  // longest record text the reader takes

struct SavedMode {
  int saved;
  int outputMode;
  int headers;
  int columnWidths[kMaxColumns];
};

// One per run; plain data so that commands can work on a copy.
struct ShellState {
  sqlite3* connection;
  int echo;
  int rowCount;
  FILE* output;
  int outputMode;
  int schemaWritable;
  int headers;
  char* insertTable;  // malloc'ed; owned by the run, not by copies
  char separator[20];
  int columnWidths[kMaxColumns];
  int usedWidths[kMaxColumns];
  char nullText[20];
  SavedMode savedMode;
  char outputName[260];
  const char* databaseName;
  char* key;  // malloc'ed copy of "-key"
  int action;
  char actionFile[260];
  // Our own additions.
  int acceptDumpFrame;  // see RunOptions
  int goLines;          // see RunOptions
  int readDepth;        // nesting of ".read"
  int dumpFailed;       // a dump of this run was incomplete
  int startupCut;       // the start-up script ended inside a statement
  int emptyResultCallbacks;  // the connection's PRAGMA empty_result_callbacks, as the reader last saw it
};

// Process-wide shell state.
extern sqlite3* shellConnection;
extern int shellBail;
extern int shellInteractive;
extern const char* shellProgramName;
extern char firstPrompt[20];
extern char morePrompt[20];
extern const char* zShellStatic;

// Thrown where the run has to give up at once (the host process is never
// ended); executeMain cleans up and returns `code`.
struct ShellExit {
  int code;
};

// Copies at most cap-1 bytes and always terminates.
void copyBounded(char* dst, size_t cap, const char* src);

void initShellState(ShellState& s);
void openShellDatabase(ShellState& s);  // throws ShellExit{1} on failure
void loadStartupScript(ShellState& s, const char* file);
char* findHomeDir();
[[noreturn]] void printUsage();

// Reader.
// Reads `in` (null: standard input with prompts) to its end or its first
// failure; returns the error count. Input other than the prompt that ends
// inside a statement is a failure, and sets *endedInside when given.
int readScript(ShellState& s, FILE* in, bool* endedInside);
int readCommand(ShellState& s, const char* file);  // ".read"
// Installs the checks that the reader's statements pass as they are prepared
// (and the storage layer's own); called once when the connection is opened.
void installStatementChecks(sqlite3* db);
bool isBlankText(const char* text);
bool isGoLine(const char* line);

// Reads lines into a buffer of its own that is reused from line to line.
class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();
  // The next line without its "\n" (null at the end of input); valid until
  // the next call. Prints a non-empty prompt on standard output first.
  char* next(FILE* in, const char* prompt, size_t* length);

 private:
  char* buf_ = nullptr;
  size_t cap_ = 0;
};

// Runs one statement with the row printer on `view` (a copy of the state with
// another mode, or the state itself); "Error: %s\n" on failure. Returns the
// engine's code.
int execWithPrinter(ShellState& view, const char* sql);

// Dot commands.
int runDotCommand(char* line, ShellState& s);
void resolveEscapes(char* text);
int parseOnOff(char* text);
int setOutput(ShellState& s, const char* name);  // 0, or 1 when it cannot be opened

// Row printer.
int printRowCallback(void* state, int n, char** values, char** names);
void setTableName(ShellState& s, const char* name);
bool looksLikeNumber(const char* text);
void writeQuotedText(FILE* out, const char* text);
void writeEscapedText(FILE* out, const char* text);
void writeHtmlText(FILE* out, const char* text);
void writeCsvValue(ShellState& s, const char* value, bool withSeparator);
extern const char* const kModeNames[8];

// Dumps.
int dumpCommand(ShellState& s, int nArg, char** args, bool scrambled);
// One scrambled record; 0 written, 1 too long (nothing written), -1 write error.
int writeRecord(FILE* out, const char* text, size_t length);

}  // namespace kova::shell
