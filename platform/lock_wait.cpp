/*
 * Turns a relative wait into an absolute monotonic deadline for a pthread lock.
 */
#include "platform/lock_wait.h"

#include <ctime>

namespace kova {

int lockWithin(pthread_mutex_t* m, long long timeoutMs) {
  if (timeoutMs < 0) return pthread_mutex_lock(m);
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  // tv_nsec must stay below one second: 0.7 s plus 600 ms carries to 1.3 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
}

}  // namespace kova
