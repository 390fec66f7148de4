#include "storage/storage.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

struct State {
  std::shared_ptr<const KeyStream> key;  // the key in force
  std::vector<sqlite3*> connections;     // opened by our keyed open, still open
};

State& state() {
  static State s;
  return s;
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
  const bool readOnly = !(req.flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  return !readOnly && endsWith(req.name, ".s3db");
}

class InstallerPolicy : public FilePolicy {
 public:
  std::shared_ptr<const KeyStream> keyAtOpen(const OpenRequest&) override { return state().key; }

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

  void scratch(unsigned char* buffer) override { wBuf = buffer; }
};

bool ensureLayer() {
  static sqlite3_vfs* layer = [] {
    static InstallerPolicy policy;
    sqlite3_vfs* vfs = makeFileLayer(kVfsName, nullptr, &policy);
    if (vfs && sqlite3_vfs_register(vfs, 1) != SQLITE_OK) vfs = nullptr;
    return vfs;
  }();
  return layer != nullptr;
}

void publishKey() {
  const KeyStream* k = state().key.get();
  codeBuf = k ? const_cast<unsigned char*>(k->keyBytes()) : nullptr;
  codeLen = k ? static_cast<int16_t>(k->keyLength()) : 0;
}

void releaseKey() {
  state().key.reset();
  publishKey();
}

void refuseCallback(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_error(ctx, static_cast<const char*>(sqlite3_user_data(ctx)), -1);
}

// A connection that carries `message` as its error (SQLITE_ERROR), so the
// caller sees the refusal the way it sees any failed open.
int refuse(sqlite3** db, const char* message) {
  int rc = sqlite3_open_v2(":memory:", db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_create_function(*db, "kova_refuse", 0, SQLITE_UTF8, const_cast<char*>(message),
                          refuseCallback, nullptr, nullptr);
  engine::exec(*db, "SELECT kova_refuse()", nullptr, nullptr, nullptr);
  return SQLITE_ERROR;
}

// Steps common to both opens before the engine opens the file: the key.
int takeKey(const char* key, sqlite3** db) {
  const size_t n = key ? std::strlen(key) : 0;
  if (n > KeyStream::kMaxKeyLength) return refuse(db, "storage key longer than 32767 characters");
  std::string bytes = n < kShortestOwnKey ? settings::get(settings::Id::StorageKey)
                                          : std::string(key, n);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  State& s = state();
  const bool same = s.key ? s.key->sameKey(p, bytes.size()) : bytes.empty();
  if (!s.connections.empty() && !same)
    return refuse(db, "storage key differs from the key of the connections still open");
  if (!same) {
    try {
      s.key = KeyStream::make(p, bytes.size());
    } catch (const std::bad_alloc&) {
      return SQLITE_NOMEM;  // the key in force stays
    }
    publishKey();
  }
  if (!ensureLayer()) return SQLITE_NOMEM;
  return SQLITE_OK;
}

int finishOpen(sqlite3* db, int rc) {
  State& s = state();
  if (db) {
    s.connections.push_back(db);
    if (rc == SQLITE_OK) {
      refuseWalMode(db);
      setNewDatabasePageSize(db);
    }
  } else if (s.connections.empty()) {
    releaseKey();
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
  return finishOpen(*db, rc);
}

int open16(const void* name, sqlite3** db, const char* key) {
  if (!db) return SQLITE_MISUSE;
  *db = nullptr;
  int rc = takeKey(key, db);
  if (rc != SQLITE_OK) return rc;
  // The engine's UTF-16 open uses the default layer, which is ours by now.
  rc = engine::open16(name, db);
  return finishOpen(*db, rc);
}

bool isOurs(sqlite3* db) {
  if (!db) return false;
  const auto& c = state().connections;
  return std::find(c.begin(), c.end(), db) != c.end();
}

int close(sqlite3* db) {
  const bool ours = isOurs(db);
  const int rc = engine::close(db);
  if (rc != SQLITE_OK || !ours) return rc;
  auto& c = state().connections;
  c.erase(std::find(c.begin(), c.end(), db));
  std::fputs("close codeBuf\n", stdout);
  if (c.empty()) releaseKey();
  return rc;
}

const char* errmsg(sqlite3* db) {
  if (isOurs(db) && (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_NOTADB)
    return kNotADatabaseMessage;
  return engine::errmsg(db);
}

const void* errmsg16(sqlite3* db) {
  static const char16_t kText[] = u"file is encrypted or is not a database";
  if (isOurs(db) && (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_NOTADB) return kText;
  return engine::errmsg16(db);
}

int exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
         char** err) {
  const int rc = engine::exec(db, sql, callback, arg, err);
  if ((rc & 0xFF) == SQLITE_NOTADB && err && *err && isOurs(db) &&
      std::strcmp(*err, kNotADatabaseMessage) != 0) {
    sqlite3_free(*err);
    *err = sqlite3_mprintf("%s", kNotADatabaseMessage);
  }
  return rc;
}

const char* errstr(int rc) {
  if ((rc & 0xFF) == SQLITE_NOTADB) return kNotADatabaseMessage;
  return engine::errstr(rc);
}

void xorcode(const unsigned char* src, int len, unsigned char* dst) {
  if (len <= 0 || !src || !dst) return;
  const KeyStream* k = state().key.get();
  if (k)
    k->applyFromStart(src, dst, static_cast<size_t>(len));
  else if (src != dst)
    std::memmove(dst, src, static_cast<size_t>(len));
}

}  // namespace kova::storage
