// The one lock of the installer interface. The shell's connection and state
// are process-wide, so two host threads running it at once would share them;
// every run of the shell and every entry point that opens databases of its
// own (imports, creation, the upgrade driver, the version query, testDll)
// holds this lock for its whole call, and a second thread waits for the
// first to return. Recursive, because entry points call one another (patch
// runs the shell, the upgrade runs it for its rebuild).
//
// Lock order, outermost first; a lock is only ever taken while holding locks
// above it:
//   1. the lock of a host's DataBase (a host may hold it and call in, except
//      into updateDB_2 on that database, which deletes the DataBase);
//   2. this call lock;
//   3. the lock of a DataBase that an entry point made for itself;
//   4. leaves, under which nothing else is taken: the storage layer's
//      (storage/storage.h), its open-file list's, the logger's, the
//      settings', the language text's (IO/cfile.h).
// So an entry point that works on a DataBase it is given (isTable,
// insertSQL, updateDB_1 ... updateDB_7) takes only that database's lock,
// never this one; and DataBase shows no box while it holds its own lock.
// A box handler runs with the locks of the thread that shows the box: under
// this lock it may take this lock again and the locks below it, never a
// lock of level 1, whose holder may be waiting here (kova/host.h lists what
// a handler may call).
#pragma once

namespace kova {

class CallLock {
 public:
  CallLock();
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
};

}  // namespace kova
