#include "platform/mutex.h"

#include <cerrno>
#include <ctime>
#include <new>

#include <pthread.h>

namespace kova {

struct Mutex::Impl {
  pthread_mutex_t m;
  bool ok = false;
};

Mutex::Mutex() : impl_(new (std::nothrow) Impl) {
  if (!impl_) return;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return;
  // Robust: the kernel marks the mutex when its owner thread exits, so a
  // waiter is told instead of waiting forever.
  bool attrsOk = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                 pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
  impl_->ok = attrsOk && pthread_mutex_init(&impl_->m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() {
  if (impl_ && impl_->ok) pthread_mutex_destroy(&impl_->m);
  delete impl_;
}

bool Mutex::valid() const { return impl_ && impl_->ok; }

WaitResult Mutex::lock(long long timeoutMs) {
  if (!valid()) return WaitResult::Failed;
  int rc;
  if (timeoutMs < 0) {
    rc = pthread_mutex_lock(&impl_->m);
  } else if ((rc = pthread_mutex_trylock(&impl_->m)) == EBUSY && timeoutMs > 0) {
    // Monotonic: a change of the wall clock neither shortens nor stretches the wait.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_clocklock(&impl_->m, CLOCK_MONOTONIC, &deadline);
  }
  if (rc == EBUSY) rc = ETIMEDOUT;  // a zero wait that found it taken
  switch (rc) {
    case 0:
      return WaitResult::Acquired;
    case ETIMEDOUT:
      return WaitResult::Timeout;
    case EOWNERDEAD:
      // We own it now; mark it usable again so later waits succeed normally.
      if (pthread_mutex_consistent(&impl_->m) != 0) {
        pthread_mutex_unlock(&impl_->m);
        return WaitResult::Failed;
      }
      return WaitResult::Abandoned;
    default:
      return WaitResult::Failed;
  }
}

bool Mutex::unlock() {
  if (!valid()) return false;
  // A recursive mutex refuses (EPERM) a thread that does not own it.
  return pthread_mutex_unlock(&impl_->m) == 0;
}

}  // namespace kova
