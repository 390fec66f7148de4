/*
 * Turns text from one code page into another by way of UTF-16, and upper-cases bytes of the ANSI
 * page. UTF-8 goes through iconv descriptors, while a single-byte page is looked up in tables that
 * are built on its first use and only read afterwards. A conversion first swaps page 0 for the
 * current setting, so the helpers see a concrete page number. Text is taken by length, so zero
 * bytes pass through as characters. Output is emptied before the input is read, so `text` must not
 * point into `out`.
 */
#include "platform/codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/settings.h"

namespace kova::codepage {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// The byte order is named so that iconv writes units in the machine's own order and without a byte
// order mark; its output can then be used directly as char16_t.
constexpr const char kUtf16Name[] = "UTF-16BE";
#else
constexpr const char kUtf16Name[] = "UTF-16LE";
#endif

constexpr char16_t kReplacement = 0xFFFD;

// Windows single-byte pages we can stand in for. Each gets its tables built
// once, through iconv, on first use.
constexpr int kSingleBytePages[] = {437, 850, 852, 866, 874, 1250, 1251, 1252,
                                    1253, 1254, 1255, 1256, 1257, 1258};
constexpr size_t kPageCount = sizeof kSingleBytePages / sizeof kSingleBytePages[0];

// Tables of one page: `toWide` and `upper` are indexed by byte, `fromWide` by UTF-16 unit, so it
// needs 65536 entries and stays null until the page is built.
struct SingleBytePage {
  bool valid = false;
  char16_t toWide[256];
  // UTF-16 unit -> byte; 0 means unmapped (U+0000 is handled apart).
  std::unique_ptr<uint8_t[]> fromWide;
  uint8_t upper[256];
};

SingleBytePage gPages[kPageCount];
std::once_flag gPageOnce[kPageCount];

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Uses the C.UTF-8 locale rather than the process's own, so results don't shift with setlocale;
// without that locale just a to z change.
wint_t upperOf(wint_t c) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8) return towupper_l(c, utf8);
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

void buildPage(SingleBytePage& page, int codePage) {
  char name[16];
  std::snprintf(name, sizeof name, "CP%d", codePage);
  iconv_t cd = iconv_open(kUtf16Name, name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  page.fromWide.reset(new uint8_t[65536]());
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char16_t out = 0;
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(&out);
    size_t inLeft = 1, outLeft = sizeof out;
    // Each byte starts from the initial state, so what came before it cannot affect its mapping.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 0)
      out = static_cast<char16_t>(b);  // undefined byte: Windows gives the control of that value
    page.toWide[b] = out;
  }
  iconv_close(cd);
  // Later bytes never shadow an earlier byte mapping to the same character.
  for (int b = 255; b >= 1; --b) page.fromWide[page.toWide[b]] = static_cast<uint8_t>(b);
  // A second pass, because it needs the finished `fromWide`: a letter changes only if its capital
  // is in the same page. In 1250, byte 0xB9 is U+0105 and its capital U+0104 is byte 0xA5, so
  // upper[0xB9] becomes 0xA5.
  for (int b = 0; b < 256; ++b) {
    page.upper[b] = static_cast<uint8_t>(b);
    wint_t up = upperOf(page.toWide[b]);
    if (up != page.toWide[b] && up < 0x10000 && page.fromWide[up] != 0) page.upper[b] = page.fromWide[up];
  }
  page.valid = true;
}

const SingleBytePage* singleBytePage(int codePage) {
  for (size_t i = 0; i < kPageCount; ++i) {
    if (kSingleBytePages[i] != codePage) continue;
    // Threads that meet here wait for one build, after which the tables are read without a lock. A
    // failed iconv_open also uses up that build: `valid` stays false and the page is refused from
    // then on.
    std::call_once(gPageOnce[i], [i] { buildPage(gPages[i], kSingleBytePages[i]); });
    return gPages[i].valid ? &gPages[i] : nullptr;
  }
  return nullptr;
}

int resolve(int codePage) { return codePage == kAnsi ? ansiCodePage() : codePage; }

