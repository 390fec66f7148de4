// The one lock of the installer interface. The shell's connection, its state
// and the storage key are process-wide, so two host threads inside the
// interface at once would share them; each exported entry point and each run
// of the shell holds this lock for its whole call, and a second thread waits
// for the first to return. Recursive, because entry points call one another
// (patch runs the shell, the upgrade runs it for its rebuild).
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
