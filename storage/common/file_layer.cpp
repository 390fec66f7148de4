#include "storage/common/file_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kova::storage {

const unsigned char kProductMagic[16] = {'N', 'o', 'r', 'v', 'o', ' ', 'K', 'o',
                                         'v', 'a', 'S', 'Q', 'L', ' ', '3', 0};
const unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
const char kNotADatabaseMessage[] = "file is encrypted or is not a database";

namespace {

// The engine's header string, each byte XOR 0x5A.
constexpr unsigned char kEngineMagicMasked[16] = {0x09, 0x0b, 0x16, 0x33, 0x2e, 0x3f, 0x7a, 0x3c,
                                                  0x35, 0x28, 0x37, 0x3b, 0x2e, 0x7a, 0x69, 0x5a};

// Read through a volatile so that the compiler cannot fold the string back
// into the binary.
volatile unsigned char gMagicMask = 0x5A;

struct EngineMagic {
  unsigned char bytes[16];
  EngineMagic() {
    const unsigned char mask = gMagicMask;
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(kEngineMagicMasked[i] ^ mask);
  }
};

using kova::files::FileId;

// Main database files open through any of our layers, by device and inode,
// guarded by OpenFiles::mutex (a leaf: nothing else is called under it).
struct OpenFiles {
  std::mutex mutex;
  std::vector<FileId> ids;
};

OpenFiles& openFiles() {
  static OpenFiles* files = new OpenFiles;  // outlives files closed at exit
  return *files;
}

// inner and policy are borrowed and must outlive the layer. vfs.zName points into name, so name
// must not change after setup.
struct Layer {
  sqlite3_vfs vfs;  // first: the engine hands us this pointer
  sqlite3_vfs* inner;
  FilePolicy* policy;
  std::string name;
};

struct LayerFile {
  sqlite3_file base;  // first: the engine hands us this pointer
  Layer* layer;
  FileKind kind;
  Form form;
  bool magic;          // page-1 magic translated (main databases)
  uint32_t pageSize;   // learnt from the header; 0 while unknown
  std::shared_ptr<const KeyStream> key;
  unsigned char* buf;  // scratch of scrambled writes, grown as needed
  size_t cap;
  FileId id;           // valid: listed in openFiles()
};

// Rounded up to a multiple of 16 so that the inner file object behind it is aligned; a size of 72
// would give 80.
constexpr size_t kHeadSize = (sizeof(LayerFile) + 15) & ~size_t(15);

sqlite3_file* realOf(LayerFile* p) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(p) + kHeadSize);
}
LayerFile* cast(sqlite3_file* f) { return reinterpret_cast<LayerFile*>(f); }

bool isPageSize(uint64_t n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

// The period of the stream of one request: a whole aligned page restarts at
// its own first byte; anything else uses the page size of the header (bytes
// below 512 do not depend on it).
uint32_t periodOf(const LayerFile* p, const KeyStream* key, uint64_t off, size_t n) {
  if (p->form == Form::OffsetPhase) return key->cycle();
  // A 1024-byte request at offset 2048 has the period 1024; a 16-byte request at 24 falls back to
  // the page size.
  if (isPageSize(n) && off % n == 0) return static_cast<uint32_t>(n);
  return p->pageSize ? p->pageSize : static_cast<uint32_t>(kDefaultPageSize);
}

void learnPageSize(LayerFile* p, const unsigned char* header, uint64_t off, size_t n) {
  if (off == 0 && n >= 18) {
    uint32_t ps = pageSizeOfHeader(header);
    if (ps) p->pageSize = ps;
  }
}

// Bytes [off, off+n) of a read that overlap header bytes 0-15: the engine sees
// its own string only where the file holds the product magic.
void magicOnRead(unsigned char* buf, uint64_t off, size_t n) {
  if (off >= 16) return;
  size_t len = 16 - static_cast<size_t>(off);
  if (len > n) len = n;
  // Zeros in place of other content make the engine reject the file as not a database. A read of
  // 100 bytes at offset 8 checks 8 bytes against the second half of the magic.
  if (std::memcmp(buf, kProductMagic + off, len) == 0)
    std::memcpy(buf, engineMagic() + off, len);
  else
    std::memset(buf, 0, len);
}

int layerClose(sqlite3_file* f) {
  LayerFile* p = cast(f);
  sqlite3_file* real = realOf(p);
  int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  std::free(p->buf);
  if (p->id.valid) {
    OpenFiles& files = openFiles();
    std::lock_guard<std::mutex> hold(files.mutex);
    auto at = std::find(files.ids.begin(), files.ids.end(), p->id);
    if (at != files.ids.end()) files.ids.erase(at);
  }
  p->key.~shared_ptr();
  p->base.pMethods = nullptr;
  return rc;
}

int layerRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  LayerFile* p = cast(f);
  sqlite3_file* real = realOf(p);
  int rc = real->pMethods->xRead(real, out, amount, offset);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
    p->layer->policy->readFailed(p->form != Form::Plain);
    return rc;
  }
  size_t got = static_cast<size_t>(amount);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // The default layer zero-fills the rest; only the bytes it read are ours.
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) size = 0;
    // For 1024 bytes at offset 4096 of a 4608-byte file, have is 512 and only those bytes are
    // unscrambled; applying the stream to the zero-filled rest would turn it into noise. If the
    // size cannot be read, nothing is unscrambled.
    sqlite3_int64 have = size - offset;
    got = have <= 0 ? 0 : (have < amount ? static_cast<size_t>(have) : got);
  }
  unsigned char* buf = static_cast<unsigned char*>(out);
  const uint64_t off = static_cast<uint64_t>(offset);
  if (p->form != Form::Plain && got > 0) {
    const KeyStream* key = p->layer->policy->requestKey(p->key.get());
    // The period comes from the requested amount, not from got, so a page cut short keeps the
    // phase of a full page.
    if (key) key->apply(buf, buf, got, off, periodOf(p, key, off, static_cast<size_t>(amount)));
  }
  // Runs after the stream, since the magic and the page size can be recognised only in unscrambled
  // bytes.
  if (p->magic) {
    magicOnRead(buf, off, got);
    learnPageSize(p, buf, off, got);
  }
  return rc;
}

int layerWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  LayerFile* p = cast(f);
  sqlite3_file* real = realOf(p);
  FilePolicy* policy = p->layer->policy;
  const unsigned char* src = static_cast<const unsigned char*>(data);
  const uint64_t off = static_cast<uint64_t>(offset);
  const size_t n = amount > 0 ? static_cast<size_t>(amount) : 0;
  const bool header = p->magic && off < 16;
  if (p->magic) learnPageSize(p, src, off, n);
  const KeyStream* key = p->form != Form::Plain ? policy->requestKey(p->key.get()) : nullptr;

  int rc;
  if (!key && !header) {
    rc = real->pMethods->xWrite(real, data, amount, offset);
  } else {
    if (p->cap < n) {
      unsigned char* grown = static_cast<unsigned char*>(std::realloc(p->buf, n));
      if (!grown) return SQLITE_IOERR_NOMEM;
      p->buf = grown;
      p->cap = n;
    }
    unsigned char* tmp = p->buf;
    if (header) {
      std::memcpy(tmp, src, n);
      size_t len = 16 - static_cast<size_t>(off);
      std::memcpy(tmp, kProductMagic + off, len < n ? len : n);
      src = tmp;
    }
    if (key) key->apply(src, tmp, n, off, periodOf(p, key, off, n));
    policy->scratch(tmp, true);
    rc = real->pMethods->xWrite(real, tmp, amount, offset);
    policy->scratch(tmp, false);
  }
  return rc == SQLITE_OK ? rc : policy->writeError(rc);
}

// No conversion is needed for sizes: scrambling and the magic exchange keep lengths and offsets.
int layerTruncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xTruncate(real, size);
}
int layerSync(sqlite3_file* f, int flags) {
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xSync(real, flags);
}
int layerFileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xFileSize(real, size);
}
int layerLock(sqlite3_file* f, int level) {
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xLock(real, level);
}
int layerUnlock(sqlite3_file* f, int level) {
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xUnlock(real, level);
}
int layerCheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xCheckReservedLock(real, out);
}
int layerFileControl(sqlite3_file* f, int op, void* arg) {
  // A memory map would read around the layer.
  if (op == SQLITE_FCNTL_MMAP_SIZE) {
    *static_cast<sqlite3_int64*>(arg) = 0;
    return SQLITE_OK;
  }
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xFileControl(real, op, arg);
}
int layerSectorSize(sqlite3_file* f) {
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xSectorSize(real);
}
int layerDeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* real = realOf(cast(f));
  return real->pMethods->xDeviceCharacteristics(real);
}

