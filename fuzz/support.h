// Shared by the fuzz targets, the seed writer and the replay test: a scratch
// folder per process, engine limits for SQL that comes from fuzz input, and
// the entry functions of every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace kovafuzz {

// Storage key of every database and script the targets make.
extern const char kKey[];

// Once per process: makes a scratch folder below the current one, enters it
// and makes it HOME; caps the engine's memory and work per statement and
// keeps every file the engine opens inside the folder. Returns its path.
const std::string& setUp();

// Removes every file of the scratch folder (it must be the current folder).
void clearScratch();

// Starts the work budget of one input afresh.
void resetBudget();

void writeFile(const std::string& name, const uint8_t* data, size_t size);
void writeFile(const std::string& name, const std::string& bytes);
std::string readFile(const std::string& name);

// Writes the files of a storage target's input as "f.db": the input is the
// database file, or "JRNL", a 4-byte big-endian length n, n bytes of the
// database file and the rest as its rollback journal, which the next open
// finds hot and rolls back.
void writeDatabaseFiles(const uint8_t* data, size_t size);
// The input that writeDatabaseFiles splits into these two files.
std::string packWithJournal(const std::string& db, const std::string& journal);

// A library's keyed open and close, for the seed writers: each library makes
// its own database files.
struct KeyedOpen {
  int (*open)(const char* name, sqlite3** db, const char* key);
  int (*close)(sqlite3* db);
};
// A keyed database file made from `sql`.
std::string keyedDatabase(const KeyedOpen& lib, const std::string& sql);
// A database caught in the middle of a transaction whose changed pages have
// reached the file: the file and its hot journal, as a crash would leave them
// (packed as writeDatabaseFiles reads them).
std::string keyedHotPair(const KeyedOpen& lib);

// Reports a broken promise on standard error and aborts, so that the fuzzer
// keeps the input and the replay test fails.
[[noreturn]] void violation(const char* what);

// Runs the reading and writing statements of the storage targets on an open
// connection. When the file passes PRAGMA integrity_check at first, it must
// still pass after the writes, and a write that commits must read back;
// anything else is a violation.
void exerciseDatabase(sqlite3* db);

// The statements of a small station-like database that the seeds and the
// shell targets start from.
extern const char kTemplateSql[];

// Seeds of a target (empty when the target is unknown to this library).
std::vector<std::string> seedsOf(const std::string& target);

// Entry functions: one per target; each returns 0.
int scriptPlain(const uint8_t* data, size_t size);
int scriptScrambled(const uint8_t* data, size_t size);
int dotCommand(const uint8_t* data, size_t size);
int integerParse(const uint8_t* data, size_t size);
int dateText(const uint8_t* data, size_t size);
int qelStringGetBytes(const uint8_t* data, size_t size);
int dataInputStream(const uint8_t* data, size_t size);
int languageFile(const uint8_t* data, size_t size);
int storageOpen(const uint8_t* data, size_t size);
int pmxStorageOpen(const uint8_t* data, size_t size);

}  // namespace kovafuzz

// The libFuzzer entry of a target; left out where the same functions are
// replayed (seed writer, regression test).
#ifdef KOVA_FUZZ_REPLAY
#define KOVA_FUZZ_TARGET(fn)
#else
#define KOVA_FUZZ_TARGET(fn)                                                  \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {  \
    return fn(data, size);                                                    \
  }
#endif
