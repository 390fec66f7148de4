#include "platform/lock_wait.h"

#include <cerrno>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kova {

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not see pthread_mutex_clocklock take a mutex and would
// report every later unlock; its build waits on the wall clock instead. Nor
// does it see a timed wait take a robust mutex whose owner died, so that one
// is told.
constexpr clockid_t kClock = CLOCK_REALTIME;
int lockUntil(pthread_mutex_t* m, const timespec* deadline) {
  int rc = pthread_mutex_timedlock(m, deadline);
  if (rc == EOWNERDEAD) {
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
    __tsan_mutex_post_lock(m, __tsan_mutex_try_lock, 0);
  }
  return rc;
}
#else
constexpr clockid_t kClock = CLOCK_MONOTONIC;
int lockUntil(pthread_mutex_t* m, const timespec* deadline) {
  return pthread_mutex_clocklock(m, kClock, deadline);
}
#endif

}  // namespace

int lockWithin(pthread_mutex_t* m, long long timeoutMs) {
  if (timeoutMs < 0) return pthread_mutex_lock(m);
  timespec deadline;
  clock_gettime(kClock, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return lockUntil(m, &deadline);
}

}  // namespace kova
