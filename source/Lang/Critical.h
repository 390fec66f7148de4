// Re-entrant mutual exclusion for one owner object (a DataBase holds one
// around every use of its connection). The mutex is local to this process and
// to this object. A wait that lasts too long shows the "Blokada" box with the
// label, then waits again.
#pragma once

#include "Util/QelString.h"
#include "platform/export.h"

class PrintStream;
namespace kova {
class Mutex;
}

class KOVA_API Critical {
 public:
  // Label "no name mutex".
  Critical();
  explicit Critical(QelString name);
  virtual ~Critical();
  Critical(const Critical&) = delete;
  Critical& operator=(const Critical&) = delete;

  // Returns once the calling thread owns the mutex (again, if it already
  // did). Each wait lasts CRITICAL_WAIT_MS; after one runs out the box is
  // shown and a new wait begins. An owner that ended while holding the mutex,
  // or a wait that fails, is logged; the caller still gets exclusive use.
  void lock();
  // Releases one ownership; no effect for a thread that does not own it.
  void unlock();

  // The label of the time-out box; read only when a box is shown.
  void setName(QelString name);
  // Hands the configuration bits to this object's PrintStream.
  void setConfig(int config);

 private:
  kova::Mutex* mhMutex;
  QelString name;
  PrintStream* log;
};
