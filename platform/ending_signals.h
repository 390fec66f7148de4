// For programs (not the libraries): SIGTERM, SIGINT and SIGHUP go to a
// thread of their own, so a program ends outside a signal handler and may do
// there what its ordinary ending does.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace kova {

// Calls `end(signal)` on that thread for the first ending signal. Call it
// before any other thread starts: threads started later block the signals.
inline void endOnSignals(void (*end)(int signal)) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::thread([ending, end] {
    int sig = 0;
    while (sigwait(&ending, &sig) != 0) {
    }
    end(sig);
  }).detach();
}

}  // namespace kova
