/*
 * Implements an owned byte string with its searches, slices and code page conversions.
 * Constructors and assignments that take text go through assignText, while append and AllocToSize
 * swap in buffers of their own; all three allocate the new buffer before freeing the old one.
 * Searches and slices rely on len, which also counts zero bytes left by AllocToSize or setCharAt,
 * whereas copying, append and equals stop at the first zero byte. Methods such as repleace and
 * getASCII build their result in a fresh string and leave this one alone.
 */
#include "Util/QelString.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Exception/StringIndexOutOfBoundsException.h"
#include "IO/logseam.h"
#include "Util/ByteArray.h"
#include "Util/Integer.h"
#include "platform/clock.h"
#include "platform/codepage.h"

namespace {

const char kFile[] = "../source/Util/QelString";
constexpr int kLineBeginNegative = 153;
constexpr int kLineEndPastText = 156;
constexpr int kLineBeginPastEnd = 159;
constexpr int kLineSetCharAt = 178;

constexpr int kFormatFirstSize = 8192;

const char* textOf(const char* s) { return s ? s : ""; }

int textLength(const char* s) {
  if (!s) return 0;
  const size_t n = std::strlen(s);
  if (n >= static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();  // len is 32-bit
  return static_cast<int>(n);
}

// Writes only the terminator; the caller must fill the n bytes before it. Widening n before adding
// 1 keeps the sum from overflowing int.
char* newBuffer(int n) {
  char* b = new char[static_cast<size_t>(n) + 1];
  b[n] = '\0';
  return b;
}

}  // namespace

QelString::QelString() : string(nullptr), len(0) {}

QelString::QelString(char* s) : QelString(static_cast<const char*>(s)) {}

QelString::QelString(const char* s) : string(nullptr), len(0) { assignText(s, textLength(s)); }

// Measures the text again instead of taking a.len, so bytes after a zero byte are not copied. A
// source without buffer yields a copy that owns an empty one, and the two then differ under
// operator==.
QelString::QelString(const QelString& a) : string(nullptr), len(0) {
  assignText(a.string, textLength(a.string));
}

QelString::QelString(bool b) : string(nullptr), len(0) {
  const char* t = b ? "true" : "false";
  assignText(t, textLength(t));
}

QelString::~QelString() { delete[] string; }

void QelString::assignText(const char* s, int n) {
  // Copy before releasing: `s` may point into our own buffer.
  if (n < 0) n = 0;
  // n is an upper bound: an earlier zero byte shortens the text, and s needs no terminator if n
  // bytes are readable.
  if (s) n = static_cast<int>(strnlen(s, static_cast<size_t>(n)));
  else n = 0;
  // If the allocation throws, the old text and length are still in place.
  char* b = newBuffer(n);
  if (n) std::memcpy(b, s, static_cast<size_t>(n));
  delete[] string;
  string = b;
  len = n;
}

QelString& QelString::operator=(const QelString& s) {
  if (&s != this) assignText(s.string, textLength(s.string));
  return *this;
}

QelString& QelString::operator=(char* a) {
  assignText(a, textLength(a));
  return *this;
}

const char* QelString::c_str() const { return string; }

char* QelString::getString() const { return string; }

int QelString::length() const { return len; }

unsigned char QelString::charAt(int index) const {
  if (index < 0 || index >= len) return 0;
  return static_cast<unsigned char>(string[index]);
}

void QelString::setCharAt(int index, char c) {
  if (index < 0 || index >= len) throw StringIndexOutOfBoundsException(kFile, kLineSetCharAt, index);
  string[index] = c;
}

void QelString::AllocToSize(int NewSize) {
  if (NewSize < 0) NewSize = 0;
  // The trailing parentheses zero the whole buffer; getASCII relies on this for its terminator.
  char* b = new char[static_cast<size_t>(NewSize) + 1]();
  delete[] string;
  string = b;
  len = NewSize;
}

void QelString::setLength(int n) { AllocToSize(n); }

bool QelString::equals(const QelString& s) const {
  return string && s.string && std::strcmp(string, s.string) == 0;
}

bool QelString::operator==(const QelString& a) const { return string == a.string; }

bool QelString::operator!=(const QelString& a) const { return !(*this == a); }

bool QelString::operator==(char* a) const { return string == a; }

bool QelString::startWith(QelString prefix) const { return startWith(prefix, 0); }

bool QelString::startWith(QelString prefix, int tooffset) const {
  // Comparing with the difference avoids an overflowing tooffset + prefix.len. A prefix longer
  // than the text gives a negative difference, so a non-negative offset is refused as well.
  if (tooffset < 0 || tooffset > len - prefix.len) return false;
  return prefix.len == 0 || std::memcmp(string + tooffset, prefix.string, static_cast<size_t>(prefix.len)) == 0;
}

bool QelString::contains(QelString s) const { return indexOf(s) >= 0; }

int QelString::indexOf(QelString str) const { return indexOf(str, 0); }

int QelString::indexOf(QelString str, int fromIndex) const {
  return indexOf(textOf(string), 0, len, str.string, 0, str.len, fromIndex);
}

int QelString::indexOf(const char* source, int sourceOffset, int sourceCount, const char* target,
                       int targetOffset, int targetCount, int fromIndex) {
  if (fromIndex >= sourceCount) return targetCount == 0 ? sourceCount : -1;
  if (fromIndex < 0) fromIndex = 0;
  if (targetCount <= 0) return fromIndex;
  const char* base = source + sourceOffset;
  const char* t = target + targetOffset;
  const char first = t[0];
  const size_t rest = static_cast<size_t>(targetCount) - 1;
  const int last = sourceCount - targetCount;
  // memchr jumps to the next possible first byte and memcmp checks the rest. For "ab" in "aab",
  // last is 1: the hit at 0 fails on its second byte, the hit at 1 matches. A target longer than
  // the source makes last negative and skips the loop.
  for (int i = fromIndex; i <= last;) {
    const void* hit = std::memchr(base + i, first, static_cast<size_t>(last - i) + 1);
    if (!hit) return -1;
    i = static_cast<int>(static_cast<const char*>(hit) - base);
    if (std::memcmp(base + i + 1, t + 1, rest) == 0) return i;
    ++i;
  }
  return -1;
}

int QelString::lastIndexOf(QelString str) const { return lastIndexOf(str, len); }

int QelString::lastIndexOf(QelString str, int fromIndex) const {
  return lastIndexOf(textOf(string), 0, len, str.string, 0, str.len, fromIndex);
}

int QelString::lastIndexOf(const char* source, int sourceOffset, int sourceCount, const char* target,
                           int targetOffset, int targetCount, int fromIndex) const {
  const int rightIndex = sourceCount - targetCount;
  if (fromIndex < 0) return -1;
  // A target longer than the source makes rightIndex negative, so the loop does not run. For "bc"
  // in "abcabc", a start of 6 is cut to 4, which matches at once.
  if (fromIndex > rightIndex) fromIndex = rightIndex;
  if (targetCount == 0) return fromIndex;
  if (targetCount < 0) return -1;
  const char* base = source + sourceOffset;
  const char* t = target + targetOffset;
  const char lastByte = t[targetCount - 1];
  const size_t rest = static_cast<size_t>(targetCount) - 1;
  for (int i = fromIndex; i >= 0; --i) {
    if (base[i + targetCount - 1] == lastByte && std::memcmp(base + i, t, rest) == 0) return i;
  }
  return -1;
}

QelString QelString::operator+(const QelString& a) const {
  QelString r(*this);
  r.append(a.string);
  return r;
}

void QelString::operator+=(const QelString& a) { append(a.string); }

void QelString::append(const char* c) {
  const int own = textLength(string);
  const int add = textLength(c);
  const long long total = static_cast<long long>(own) + add;
  if (total > INT32_MAX - 1) throw std::bad_alloc();
  char* b = newBuffer(static_cast<int>(total));
  if (own) std::memcpy(b, string, static_cast<size_t>(own));
  if (add) std::memcpy(b + own, c, static_cast<size_t>(add));
  delete[] string;
  string = b;
  len = static_cast<int>(total);
}

QelString QelString::substring(int beginIndex, int endIndex) const {
  if (beginIndex < 0) throw StringIndexOutOfBoundsException(kFile, kLineBeginNegative, beginIndex);
  if (endIndex > len) throw StringIndexOutOfBoundsException(kFile, kLineEndPastText, endIndex);
  // For begin 5 and end 2 the reported index is -3. A negative endIndex also ends here, since
  // beginIndex is at least 0 by now.
  if (beginIndex > endIndex)
    // 32-bit wrap-around, as the station's compiler gives it, rather than an overflow.
    throw StringIndexOutOfBoundsException(
        kFile, kLineBeginPastEnd,
        static_cast<int32_t>(static_cast<uint32_t>(endIndex) - static_cast<uint32_t>(beginIndex)));
  QelString r;
  r.assignText(textOf(string) + beginIndex, endIndex - beginIndex);
  return r;
}

QelString QelString::substring(int beginIndex) const { return substring(beginIndex, len); }

QelString QelString::trim() const {
  // For "  a " the loops stop at st = 2 and end = 3. In an all-blank text the first loop runs to
  // end, and the substring is empty.
  int st = 0;
  int end = len;
  while (st < end && charAt(st) <= 0x20) ++st;
  while (st < end && charAt(end - 1) <= 0x20) --end;
  if (st == 0 && end == len) return *this;
  return substring(st, end);
}

QelString QelString::toUpperCase() {
  if (string) kova::codepage::upperAnsi(string, std::strlen(string));
  return *this;
}

QelString QelString::repleace(char from, char to) const {
  QelString r;
  r.AllocToSize(len);
  const char* in = string;
  char* out = r.string;
  int n = 0;
  // n advances only past non-zero bytes, so a dropped byte is overwritten by the next one.
  // Removing '-' from "a-b-c" leaves "abc" with n = 3. Zero bytes already in the text vanish too.
  for (int i = 0; i < len; ++i) {
    const char c = in[i] == from ? to : in[i];
    out[n] = c;
    n += c != '\0';
  }
  out[n] = '\0';
  r.len = n;
  return r;
}

QelString QelString::getASCII() const {
  static const struct Fold {
    char map[256];
    Fold() {
      for (int b = 0; b < 256; ++b) map[b] = (b >= 0x20 && b <= 0x7F) ? static_cast<char>(b) : '?';
      map['\r'] = '\r';
      map['\n'] = '\n';
      // Pairs of a source byte and its replacement, applied last so that they override the '?'
      // stored by the first loop.
      const unsigned char polish[] = {0xA5, 'A', 0xB9, 'a', 0xC6, 'C', 0xE6, 'c', 0xCA, 'E', 0xEA, 'e',
                                      0xA3, 'L', 0xB3, 'l', 0xD1, 'N', 0xF1, 'n', 0xD3, 'O', 0xF3, 'o',
                                      0x8C, 'S', 0x9C, 's', 0x8F, 'Z', 0x9F, 'z', 0xAF, 'Z', 0xBF, 'z'};
      for (size_t i = 0; i < sizeof polish; i += 2) map[polish[i]] = static_cast<char>(polish[i + 1]);
    }
  } fold;
  QelString r;
  r.AllocToSize(len);
  for (int i = 0; i < len; ++i) r.string[i] = fold.map[static_cast<unsigned char>(string[i])];
  return r;
}

void QelString::swap() {
  for (int i = 0; i < len; i += 2) {
    char a = static_cast<char>(charAt(i));
    char b = static_cast<char>(charAt(i + 1));
    setCharAt(i, b);
    setCharAt(i + 1, a);
  }
}

QelString QelString::format(QelString format, ...) {
  const char* fmt = textOf(format.string);
  QelString result;
  char first[kFormatFirstSize];
  std::unique_ptr<char[]> heap;
  long long size = kFormatFirstSize;
  char* buffer = first;
  for (;;) {
    // Started anew for each try, because vsnprintf uses up the argument list.
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), fmt, args);
    va_end(args);
    // Accepts up to size - 3 characters, so a text of 8190 already causes a second try with 16384
    // bytes. An encoding error makes n negative and yields the empty text.
    if (n < size - 2) {
      result.assignText(buffer, n < 0 ? 0 : n);
      return result;
    }
    buffer[size - 1] = '\0';
    kova::logLine(buffer);
    size *= 2;
    if (size > INT32_MAX) throw std::bad_alloc();
    heap.reset(new char[static_cast<size_t>(size)]);
    buffer = heap.get();
  }
}