// One conversion descriptor per thread and direction: iconv_t is not safe to
// share between threads.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Bytes of the longest start of a valid UTF-8 sequence at `p` (at least 1):
// Windows replaces that whole piece by one U+FFFD.
size_t maximalSubpart(const unsigned char* p, size_t left) {
  unsigned char lead = p[0];
  // `need` counts the bytes due after the lead; `lo` and `hi` bound the first of them, to shut out
  // overlong forms, surrogates and values above U+10FFFF. E2 82 41 gives 2, as 41 breaks the
  // sequence; ED A0 80 gives 1, as A0 is above 9F.
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t n = 1;
  for (; n <= need && n < left; ++n) {
    unsigned char c = p[n];
    if (n == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
  }
  return n;
}

bool utf8ToUtf16(const char* text, size_t length, std::u16string& out) {
  thread_local Iconv cd(kUtf16Name, "UTF-8");
  if (!cd.ok()) return false;
  out.resize(length);  // never more units than bytes
  char* in = const_cast<char*>(text);
  size_t inLeft = length;
  char* outPtr = reinterpret_cast<char*>(&out[0]);
  size_t outLeft = out.size() * sizeof(char16_t);
  // The descriptor outlives the call, so state left by an earlier text is cleared first.
  iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    if (iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) return false;
    size_t skip = maximalSubpart(reinterpret_cast<unsigned char*>(in), inLeft);
    in += skip;
    inLeft -= skip;
    std::memcpy(outPtr, &kReplacement, sizeof kReplacement);
    outPtr += sizeof kReplacement;
    outLeft -= sizeof kReplacement;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  // `outLeft` is in bytes. For the input bytes 61 E2 82 62 the room is 4 units, or 8 bytes; a,
  // U+FFFD and b take 6, so 2 bytes remain and the size becomes 4 - 1 = 3.
  out.resize(out.size() - outLeft / sizeof(char16_t));
  return true;
}

bool utf16ToUtf8(const char16_t* text, size_t length, std::string& out) {
  thread_local Iconv cd("UTF-8", kUtf16Name);
  if (!cd.ok()) return false;
  out.resize(length * 3);  // a unit gives at most 3 bytes, a pair 4
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text));
  size_t inLeft = length * sizeof(char16_t);
  char* outPtr = &out[0];
  size_t outLeft = out.size();
  iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    if (iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) return false;
    in += sizeof(char16_t);  // a lone surrogate
    inLeft -= sizeof(char16_t);
    static const char kFffd[] = "\xEF\xBF\xBD";
    std::memcpy(outPtr, kFffd, 3);
    outPtr += 3;
    outLeft -= 3;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - outLeft);
  return true;
}

}  // namespace

int ansiCodePage() { return static_cast<int>(settings::getInt(settings::Id::AnsiCodePage)); }

bool toUtf16(int codePage, const char* text, size_t length, std::u16string& out) {
  out.clear();
  codePage = resolve(codePage);
  if (codePage == kUtf8) return utf8ToUtf16(text, length, out);
  const SingleBytePage* page = singleBytePage(codePage);
  if (!page) return false;
  out.resize(length);
  for (size_t i = 0; i < length; ++i) out[i] = page->toWide[static_cast<unsigned char>(text[i])];
  return true;
}

bool fromUtf16(int codePage, const char16_t* text, size_t length, std::string& out) {
  out.clear();
  codePage = resolve(codePage);
  if (codePage == kUtf8) return utf16ToUtf8(text, length, out);
  const SingleBytePage* page = singleBytePage(codePage);
  if (!page) return false;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char16_t u = text[i];
    // A 0 in `fromWide` means unmapped, so a real U+0000 has to be caught before the lookup or it
    // would come out as '?'.
    if (u == 0) {
      out.push_back('\0');
    } else if (isHighSurrogate(u) && i + 1 < length && isLowSurrogate(text[i + 1])) {
      out.push_back('?');  // no single-byte page holds a character beyond the BMP
      ++i;
    } else {
      uint8_t b = page->fromWide[u];
      out.push_back(b ? static_cast<char>(b) : '?');
    }
  }
  return true;
}

bool convert(int fromCodePage, int toCodePage, const char* text, size_t length, std::string& out) {
  out.clear();
  // Resolved once up front, so the ASCII test and the conversion use the same page even if the
  // setting changes in between.
  fromCodePage = resolve(fromCodePage);
  toCodePage = resolve(toCodePage);
  // Every page we know is an ASCII superset: pure ASCII needs no work.
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  // Both pages are looked up even for ASCII text, so an unknown page fails whatever the text
  // holds, empty text included.
  if (ascii && (fromCodePage == kUtf8 || singleBytePage(fromCodePage)) &&
      (toCodePage == kUtf8 || singleBytePage(toCodePage))) {
    out.assign(text, length);
    return true;
  }
  std::u16string wide;
  if (!toUtf16(fromCodePage, text, length, wide)) return false;
  return fromUtf16(toCodePage, wide.data(), wide.size(), out);
}

void upperAnsi(char* text, size_t length) {
  // With UTF-8 as the ANSI page there is no table, so only ASCII letters change and the bytes of
  // longer characters stay.
  const SingleBytePage* page = singleBytePage(ansiCodePage());
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (page)
      text[i] = static_cast<char>(page->upper[b]);
    else if (b >= 'a' && b <= 'z')
      text[i] = static_cast<char>(b - 'a' + 'A');
  }
}

}  // namespace kova::codepage
