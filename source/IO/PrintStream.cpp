/*
 * Formats text for standard output and appends records to a plain log file. print and println stop
 * at standard output, while trace and printArray also pass their data to one of the two toLogFile
 * forms. Both forms hold one process-wide lock from opening the file to closing it, and test the
 * size before appending, so a file can pass the cap by one record before it is rolled over or
 * emptied.
 */
#include "IO/PrintStream.h"

#include <sys/stat.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Util/ByteArray.h"
#include "Util/Date.h"
#include "Util/TextOf.h"
#include "platform/mutex.h"

int PrintStream::CONSOLE = 1;
int PrintStream::FILE = 2;

namespace {

constexpr long long kSizeCap = 19999999;
constexpr int kTextLimit = 1024;

// One lock for every object: two objects on one path must not interleave or
// both roll the file over. Leaked so late static destructors may still log.
kova::Mutex& fileMutex() {
  static kova::Mutex* m = new kova::Mutex;
  return *m;
}

struct Locked {
  Locked() { fileMutex().lock(-1); }
  ~Locked() { fileMutex().unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// A failed status reads as 0, so the record is appended without a rollover.
long long fileSize(std::FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace

PrintStream::PrintStream(QelString name) : fileName(name), config(CONSOLE) {}

PrintStream::~PrintStream() {}

void PrintStream::setConfig(int c) { config = c; }

void PrintStream::print(QelString format, ...) {
  char text[kTextLimit];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, kova::textOf(format), ap);
  va_end(ap);
  if ((config & CONSOLE) == CONSOLE) std::fputs(text, stdout);
}

void PrintStream::println(QelString format, ...) {
  char text[kTextLimit + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, kTextLimit, kova::textOf(format), ap);
  va_end(ap);
  if ((config & CONSOLE) == CONSOLE) {
    size_t n = std::strlen(text);
    // The line feed takes the place of the terminating zero, so the text must go out by count
    // rather than as a C string.
    text[n] = '\n';
    std::fwrite(text, 1, n + 1, stdout);
  }
}

void PrintStream::printArray(ByteArray* array) {
  int n = array ? array->getLength() : 0;
  char* bytes = n > 0 ? array->getArray(0) : nullptr;
  if (n > 0) std::fwrite(bytes, 1, static_cast<size_t>(n), stdout);
  // An empty or null array still appends a line end to the file.
  toLogFile(bytes, n, true);
  // This line feed goes through print and so appears only when CONSOLE is set, unlike the bytes
  // before it.
  print("\n");
}

void PrintStream::trace(const char* file, const char* fun) {
  char text[kTextLimit];
  std::snprintf(text, sizeof text, "%s: %s()\r\n", file ? file : "", fun ? fun : "");
  std::fputs(text, stdout);
  toLogFile(text, true);
}

void PrintStream::toLogFile(char* temp, bool line) {
  // Taken before fileName is read, since a rollover below changes that name. The destructor
  // releases it on the early returns too.
  Locked lock;
  std::FILE* f = std::fopen(kova::textOf(fileName), "ab");
  if (!f) return;
  if (fileSize(f) > kSizeCap) {
    std::fclose(f);
    // The old file stays; this object writes to the dated one from now on.
    QelString stamp = Date(QelString("now")).toString(0);
    // The stamp is added to the current name, so a second rollover of the same object extends a
    // name that already has one.
    fileName = QelString::format("%s_%s", kova::textOf(fileName), stamp.c_str());
    f = std::fopen(fileName.c_str(), "wb");
    if (!f) return;
  }
  char text[kTextLimit + 2];
  std::snprintf(text, kTextLimit, line ? "%s\n" : "%s", temp ? temp : "");
  std::fwrite(text, 1, std::strlen(text), f);
  std::fclose(f);
}

void PrintStream::toLogFile(char* temp, int len, bool line) {
  if (len < 0) return;
  // A null buffer is treated as zero bytes, so a line end can still be written.
  if (!temp) len = 0;
  Locked lock;
  std::FILE* f = std::fopen(kova::textOf(fileName), "ab");
  if (!f) return;
  // Text mode as the station's platform writes it: each line feed is CR LF.
  std::vector<char> out;
  // Room for the bytes and the closing CR LF; line feeds inside the data make the vector grow
  // further.
  out.reserve(static_cast<size_t>(len) + 2);
  // The bytes "a", LF, "b" with line set become "a", CR, LF, "b", CR, LF: six bytes. A CR already
  // in front of a line feed is kept, giving CR CR LF.
  for (int i = 0; i < len; ++i) {
    if (temp[i] == '\n') out.push_back('\r');
    out.push_back(temp[i]);
  }
  if (line) {
    out.push_back('\r');
    out.push_back('\n');
  }
  if (fileSize(f) > kSizeCap) {
    std::fclose(f);
    // Opening with "wb" empties the file, and the current record becomes its first content.
    f = std::fopen(fileName.c_str(), "wb");
    if (!f) return;
  }
  if (!out.empty()) std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

int PrintStream::sizeFile(char* szFileName) {
  struct stat st;
  if (!szFileName || stat(szFileName, &st) != 0) return 0;
  // Sizes beyond the int range are reported as INT_MAX instead of wrapping.
  return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
}
