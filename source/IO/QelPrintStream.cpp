#include "IO/QelPrintStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Encrypt/myrijndael.h"
#include "Util/TextOf.h"
#include "platform/mutex.h"
#include "platform/settings.h"

namespace {

constexpr const char kLogPath[] = "./files2/log.dat";
constexpr long long kSizeCap = 1999999;
constexpr int kTextLimit = 1024;  // formatting limit: at most 1023 characters
constexpr int kTrailer = 20;      // 18 zero bytes, CR, LF

std::string logKeySetting() { return kova::settings::get(kova::settings::Id::LogKey); }

// Leaked on purpose: records may still be written by static destructors of
// other units after this one's statics are gone.
kova::Mutex& logMutex() {
  static kova::Mutex* m = new kova::Mutex;
  return *m;
}

struct Locked {
  Locked() { logMutex().lock(-1); }
  ~Locked() { logMutex().unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

void toStdout(const char* text, size_t n) {
  if (n) std::fwrite(text, 1, n, stdout);
}

}  // namespace

// Built in this order when the library is loaded (same unit, declaration order).
QelString keyString(logKeySetting().c_str());
MyRijndael* QelPrintStream::enigma = new MyRijndael(keyString, Rijndael::Key32Bytes);

namespace {
// Set when unloading has begun (this sentinel goes before keyString): records
// written from later static destructors keep the cipher as it is and leave
// the destroyed keyString alone.
bool gUnloading = false;
struct UnloadSentinel {
  ~UnloadSentinel() { gUnloading = true; }
} gSentinel;
}  // namespace

QelPrintStream::QelPrintStream(QelString s) { println("%s", kova::textOf(s)); }

QelPrintStream::~QelPrintStream() {}

void QelPrintStream::print(QelString format, ...) {
  char text[kTextLimit];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, kova::textOf(format), ap);
  va_end(ap);
  Locked lock;
  toStdout(text, std::strlen(text));
  toLogFile(text, false);
}

void QelPrintStream::println(QelString format, ...) {
  char text[kTextLimit + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, kTextLimit, kova::textOf(format), ap);
  va_end(ap);
  Locked lock;
  size_t n = std::strlen(text);
  text[n] = '\n';
  toStdout(text, n + 1);
  text[n] = '\0';
  toLogFile(text, true);
}

void QelPrintStream::sprint(QelString format) {
  QelString text = format.repleace('%', '`');
  Locked lock;
  toStdout(text.c_str(), static_cast<size_t>(text.length()));
  toLogFile(text.getString(), true);
}

void QelPrintStream::sprintln(QelString format) {
  QelString text = format.repleace('%', '`');
  Locked lock;
  toStdout(text.c_str(), static_cast<size_t>(text.length()));
  toStdout("\n", 1);
  toLogFile(text.getString(), true);
}

void QelPrintStream::trace(const char* file, const char* fun) {
  char text[kTextLimit];
  std::snprintf(text, sizeof text, "%s: %s()\r\n", file ? file : "", fun ? fun : "");
  Locked lock;
  toStdout(text, std::strlen(text));
  toLogFile(text, true);
}

void QelPrintStream::toLogFile(char* temp, bool line) {
  Locked lock;  // recursive: the print operations already hold it

  // A host may change the key setting at any time; later records follow it.
  // Before this unit's initialisers ran (a record from another unit's static
  // initialiser) there is no cipher yet: that record gets one of its own.
  std::optional<MyRijndael> early;
  MyRijndael* cipher = enigma;
  if (!cipher) {
    early.emplace(QelString(logKeySetting().c_str()), Rijndael::Key32Bytes);
    cipher = &*early;
  } else if (!gUnloading) {
    std::string key = logKeySetting();
    if (key != kova::textOf(keyString)) {
      keyString = QelString(key.c_str());
      *enigma = MyRijndael(keyString, Rijndael::Key32Bytes);
    }
  }

  char record[kTextLimit + 2 + kTrailer];
  std::snprintf(record, kTextLimit, line ? "%s\n" : "%s", temp ? temp : "");
  const int n = static_cast<int>(std::strlen(record));

  // Plain descriptor calls: each record costs one open, one status, one
  // write and one close, with no stream buffer in between.
  const int fd = open(kLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;  // no folder files2 or no access: the record is dropped
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > kSizeCap && ftruncate(fd, 0) != 0) {
    close(fd);
    return;
  }
  cipher->encode(record, 0, n);
  std::memset(record + n, 0, 18);
  record[n + 18] = '\r';
  record[n + 19] = '\n';
  // One write per record, so a record is never split by another writer.
  ssize_t written = write(fd, record, static_cast<size_t>(n + kTrailer));
  (void)written;  // a failed write leaves the file as it is; nothing to report
  close(fd);
}

int QelPrintStream::sizeFile(char* szFileName) {
  struct stat st;
  if (!szFileName || stat(szFileName, &st) != 0) return 0;
  return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
}
