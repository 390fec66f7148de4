#include "platform/call_lock.h"

#include <mutex>

namespace kova {

namespace {

// Never destroyed: a host thread may still be inside a call while the
// process runs its exit handlers.
std::recursive_mutex& callMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

}  // namespace

CallLock::CallLock() { callMutex().lock(); }

CallLock::~CallLock() { callMutex().unlock(); }

}  // namespace kova
