#include "platform/clock.h"

#include <cerrno>
#include <time.h>

namespace kova {

void sleepMs(long long ms) {
  if (ms <= 0) return;
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // A signal cuts the sleep short: sleep the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint32_t tickCount() { return static_cast<uint32_t>(monotonicMs()); }

}  // namespace kova
