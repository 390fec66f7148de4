#include "sync/pmx_storage.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "platform/mutex.h"
#include "storage/common/engine_lookup.h"
#include "storage/common/file_layer.h"
#include "storage/common/key_stream.h"

namespace pmx::storage {

const char kLayerName[] = "win32";

namespace {

using kova::storage::EngineLookup;
using kova::storage::FileKind;
using kova::storage::FilePolicy;
using kova::storage::Form;
using kova::storage::KeyStream;
using kova::storage::OpenRequest;

// The engine's own opens. We export functions of the same names, and calls
// from inside the library bind to those, so the engine's are looked up in
// the engine library itself.
struct Engine {
  int (*openV2)(const char*, sqlite3**, int, const char*) = nullptr;
  int (*open16)(const void*, sqlite3**) = nullptr;
  const char* (*errmsg)(sqlite3*) = nullptr;
  int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
  const char* (*errstr)(int) = nullptr;

  Engine() {
    const EngineLookup lib("libpmx", "library");
    lib.find("sqlite3_open_v2", openV2);
    lib.find("sqlite3_open16", open16);
    lib.find("sqlite3_errmsg", errmsg);
    lib.find("sqlite3_exec", exec);
    lib.find("sqlite3_errstr", errstr);
  }
};

const Engine& engine() {
  static const Engine e;
  return e;
}

class Guard {
 public:
  explicit Guard(kova::Mutex& m) : m_(m) { m_.lock(-1); }
  ~Guard() { m_.unlock(); }

 private:
  kova::Mutex& m_;
};

// What an open database file keeps: its key (null when plain). The file
// holds the only strong reference, so the entry below expires with it.
struct DbKey {
  std::shared_ptr<const KeyStream> key;
};

class PmxPolicy : public FilePolicy {
 public:
  // The key of the next opens; 1 (misuse) for a key the file form cannot
  // hold, 7 when the copy cannot be made. Either leaves the key as it was.
  int setKey(const char* key) {
    size_t n = key ? std::strlen(key) : 0;
    if (n > KeyStream::kMaxKeyLength) return SQLITE_MISUSE;
    std::shared_ptr<const KeyStream> next;
    {
      Guard g(mutex_);
      if (n > 0 && current_ &&
          current_->sameKey(reinterpret_cast<const unsigned char*>(key), n))
        return SQLITE_OK;
    }
    if (n > 0) {
      try {
        next = KeyStream::make(reinterpret_cast<const unsigned char*>(key), n);
      } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
      }
      if (!next) return SQLITE_NOMEM;
    }
    Guard g(mutex_);
    current_ = std::move(next);
    return SQLITE_OK;
  }

  std::shared_ptr<const KeyStream> keyAtOpen(const OpenRequest& req) override {
    Guard g(mutex_);
    if (req.kind == FileKind::MainDb && req.name) {
      std::shared_ptr<DbKey> entry;
      try {
        entry = std::make_shared<DbKey>(DbKey{current_});
        prune();
        dbKeys_[req.name] = entry;
      } catch (const std::bad_alloc&) {
        return current_;
      }
      // Shares the entry's lifetime, points at its key (null when plain).
      return std::shared_ptr<const KeyStream>(entry, entry->key.get());
    }
    if (req.kind == FileKind::MainJournal && req.name) {
      // The engine names a journal inside the same block as its database,
      // so this is the very pointer the database file was opened with.
      auto it = dbKeys_.find(sqlite3_filename_database(req.name));
      if (it != dbKeys_.end())
        if (std::shared_ptr<DbKey> entry = it->second.lock()) return entry->key;
    }
    return current_;
  }

  int formOf(const OpenRequest& req, const KeyStream* key, Form* form) override {
    if (!key)
      *form = Form::Plain;
    else if (req.kind == FileKind::MainDb)
      *form = Form::PagePhase;
    else
      *form = Form::OffsetPhase;  // read by no other program: position = offset
    return SQLITE_OK;
  }

 private:
  void prune() {
    if (dbKeys_.size() < 32) return;
    for (auto it = dbKeys_.begin(); it != dbKeys_.end();)
      it = it->second.expired() ? dbKeys_.erase(it) : std::next(it);
  }

  kova::Mutex mutex_;
  std::shared_ptr<const KeyStream> current_;
  std::map<const char*, std::weak_ptr<DbKey>> dbKeys_;
};

struct Layer {
  PmxPolicy* policy = nullptr;
  sqlite3_vfs* vfs = nullptr;
};

// Built and made the engine's default at the first open, for the process.
const Layer& layer() {
  static const Layer l = [] {
    Layer made;
    made.policy = new (std::nothrow) PmxPolicy;
    if (made.policy) made.vfs = kova::storage::makeFileLayer(kLayerName, nullptr, made.policy);
    if (made.vfs && sqlite3_vfs_register(made.vfs, 1) != SQLITE_OK) made.vfs = nullptr;
    return made;
  }();
  return l;
}

}  // namespace

int openKeyedConnection(const char* name, sqlite3** db, int flags, const char* vfs,
                        const char* key) {
  const Layer& ours = layer();
  if (!ours.vfs) {
    if (db) *db = nullptr;
    return SQLITE_NOMEM;
  }
  if (sqlite3_vfs_find(vfs) == ours.vfs) {
    int rc = ours.policy->setKey(key);
    if (rc != SQLITE_OK) {
      if (db) *db = nullptr;
      return rc;
    }
  }
  int rc = engine().openV2(name, db, flags, vfs);
  if (rc == SQLITE_OK) kova::storage::setNewDatabasePageSize(*db);
  return rc;
}

int open(const char* name, sqlite3** db, const char* key) {
  return openKeyedConnection(name, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr, key);
}

int openV2(const char* name, sqlite3** db, int flags, const char* vfs) {
  return openKeyedConnection(name, db, flags, vfs, nullptr);
}

int open16(const void* name, sqlite3** db) {
  const Layer& ours = layer();
  if (!ours.vfs) {
    if (db) *db = nullptr;
    return SQLITE_NOMEM;
  }
  ours.policy->setKey(nullptr);
  int rc = engine().open16(name, db);
  if (rc == SQLITE_OK) kova::storage::setNewDatabasePageSize(*db);
  return rc;
}

const char* errmsg(sqlite3* db) {
  if (db && (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_NOTADB)
    return kova::storage::kNotADatabaseMessage;
  return engine().errmsg(db);
}

int exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
         char** err) {
  int rc = engine().exec(db, sql, callback, arg, err);
  if ((rc & 0xFF) == SQLITE_NOTADB && err && *err &&
      std::strcmp(*err, kova::storage::kNotADatabaseMessage) != 0) {
    sqlite3_free(*err);
    *err = sqlite3_mprintf("%s", kova::storage::kNotADatabaseMessage);
  }
  return rc;
}

const char* errstr(int rc) {
  if ((rc & 0xFF) == SQLITE_NOTADB) return kova::storage::kNotADatabaseMessage;
  return engine().errstr(rc);
}

void xorcode(const unsigned char* src, int len, unsigned char* dst, const char* key) {
  if (len < 1 || !src || !dst) return;
  size_t l = key ? std::strlen(key) : 0;
  if (l == 0) {
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(len));
    return;
  }
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
  size_t j = l - 1;
  for (int i = 0; i < len; ++i) {
    dst[i] = static_cast<unsigned char>(src[i] ^ ((k[j] << 2) & 0xFF));
    j = j == 0 ? l - 1 : j - 1;
  }
}

}  // namespace pmx::storage
