// A process-local mutex with the behaviour the station code was written for:
// recursive ownership, a timed wait, and a distinct result when the previous
// owner thread ended while holding it (the waiter then owns it). Nothing here
// names the mutex in the operating system; it serialises threads of this
// process that use the same object.
#pragma once

namespace kova {

enum class WaitResult {
  Acquired,   // the caller owns the mutex (once more, if it already did)
  Timeout,    // the wait ran out; the caller does not own it
  Abandoned,  // the owner thread ended while holding it; the caller owns it now
  Failed,     // the wait could not be made; the caller does not own it
};

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // False when the operating system refused to create the mutex; every wait
  // then gives Failed.
  bool valid() const;

  // Waits at most `timeoutMs` milliseconds (negative: no limit). An owner gets
  // it again at once and must unlock as many times as it locked.
  WaitResult lock(long long timeoutMs);

  // Releases one ownership. False, with no effect, when the calling thread does
  // not own the mutex.
  bool unlock();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kova
