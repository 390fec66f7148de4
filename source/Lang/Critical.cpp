#include "Lang/Critical.h"

#include <new>
#include <string>

#include "IO/PrintStream.h"
#include "IO/logseam.h"
#include "Util/TextOf.h"
#include "platform/msgbox.h"
#include "platform/mutex.h"
#include "platform/settings.h"

namespace {

// Stands in for a mutex that could not be made, so its callers are still
// serialised (with every other such Critical).
kova::Mutex& fallbackMutex() {
  static kova::Mutex m;
  return m;
}

// Guards the labels: one may change while another thread shows its box.
kova::Mutex& labelMutex() {
  static kova::Mutex m;
  return m;
}

QelString readLabel(const QelString& name) {
  labelMutex().lock(-1);
  QelString copy = name;
  labelMutex().unlock();
  return copy;
}

using kova::textOf;

void logEvent(const char* format, const QelString& name) {
  kova::logLine(QelString::format(format, textOf(readLabel(name))).c_str());
}

}  // namespace

Critical::Critical() : Critical(QelString("no name mutex")) {}

Critical::Critical(QelString label) : mhMutex(nullptr), log(nullptr) {
  log = new PrintStream(QelString::format("%s/files/MUTEX.dat", "."));
  mhMutex = new (std::nothrow) kova::Mutex;
  if (mhMutex && !mhMutex->valid()) {
    delete mhMutex;
    mhMutex = nullptr;
  }
  name = label;
}

Critical::~Critical() {
  delete mhMutex;
  delete log;
}

void Critical::lock() {
  kova::Mutex& m = mhMutex ? *mhMutex : fallbackMutex();
  kova::WaitResult r = m.lock(0);  // uncontended: no wait and no setting read
  while (r == kova::WaitResult::Timeout) {
    long long waitMs = kova::settings::getInt(kova::settings::Id::CriticalWaitMs);
    r = m.lock(waitMs < 0 ? 0 : waitMs);
    if (r != kova::WaitResult::Timeout) break;
    std::string contact = kova::settings::get(kova::settings::Id::SupportContact);
    QelString box = QelString::format(
        "Program dziala poprawnie\n prosze opisac sytuacje w jakiej pojawil sie ten komunikat \n pod adresem "
        "%s\nname: %s",
        contact.c_str(), textOf(readLabel(name)));
    // Without a user the sink answers at once and the wait simply starts again.
    kova::messageBox(box.c_str(), "Blokada", kMbOk | kMbIconError);
  }
  switch (r) {
    case kova::WaitResult::Abandoned:
      logEvent("Critical: owner of %s ended while holding it", name);
      return;
    case kova::WaitResult::Failed:
      // Never go on unserialised: wait without a limit instead.
      logEvent("Critical: wait for %s failed, waiting without a limit", name);
      r = m.lock(-1);
      if (r == kova::WaitResult::Failed) logEvent("Critical: %s cannot be locked", name);
      return;
    default:
      return;
  }
}

void Critical::unlock() {
  kova::Mutex& m = mhMutex ? *mhMutex : fallbackMutex();
  m.unlock();
}

void Critical::setName(QelString label) {
  labelMutex().lock(-1);
  name = label;
  labelMutex().unlock();
}

void Critical::setConfig(int config) { log->setConfig(config); }
