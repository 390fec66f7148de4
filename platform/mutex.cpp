#include "platform/mutex.h"

#include <cerrno>
#include <new>

#include <pthread.h>

#include "platform/lock_wait.h"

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
  // A zero wait only tries; a longer one tries first and then waits.
  int rc = timeoutMs < 0 ? EBUSY : pthread_mutex_trylock(&impl_->m);
  if (rc == EBUSY && timeoutMs != 0) rc = lockWithin(&impl_->m, timeoutMs);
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
