// The wait both of our mutexes share. Only for platform/ sources.
#pragma once

#include <pthread.h>

namespace kova {

// Locks `m`, waiting at most `timeoutMs` milliseconds on the monotonic clock,
// so a change of the wall clock neither shortens nor stretches the wait;
// negative waits without limit. Returns the pthread result (ETIMEDOUT when
// the time ran out, EOWNERDEAD when a dead owner left it).
int lockWithin(pthread_mutex_t* m, long long timeoutMs);

}  // namespace kova
