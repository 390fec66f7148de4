// A mutex shared by name between processes: the station application and the
// mirror worker serialise their work on the station database with it.
//
// Behaviour follows the station code's expectations of a named mutex:
// ownership belongs to a thread and is recursive, waits are timed, and when the
// owning thread (or its whole process) ends while holding it, the next waiter
// gets it with the result Abandoned. The object lives while some process has
// it open; opening a name that nobody has open gives a fresh, unowned mutex.
//
// Mechanism: a POSIX shared-memory object "/kova-mx-<name>" holds a robust,
// process-shared, recursive pthread mutex. Open-file-description locks on the
// object serialise its set-up and removal (byte 0) and count its live users
// (byte 1, held shared for as long as a handle is open), so the object is
// initialised once and unlinked by the last closer; locks of a process that
// dies vanish with it. As Windows closes a process's handles when it ends, a
// process that ends through exit() or quick_exit() with handles still open
// (a worker thread still running) gives up their names on the way out; only
// a process killed outright leaves an object behind, which the next open
// takes over.
#pragma once

#include <atomic>
#include <string>

namespace kova {

struct OpenMutexName;  // named_mutex.cpp's record of a name this process has open

class NamedMutex {
 public:
  enum class Wait {
    Acquired,   // the caller owns the mutex (once more, if it already did)
    TimedOut,   // the wait ran out; not owned
    Abandoned,  // the previous owner ended while holding it; the caller owns it now
    Failed,     // the wait could not be made; not owned
  };

  // Creates the mutex `name` without an owner, or opens it when some process
  // has it open (then *existed is true). An empty name gives a mutex that no
  // other process can open. Null on failure; the caller deletes the result.
  static NamedMutex* open(const std::string& name, bool* existed);

  // Closes this handle; the last user's close removes the object. A handle
  // closed while its mutex is still owned through it keeps its mapping until
  // the process ends, so the owner's end still shows as Abandoned to others.
  ~NamedMutex();

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits at most `timeoutMs` milliseconds (negative: no limit).
  Wait wait(long long timeoutMs);

  // Releases one ownership. False, with no effect, when the calling thread
  // does not own the mutex.
  bool release();

 private:
  struct Shared;
  NamedMutex() = default;

  Shared* shared_ = nullptr;
  int fd_ = -1;  // -1 for an unnamed mutex
  std::string objectName_;
  OpenMutexName* open_ = nullptr;  // this handle's entry among the process's open names
  std::atomic<int> holds_{0};  // ownerships taken through this handle and not yet released
};

}  // namespace kova
