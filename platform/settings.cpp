#include "platform/settings.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace kova::settings {
namespace {

enum class Kind { Bytes, Text, Integer };

struct Entry {
  Id id;
  const char* name;
  Kind kind;
  const char* defaultValue;  // hex for Bytes
};

// 47 printable ASCII, 44 bytes of 0x80 or above, one control byte; no zero.
constexpr const char kStorageKeyHex[] =
    "697ce4e5767ea2f46bf35fbf5b7d9a6764cda441953557e89f2fb5f536f229bc"
    "bb5eb3e984c8f7c2303e623fb086a0633a4be797377b22ac93506fdc8c8755aa"
    "5a8d3d650744428b2da17448d27954cf523bc392597732b8e0664ed8";

constexpr Entry kEntries[] = {
    {Id::StorageKey, "STORAGE_KEY", Kind::Bytes, kStorageKeyHex},
    {Id::StationKey, "STATION_KEY", Kind::Text, ""},
    {Id::LogKey, "LOG_KEY", Kind::Text, "_,aZhn3-=H1J6l7rN#u@Q+gS0yVz[bxq"},
    {Id::LangKey, "LANG_KEY", Kind::Text, "lZv1.mQ>xaA!6 zhkw)pnKN+e4;7TgtD"},
    // The box reads "... pod adresem " and then this: an address, not a sentence.
    {Id::SupportContact, "SUPPORT_CONTACT", Kind::Text, "serwis@norvo.pl"},
    {Id::CriticalWaitMs, "CRITICAL_WAIT_MS", Kind::Integer, "1800000"},
    {Id::AnsiCodePage, "ANSI_CODEPAGE", Kind::Integer, "1250"},
    {Id::PmxMutexWaitMs, "PMX_MUTEX_WAIT_MS", Kind::Integer, "2100"},
    {Id::PmxMysqlRetryMs, "PMX_MYSQL_RETRY_MS", Kind::Integer, "20000"},
    {Id::PmxReadRetryMs, "PMX_READ_RETRY_MS", Kind::Integer, "10000"},
    {Id::PmxBusyWaitMs, "PMX_BUSY_WAIT_MS", Kind::Integer, "5000"},
};
constexpr size_t kCount = sizeof kEntries / sizeof kEntries[0];

std::mutex gMutex;
// Built on first use and never destroyed: settings are read from static
// initialisers and destructors of other units too (the logger's key).
std::optional<std::string>* overrides() {
  static std::optional<std::string>* const o = new std::optional<std::string>[kCount];
  return o;
}

const Entry* findByName(const char* n) {
  if (!n) return nullptr;
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, n) == 0) return &e;
  return nullptr;
}

size_t indexOf(Id id) {
  for (size_t i = 0; i < kCount; ++i)
    if (kEntries[i].id == id) return i;
  std::abort();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decodeHex(const char* s) {
  std::string out;
  size_t n = std::strlen(s);
  if (n % 2) return std::nullopt;
  for (size_t i = 0; i < n; i += 2) {
    int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

bool parsesAsInteger(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0';
}

// Parses `text` (environment form) for entry `e`.
std::optional<std::string> parse(const Entry& e, const char* text) {
  switch (e.kind) {
    case Kind::Bytes:
      return decodeHex(text);
    case Kind::Integer:
      if (!parsesAsInteger(text)) return std::nullopt;
      return std::string(text);
    case Kind::Text:
      return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

const char* name(Id id) { return kEntries[indexOf(id)].name; }

std::string get(Id id) {
  size_t i = indexOf(id);
  const Entry& e = kEntries[i];
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (overrides()[i]) return *overrides()[i];
  }
  std::string envName = std::string("KOVA_") + e.name;
  if (const char* env = std::getenv(envName.c_str())) {
    if (auto v = parse(e, env)) return *v;
  }
  return *parse(e, e.defaultValue);
}

long long getInt(Id id) { return std::strtoll(get(id).c_str(), nullptr, 10); }

}  // namespace kova::settings

using namespace kova::settings;

extern "C" int KovaSetSetting(const char* n, const char* value) {
  const Entry* e = findByName(n);
  if (!e) return 0;
  size_t i = static_cast<size_t>(e - kEntries);
  std::optional<std::string> v;
  if (value) {
    v = parse(*e, value);
    if (!v) return 0;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  overrides()[i] = v;
  return 1;
}

extern "C" int KovaSetSettingBytes(const char* n, const void* data, int length) {
  const Entry* e = findByName(n);
  if (!e || length < 0 || (length > 0 && !data)) return 0;
  std::string v(static_cast<const char*>(data), static_cast<size_t>(length));
  if (e->kind == Kind::Integer && !parsesAsInteger(v)) return 0;
  size_t i = static_cast<size_t>(e - kEntries);
  std::lock_guard<std::mutex> lock(gMutex);
  overrides()[i] = v;
  return 1;
}
