#include "sync/log.h"

#include <cstdarg>
#include <cstring>
#include <string>

FILE* output = nullptr;
int loglevel = 0;

namespace {

// Formats and writes one message with LF turned into CR LF, then flushes, so
// a log read while the worker runs (or after it was ended) is complete.
void writeMessage(const char* format, va_list args) {
  if (!output || !format) return;
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text;
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  fwrite(out.data(), 1, out.size(), output);
  fflush(output);
}

}  // namespace

void eprintf(const char* format, ...) {
  if (loglevel > 3) return;
  va_list args;
  va_start(args, format);
  writeMessage(format, args);
  va_end(args);
}

void dprintf(const char* format, ...) {
  if (loglevel != 0) return;
  va_list args;
  va_start(args, format);
  writeMessage(format, args);
  va_end(args);
}

void aprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeMessage(format, args);
  va_end(args);
}

namespace pmx {

bool openLog(const char* path) {
  closeLog();
  if (!path) return false;
  // Binary mode: the CR LF line ends are written by the writers themselves.
  output = fopen(path, "wb");
  return output != nullptr;
}

void closeLog() {
  if (output) fclose(output);
  output = nullptr;
}

}  // namespace pmx