// Version 1: the engine then asks for neither shared memory nor memory maps.
const sqlite3_io_methods kMethods = {
    1,
    layerClose,
    layerRead,
    layerWrite,
    layerTruncate,
    layerSync,
    layerFileSize,
    layerLock,
    layerUnlock,
    layerCheckReservedLock,
    layerFileControl,
    layerSectorSize,
    layerDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// A journal that already holds a header keeps the form it was written in.
void recogniseJournal(LayerFile* p, sqlite3_file* real) {
  sqlite3_int64 size = 0;
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || size < 8) return;
  unsigned char head[8];
  if (real->pMethods->xRead(real, head, 8, 0) != SQLITE_OK) return;
  // A journal left behind by a crash is read back for rollback, so decoding it in another form
  // than it was written in would ruin the recovery.
  if (std::memcmp(head, kJournalMagic, 8) == 0) {
    p->form = Form::Plain;
    return;
  }
  if (!p->key) return;
  // Decodes the 8 bytes as OffsetPhase would, with the same period as periodOf. If neither test
  // matches, the form chosen by the policy stands.
  p->key->apply(head, head, 8, 0, p->key->cycle());
  if (std::memcmp(head, kJournalMagic, 8) == 0) p->form = Form::OffsetPhase;
}

int layerOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  Layer* layer = reinterpret_cast<Layer*>(vfs);
  LayerFile* p = cast(f);
  p->base.pMethods = nullptr;
  sqlite3_file* real = realOf(p);
  real->pMethods = nullptr;

  OpenRequest req{name, flags, fileKindOf(flags)};
  std::shared_ptr<const KeyStream> key = layer->policy->keyAtOpen(req);
  Form form = Form::Plain;
  int rc = layer->policy->formOf(req, key.get(), &form);
  if (rc != SQLITE_OK) return rc;
  if (form != Form::Plain && !key) form = Form::Plain;

  rc = layer->inner->xOpen(layer->inner, name, real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
  }
  p->layer = layer;
  p->kind = req.kind;
  p->form = form;
  p->magic = req.kind == FileKind::MainDb;
  p->pageSize = 0;
  new (&p->key) std::shared_ptr<const KeyStream>(std::move(key));
  p->buf = nullptr;
  p->cap = 0;
  p->id = FileId{};
  if (req.kind == FileKind::MainDb) p->id = kova::files::idOf(name);
  if (p->id.valid) {
    OpenFiles& files = openFiles();
    std::lock_guard<std::mutex> hold(files.mutex);
    try {
      files.ids.push_back(p->id);
    } catch (const std::bad_alloc&) {
      p->key.~shared_ptr();
      real->pMethods->xClose(real);
      return SQLITE_NOMEM;
    }
  }
  if (req.kind == FileKind::MainJournal) recogniseJournal(p, real);
  p->base.pMethods = &kMethods;
  return SQLITE_OK;
}

// The forwarders below pass the inner VFS as first argument, since its functions expect their own
// object and not the Layer.
sqlite3_vfs* innerOf(sqlite3_vfs* vfs) { return reinterpret_cast<Layer*>(vfs)->inner; }

int layerDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return innerOf(vfs)->xDelete(innerOf(vfs), name, syncDir);
}
int layerAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return innerOf(vfs)->xAccess(innerOf(vfs), name, flags, out);
}
int layerFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return innerOf(vfs)->xFullPathname(innerOf(vfs), name, n, out);
}
void* layerDlOpen(sqlite3_vfs* vfs, const char* name) {
  return innerOf(vfs)->xDlOpen(innerOf(vfs), name);
}
void layerDlError(sqlite3_vfs* vfs, int n, char* msg) { innerOf(vfs)->xDlError(innerOf(vfs), n, msg); }
void (*layerDlSym(sqlite3_vfs* vfs, void* h, const char* sym))(void) {
  return innerOf(vfs)->xDlSym(innerOf(vfs), h, sym);
}
void layerDlClose(sqlite3_vfs* vfs, void* h) { innerOf(vfs)->xDlClose(innerOf(vfs), h); }
int layerRandomness(sqlite3_vfs* vfs, int n, char* out) {
  return innerOf(vfs)->xRandomness(innerOf(vfs), n, out);
}
int layerSleep(sqlite3_vfs* vfs, int us) { return innerOf(vfs)->xSleep(innerOf(vfs), us); }
int layerCurrentTime(sqlite3_vfs* vfs, double* out) {
  return innerOf(vfs)->xCurrentTime(innerOf(vfs), out);
}
int layerGetLastError(sqlite3_vfs* vfs, int n, char* out) {
  return innerOf(vfs)->xGetLastError ? innerOf(vfs)->xGetLastError(innerOf(vfs), n, out) : 0;
}
int layerCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* in = innerOf(vfs);
  // Only version 2 and later has the integer clock. The fallback turns days into milliseconds: 2.5
  // days give 216000000.
  if (in->iVersion >= 2 && in->xCurrentTimeInt64) return in->xCurrentTimeInt64(in, out);
  double d = 0;
  int rc = in->xCurrentTime(in, &d);
  *out = static_cast<sqlite3_int64>(d * 86400000.0);
  return rc;
}

}  // namespace

