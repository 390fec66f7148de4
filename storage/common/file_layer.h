// The file layer of station database files, shared by both libraries.
//
// A file layer (an engine VFS) of our own sits over the engine's default one
// and changes only how bytes are stored:
//   - page 1 of every main database file holds the product magic in bytes
//     0-15; the engine is shown its own header string only when the product
//     magic is there, so any other file fails with 26 at its first use;
//   - a file may be stored scrambled with a key stream (see key_stream.h),
//     each byte unscrambled with the position at which it was written;
//   - no memory-mapped reads and no shared-memory WAL (version-1 file
//     methods), so no page ever bypasses the layer.
// What differs between the libraries (which files are scrambled, where the
// key lives, result codes, messages) is a FilePolicy that each one supplies.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "storage/common/key_stream.h"

namespace kova::storage {

// "Norvo KovaSQL 3" and a zero byte.
extern const unsigned char kProductMagic[16];
// The engine's own 16-byte header string, built at run time so that it
// occurs nowhere in our binaries.
const unsigned char* engineMagic();
// The first 8 bytes of every rollback journal header the engine writes.
extern const unsigned char kJournalMagic[8];

// The engine's message for 26, as this system words it.
extern const char kNotADatabaseMessage[];

enum class FileKind {
  MainDb, TempDb, TransientDb, MainJournal, TempJournal, SubJournal, SuperJournal, Wal, Other
};
FileKind fileKindOf(int openFlags);

// How the bytes of one open file are stored.
enum class Form {
  Plain,
  PagePhase,    // scrambled; the stream restarts at every page (database files)
  OffsetPhase,  // scrambled; position = file offset (journals, temporary files)
};

struct OpenRequest {
  const char* name;  // as the engine passes it (full path of databases; may be null)
  int flags;         // SQLITE_OPEN_* as requested
  FileKind kind;
};

// Called by the layer on the engine's thread, from any thread that uses a
// connection, and never while the layer holds its own lock (the open-file
// list's, a leaf).
class FilePolicy {
 public:
  virtual ~FilePolicy() = default;

  // The key a file being opened keeps until it is closed (null: none).
  virtual std::shared_ptr<const KeyStream> keyAtOpen(const OpenRequest& req) = 0;

  // The form of a file being opened, given keyAtOpen's key. Return SQLITE_OK,
  // or an engine code to refuse the open before anything is created. A main
  // journal that already starts with a journal header, plain or scrambled,
  // keeps the form of that header whatever is chosen here, so each library
  // rolls back the other's journal.
  virtual int formOf(const OpenRequest& req, const KeyStream* key, Form* form) = 0;

  // The key of one request on a scrambled file; by default the one kept at
  // open. Returning null reads and writes that request plain.
  virtual const KeyStream* requestKey(const KeyStream* keptAtOpen) { return keptAtOpen; }

  // The code a failed write reports (rc is the default layer's code).
  virtual int writeError(int rc) { return rc; }

  // A read failed (not a short read); `scrambled` tells the file's form.
  virtual void readFailed(bool scrambled) { (void)scrambled; }

  // The temporary buffer of a scrambled write: inUse before the write hands
  // it to the file, then !inUse after. Writes of several threads may overlap.
  virtual void scratch(unsigned char* buffer, bool inUse) {
    (void)buffer;
    (void)inUse;
  }
};

// Builds a file layer named `name` over `inner` (the engine's default layer
// when null) that asks `policy`. Not registered: the caller registers it with
// sqlite3_vfs_register. The layer and the policy must live for the process.
// Null when out of memory or when no default layer exists.
sqlite3_vfs* makeFileLayer(const char* name, sqlite3_vfs* inner, FilePolicy* policy);

// How many main database files our file layers of this library hold open on
// the file at `path` (the same device and inode): one per connection and per
// attachment, whichever the key. 0 when `path` does not exist.
int openDatabaseFiles(const char* path);

// Page size in header bytes 16-17 (big-endian, 1 meaning 65536); 0 if invalid.
uint32_t pageSizeOfHeader(const unsigned char* header);

// New databases get this page size.
constexpr int kDefaultPageSize = 1024;

// Gives the main database of `db` kDefaultPageSize when its file is still
// empty; leaves existing databases alone (and reads nothing of them).
void setNewDatabasePageSize(sqlite3* db);

// Refuses "PRAGMA journal_mode=WAL" on `db` (SQLITE_AUTH, "not authorized")
// through the connection's authorizer. Without shared memory the engine would
// still enter WAL under exclusive locking and leave a file that later opens
// cannot read. A host that installs its own authorizer replaces this one.
void refuseWalMode(sqlite3* db);

// That authorizer's test: true for the action that asks for WAL mode. An
// authorizer installed in its place denies what this holds true for.
bool isWalRequest(int action, const char* arg1, const char* arg2);

}  // namespace kova::storage
