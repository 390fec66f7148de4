// A file layer for tests that fails the N-th read, write, sync or truncate.
// It is registered as the engine's default before the first keyed open, so
// the storage layer, which wraps the default it finds then, sits on top of
// it: the failures come from below, as the disk would give them, and pass
// through the scrambling on their way to the engine.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace faulttest {

enum class Op { Read, Write, Sync, Truncate };
constexpr int kOpCount = 4;

inline const char* opName(Op op) {
  static const char* const kNames[] = {"read", "write", "sync", "truncate"};
  return kNames[static_cast<int>(op)];
}

struct Plan {
  bool armed = false;
  Op op = Op::Read;
  int failAt = 0;           // the call (from 1, counted since arming) that fails
  bool persistent = false;  // every later call of the kind fails too
  int calls = 0;            // calls of the kind since arming
  int injected = 0;         // failures given since arming
};

inline Plan& plan() {
  static Plan p;
  return p;
}

inline void arm(Op op, int failAt, bool persistent) {
  Plan& p = plan();
  p = Plan();
  p.armed = true;
  p.op = op;
  p.failAt = failAt;
  p.persistent = persistent;
}

inline void disarm() { plan().armed = false; }

namespace detail {

struct File {
  sqlite3_file base;
  sqlite3_file* real;
};

inline sqlite3_vfs*& inner() {
  static sqlite3_vfs* v = nullptr;
  return v;
}

// Whether this call of `op` is to fail.
inline bool fails(Op op) {
  Plan& p = plan();
  if (!p.armed || p.op != op) return false;
  ++p.calls;
  const bool fail = p.calls == p.failAt || (p.persistent && p.calls > p.failAt);
  if (fail) ++p.injected;
  return fail;
}

inline sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

inline int xClose(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}
inline int xRead(sqlite3_file* f, void* out, int n, sqlite3_int64 off) {
  if (fails(Op::Read)) return SQLITE_IOERR_READ;
  return real(f)->pMethods->xRead(real(f), out, n, off);
}
inline int xWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 off) {
  if (fails(Op::Write)) return SQLITE_IOERR_WRITE;
  return real(f)->pMethods->xWrite(real(f), in, n, off);
}
inline int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (fails(Op::Truncate)) return SQLITE_IOERR_TRUNCATE;
  return real(f)->pMethods->xTruncate(real(f), size);
}
// Syncs are counted and failed but never reach the disk: the tests look at
// the files, not at what a power cut would leave, and stay fast.
inline int xSync(sqlite3_file*, int) { return fails(Op::Sync) ? SQLITE_IOERR_FSYNC : SQLITE_OK; }
inline int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
inline int xLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
inline int xUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
inline int xCheckReservedLock(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
inline int xFileControl(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
inline int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
inline int xDeviceCharacteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// Version 1: the storage layer above asks for nothing more.
inline const sqlite3_io_methods kMethods = {
    1, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock,
    xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr int kHead = static_cast<int>((sizeof(File) + 15) & ~size_t(15));

inline int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  File* p = reinterpret_cast<File*>(f);
  p->base.pMethods = nullptr;
  p->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kHead);
  p->real->pMethods = nullptr;
  int rc = inner()->xOpen(inner(), name, p->real, flags, out);
  if (rc != SQLITE_OK) {
    if (p->real->pMethods) p->real->pMethods->xClose(p->real);
    return rc;
  }
  p->base.pMethods = &kMethods;
  return SQLITE_OK;
}

}  // namespace detail

// Makes the failing layer the engine's default. Call it before the first
// keyed open of the process.
inline void install() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs* in = sqlite3_vfs_find(nullptr);
    if (!in) std::abort();
    detail::inner() = in;
    sqlite3_vfs v = *in;
    v.zName = "fault-test";
    v.pNext = nullptr;
    v.szOsFile = detail::kHead + in->szOsFile;
    v.xOpen = detail::xOpen;
    return v;
  }();
  if (sqlite3_vfs_find("fault-test") != &vfs && sqlite3_vfs_register(&vfs, 1) != SQLITE_OK)
    std::abort();
}

}  // namespace faulttest