const unsigned char* engineMagic() {
  static const EngineMagic magic;
  return magic.bytes;
}

FileKind fileKindOf(int flags) {
  if (flags & SQLITE_OPEN_MAIN_DB) return FileKind::MainDb;
  if (flags & SQLITE_OPEN_TEMP_DB) return FileKind::TempDb;
  if (flags & SQLITE_OPEN_TRANSIENT_DB) return FileKind::TransientDb;
  if (flags & SQLITE_OPEN_MAIN_JOURNAL) return FileKind::MainJournal;
  if (flags & SQLITE_OPEN_TEMP_JOURNAL) return FileKind::TempJournal;
  if (flags & SQLITE_OPEN_SUBJOURNAL) return FileKind::SubJournal;
  if (flags & SQLITE_OPEN_SUPER_JOURNAL) return FileKind::SuperJournal;
  if (flags & SQLITE_OPEN_WAL) return FileKind::Wal;
  return FileKind::Other;
}

int openDatabaseFiles(const char* path) {
  FileId id = kova::files::idOf(path);
  if (!id.valid) return 0;
  OpenFiles& files = openFiles();
  std::lock_guard<std::mutex> hold(files.mutex);
  return static_cast<int>(std::count(files.ids.begin(), files.ids.end(), id));
}

// h must hold at least 18 bytes. The size is big-endian: 0x10 0x00 is 4096, and a stored 1 stands
// for 65536, which does not fit in 16 bits. Values that are no power of two from 512 up give 0.
uint32_t pageSizeOfHeader(const unsigned char* h) {
  uint32_t v = (uint32_t(h[16]) << 8) | h[17];
  if (v == 1) v = 65536;
  return isPageSize(v) ? v : 0;
}

sqlite3_vfs* makeFileLayer(const char* name, sqlite3_vfs* inner, FilePolicy* policy) {
  if (!inner) inner = sqlite3_vfs_find(nullptr);
  if (!inner || !policy || !name) return nullptr;
  Layer* layer = new (std::nothrow) Layer();
  if (!layer) return nullptr;
  layer->inner = inner;
  layer->policy = policy;
  layer->name = name;
  sqlite3_vfs& v = layer->vfs;
  v.iVersion = 2;
  // The engine makes one allocation of this size per file, which holds the LayerFile and the inner
  // file object behind it.
  v.szOsFile = static_cast<int>(kHeadSize) + inner->szOsFile;
  v.mxPathname = inner->mxPathname;
  v.pNext = nullptr;
  v.zName = layer->name.c_str();
  v.pAppData = nullptr;
  v.xOpen = layerOpen;
  v.xDelete = layerDelete;
  v.xAccess = layerAccess;
  v.xFullPathname = layerFullPathname;
  v.xDlOpen = layerDlOpen;
  v.xDlError = layerDlError;
  v.xDlSym = layerDlSym;
  v.xDlClose = layerDlClose;
  v.xRandomness = layerRandomness;
  v.xSleep = layerSleep;
  v.xCurrentTime = layerCurrentTime;
  v.xGetLastError = layerGetLastError;
  v.xCurrentTimeInt64 = layerCurrentTimeInt64;
  return &layer->vfs;
}

bool isWalRequest(int action, const char* a, const char* b) {
  return action == SQLITE_PRAGMA && a && b && sqlite3_stricmp(a, "journal_mode") == 0 &&
         sqlite3_stricmp(b, "wal") == 0;
}

namespace {
int walAuthorizer(void*, int action, const char* a, const char* b, const char*, const char*) {
  return isWalRequest(action, a, b) ? SQLITE_DENY : SQLITE_OK;
}
}  // namespace

void refuseWalMode(sqlite3* db) {
  // A connection has one authorizer: this call replaces an earlier one, and a later call would
  // remove this one.
  if (db) sqlite3_set_authorizer(db, walAuthorizer, nullptr);
}

void setNewDatabasePageSize(sqlite3* db) {
  if (!db) return;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods)
    return;
  sqlite3_int64 size = -1;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size != 0) return;
  char sql[48];
  std::snprintf(sql, sizeof sql, "PRAGMA page_size=%d", kDefaultPageSize);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace kova::storage
