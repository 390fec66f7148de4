#include "storage/storage.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kova/installer.h"  // codeBuf, codeLen, wBuf
#include "platform/settings.h"
#include "storage/common/file_layer.h"
#include "storage/engine.h"

namespace kova::storage {
namespace {

// Keys of 0 to 4 characters select the built-in key.
constexpr size_t kShortestOwnKey = 5;

struct Connection {
  sqlite3* db;
  bool closing;  // a close of it is under way
};

// The layer's process-wide state, all of it guarded by `mutex`. A leaf lock:
// held only while these fields are read or changed, never across a call of
// the engine, a box or the log.
struct State {
  std::mutex mutex;
  std::shared_ptr<const KeyStream> key;  // the key in force
  // Opened by our keyed open and still open. A connection stays here while
  // its close runs, so a close that fails needs no memory to keep it ours.
  std::vector<Connection> connections;
  // Keyed opens past their key check and not yet listed (or, when listing
  // failed, not yet closed again): the key in force stays while any runs.
  int inFlight = 0;
  std::vector<unsigned char*> scratch;  // buffers of scrambled writes under way
};

// Never destroyed: a host thread may still close a connection while the
// process runs its exit handlers.
State& state() {
  static State* s = new State;
  return *s;
}

using Hold = std::lock_guard<std::mutex>;

std::atomic<bool (*)()> listingFaultHook{nullptr};

// Under the lock: the entry of `db` that is (or is not) being closed.
std::vector<Connection>::iterator findListed(State& s, sqlite3* db, bool closing) {
  return std::find_if(s.connections.begin(), s.connections.end(), [&](const Connection& c) {
    return c.db == db && c.closing == closing;
  });
}

// Under the lock.
void publishKey(const State& s) {
  const KeyStream* k = s.key.get();
  codeBuf = k ? const_cast<unsigned char*>(k->keyBytes()) : nullptr;
  codeLen = k ? static_cast<int16_t>(k->keyLength()) : 0;
}

// Under the lock: the key goes with the last connection, once nothing is
// being opened or closed.
void releaseKeyIfUnused(State& s) {
  if (!s.connections.empty() || s.inFlight > 0) return;
  s.key.reset();
  publishKey(s);
}

std::shared_ptr<const KeyStream> keyInForce() {
  State& s = state();
  Hold hold(s.mutex);
  return s.key;
}

bool endsWith(const char* name, const char* suffix) {
  size_t n = std::strlen(name), m = std::strlen(suffix);
  return n >= m && std::memcmp(name + n - m, suffix, m) == 0;
}

// Which files are scrambled: by the name alone, case-sensitively; read-only
// opens honour only ".db". Journals and temporary files stay plain.
bool scrambledByName(const OpenRequest& req) {
  if (!req.name) return false;
  if (endsWith(req.name, ".db")) return true;
  // So "a.s3db" is scrambled when opened for writing and plain when neither flag is set, while
  // "a.db" is scrambled either way.
  const bool readOnly = !(req.flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  return !readOnly && endsWith(req.name, ".s3db");
}

class InstallerPolicy : public FilePolicy {
 public:
  std::shared_ptr<const KeyStream> keyAtOpen(const OpenRequest&) override { return keyInForce(); }

  int formOf(const OpenRequest& req, const KeyStream* key, Form* form) override {
    *form = Form::Plain;
    if (!scrambledByName(req)) return SQLITE_OK;
    // Only a keyed open sets a key; a station file reached without one would
    // be written in a form nobody can read.
    if (!key) return SQLITE_CANTOPEN;
    *form = Form::PagePhase;
    return SQLITE_OK;
  }

  int writeError(int) override { return SQLITE_FULL; }

  void readFailed(bool scrambled) override {
    if (scrambled) std::fputs("winRead1\n", stdout);
  }

  // wBuf shows the latest buffer still in use, so it never names one that
  // a finished write gave back while another thread's write runs on.
  void scratch(unsigned char* buffer, bool inUse) override {
    State& s = state();
    Hold hold(s.mutex);
    auto& b = s.scratch;
    if (inUse) {
      try {
        b.push_back(buffer);
      } catch (const std::bad_alloc&) {
        return;  // not shown; the write itself goes on
      }
    } else {
      auto at = std::find(b.rbegin(), b.rend(), buffer);
      if (at != b.rend()) b.erase(std::next(at).base());
    }
    wBuf = b.empty() ? nullptr : b.back();
  }
};

bool ensureLayer() {
  // The lambda runs once per process, so a failure is remembered too and later calls also return
  // false. The policy is static because the layer keeps using it.
  static sqlite3_vfs* layer = [] {
    static InstallerPolicy policy;
    sqlite3_vfs* vfs = makeFileLayer(kVfsName, nullptr, &policy);
    if (vfs && sqlite3_vfs_register(vfs, 1) != SQLITE_OK) vfs = nullptr;
    return vfs;
  }();
  return layer != nullptr;
}

void refuseCallback(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_error(ctx, static_cast<const char*>(sqlite3_user_data(ctx)), -1);
}

// A connection that carries `message` as its error (SQLITE_ERROR), so the
// caller sees the refusal the way it sees any failed open.
int refuse(sqlite3** db, const char* message) {
  // An error message can be planted only by a failing statement, so a one-row SELECT calls a
  // function that raises it. The handle is not added to State, so isOurs is false for it and
  // closing it leaves the key alone. The message is kept by pointer and must outlive the
  // connection, as string literals do.
  int rc = sqlite3_open_v2(":memory:", db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_create_function(*db, "kova_refuse", 0, SQLITE_UTF8, const_cast<char*>(message),
                          refuseCallback, nullptr, nullptr);
  engine::exec(*db, "SELECT kova_refuse()", nullptr, nullptr, nullptr);
  return SQLITE_ERROR;
}

// Steps common to both opens before the engine opens the file: the key. On
// SQLITE_OK the open counts as in flight until finishOpen.
int takeKey(const char* key, sqlite3** db) {
  const size_t n = key ? std::strlen(key) : 0;
  if (n > KeyStream::kMaxKeyLength) return refuse(db, "storage key longer than 32767 characters");
  std::string bytes = n < kShortestOwnKey ? settings::get(settings::Id::StorageKey)
                                          : std::string(key, n);
  if (!ensureLayer()) return SQLITE_NOMEM;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  State& s = state();
  {
    Hold hold(s.mutex);
    const bool same = s.key ? s.key->sameKey(p, bytes.size()) : bytes.empty();
    const bool keyInUse = !s.connections.empty() || s.inFlight > 0;
    if (same || !keyInUse) {
      if (!same) {
        try {
          s.key = KeyStream::make(p, bytes.size());
        } catch (const std::bad_alloc&) {
          return SQLITE_NOMEM;  // the key in force stays
        }
        publishKey(s);
      }
      ++s.inFlight;
      return SQLITE_OK;
    }
  }
  return refuse(db, "storage key differs from the key of the connections still open");
}

int finishOpen(sqlite3** handle, int rc) {
  State& s = state();
  sqlite3* const db = *handle;
  bool (*const hook)() = listingFaultHook.load();
  const bool fault = db && hook && hook();
  bool listed = false;
  {
    Hold hold(s.mutex);
    if (db && !fault) {
      try {
        s.connections.push_back({db, false});
        listed = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (listed || !db) {
      --s.inFlight;
      releaseKeyIfUnused(s);
    }
  }
  if (db && !listed) {
    // Left as the engine leaves a failed open: no connection for the caller
    // to close. The key stays in force until its file is closed.
    engine::close(db);
    *handle = nullptr;
    Hold hold(s.mutex);
    --s.inFlight;
    releaseKeyIfUnused(s);
    return SQLITE_NOMEM;
  }
  if (db && rc == SQLITE_OK) {
    refuseWalMode(db);
    setNewDatabasePageSize(db);
  }
  return rc;
}

}  // namespace

int open(const char* name, sqlite3** db, const char* key) {
  if (!db) return SQLITE_MISUSE;
  *db = nullptr;
  int rc = takeKey(key, db);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_open_v2(name, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kVfsName);
  return finishOpen(db, rc);
}

int open16(const void* name, sqlite3** db, const char* key) {
  if (!db) return SQLITE_MISUSE;
  *db = nullptr;
  int rc = takeKey(key, db);
  if (rc != SQLITE_OK) return rc;
  // The engine's UTF-16 open uses the default layer, which is ours by now.
  rc = engine::open16(name, db);
  return finishOpen(db, rc);
}

bool isOurs(sqlite3* db) {
  if (!db) return false;
  State& s = state();
  Hold hold(s.mutex);
  return findListed(s, db, false) != s.connections.end();
}

void setListingFaultHook(bool (*fails)()) { listingFaultHook.store(fails); }

int close(sqlite3* db) {
  State& s = state();
  bool ours = false;
  if (db) {
    // Marked, not ours, while the engine closes it: its address may be handed
    // to a new connection the moment it is free, and that one has its own entry.
    Hold hold(s.mutex);
    auto at = findListed(s, db, false);
    if (at != s.connections.end()) {
      at->closing = true;
      ours = true;
    }
  }
  const int rc = engine::close(db);
  if (!ours) return rc;
  {
    Hold hold(s.mutex);
    auto at = findListed(s, db, true);
    if (rc != SQLITE_OK) {
      // Still open, still ours, and the key stays in force with it.
      if (at != s.connections.end()) at->closing = false;
      return rc;
    }
    if (at != s.connections.end()) s.connections.erase(at);
    releaseKeyIfUnused(s);
  }
  std::fputs("close codeBuf\n", stdout);
  return rc;
}

const char* errmsg(sqlite3* db) {
  // The low byte is the primary code, so extended variants of 26 match too.
  if (isOurs(db) && (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_NOTADB)
    return kNotADatabaseMessage;
  return engine::errmsg(db);
}

const void* errmsg16(sqlite3* db) {
  // Static, so the returned pointer stays valid for the caller.
  static const char16_t kText[] = u"file is encrypted or is not a database";
  if (isOurs(db) && (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_NOTADB) return kText;
  return engine::errmsg16(db);
}

int exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
         char** err) {
  const int rc = engine::exec(db, sql, callback, arg, err);
  if ((rc & 0xFF) == SQLITE_NOTADB && err && *err && isOurs(db) &&
      std::strcmp(*err, kNotADatabaseMessage) != 0) {
    // The text belongs to the engine's allocator, so it is freed and replaced through it, and the
    // caller still releases *err with sqlite3_free.
    sqlite3_free(*err);
    *err = sqlite3_mprintf("%s", kNotADatabaseMessage);
  }
  return rc;
}

const char* errstr(int rc) {
  // No connection is passed here, so the wording applies to every 26.
  if ((rc & 0xFF) == SQLITE_NOTADB) return kNotADatabaseMessage;
  return engine::errstr(rc);
}

void xorcode(const unsigned char* src, int len, unsigned char* dst) {
  if (len <= 0 || !src || !dst) return;
  // Kept for the call: a close in another thread may release the key meanwhile.
  const std::shared_ptr<const KeyStream> k = keyInForce();
  if (k)
    k->applyFromStart(src, dst, static_cast<size_t>(len));
  else if (src != dst)
    std::memmove(dst, src, static_cast<size_t>(len));
}

}  // namespace kova::storage
