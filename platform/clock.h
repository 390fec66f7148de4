// Waits and elapsed time, standing in for Sleep and GetTickCount.
#pragma once

#include <cstdint>

namespace kova {

// Suspends the calling thread for about `ms` milliseconds (0 or less: returns).
void sleepMs(long long ms);

// Milliseconds on a clock that never goes back (not the time of day).
int64_t monotonicMs();

// The same clock cut to 32 bits, wrapping like GetTickCount; differences of
// two readings are valid across the wrap when taken as uint32_t.
uint32_t tickCount();

}  // namespace kova