QelString QelString::changeCharset(int fromCharset, int toCharset) const {
  std::string out;
  const char* t = textOf(string);
  QelString r;
  // On failure the result owns an empty buffer, so its c_str() is not null.
  if (kova::codepage::convert(fromCharset, toCharset, t, std::strlen(t), out))
    r.assignText(out.c_str(), static_cast<int>(out.size()));
  else
    r.assignText("", 0);
  return r;
}

void QelString::getUTF16(int fromCharset, wchar_t* dest, int size) const {
  if (!dest || size <= 0) return;
  std::u16string wide;
  const char* t = textOf(string);
  if (!kova::codepage::toUtf16(fromCharset, t, std::strlen(t), wide)) wide.clear();
  size_t n = wide.size();
  // One element is reserved for the terminator: with size 4 at most 3 units are copied, or 2 when
  // the third is the first half of a pair.
  if (n > static_cast<size_t>(size) - 1) {
    n = static_cast<size_t>(size) - 1;
    // Do not leave half of a surrogate pair at the cut.
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  }
  for (size_t i = 0; i < n; ++i) dest[i] = static_cast<wchar_t>(wide[i]);
  dest[n] = 0;
}

int QelString::getBytes(ByteArray* newChar, int countChar, int offset) const {
  const uint32_t start = kova::tickCount();
  for (long long i = 0; i < len; i += countChar) {
    const long long end = i + countChar;  // wide: i + countChar may pass INT32_MAX
    // An incomplete last group throws here, because its end lies past len: "ABC" in groups of 2
    // stores 0xAB and then fails.
    QelString group = substring(static_cast<int>(i), static_cast<int>(end > INT32_MAX ? INT32_MAX : end));
    int value = Integer::parseInt(group, 16);
    if (!newChar || offset < 0 || offset >= newChar->getLength())
      throw StringIndexOutOfBoundsException(kFile, kLineSetCharAt, offset);
    // Only the low 8 bits are kept: "1FF" in a group of 3 stores 0xFF, and so does "-1" in a group
    // of 2.
    newChar->setByte(static_cast<unsigned char>(value & 0xFF), offset);
    ++offset;
    if (countChar <= 0) break;  // the first group has already failed above
  }
  // Unsigned subtraction gives the right span even if the tick counter wraps once in between.
  const uint32_t elapsed = kova::tickCount() - start;
  char line[128];
  std::snprintf(line, sizeof line, "QelString::getBytes() len= %d time= %d ms \n", len, static_cast<int>(elapsed));
  kova::logText(line);
  return 1;
}
