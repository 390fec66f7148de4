#include "platform/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace kova::settings {
namespace {

enum class Kind { Bytes, Text, Integer };

struct Entry {
  Id id;
  const char* name;
  Kind kind;
  const char* defaultValue;  // hex for Bytes
  long long lowest, highest;  // Integer: the range; Bytes: the length in bytes
};

constexpr long long kIntMax = 2147483647;  // waits end up in int milliseconds

// 47 printable ASCII, 44 bytes of 0x80 or above, one control byte; no zero.
constexpr const char kStorageKeyHex[] =
    "697ce4e5767ea2f46bf35fbf5b7d9a6764cda441953557e89f2fb5f536f229bc"
    "bb5eb3e984c8f7c2303e623fb086a0633a4be797377b22ac93506fdc8c8755aa"
    "5a8d3d650744428b2da17448d27954cf523bc392597732b8e0664ed8";

constexpr Entry kEntries[] = {
    {Id::StorageKey, "STORAGE_KEY", Kind::Bytes, kStorageKeyHex, 1, 32767},
    {Id::StationKey, "STATION_KEY", Kind::Text, "", 0, 0},
    {Id::LogKey, "LOG_KEY", Kind::Text, "_,aZhn3-=H1J6l7rN#u@Q+gS0yVz[bxq", 0, 0},
    {Id::LangKey, "LANG_KEY", Kind::Text, "lZv1.mQ>xaA!6 zhkw)pnKN+e4;7TgtD", 0, 0},
    // The box reads "... pod adresem " and then this: an address, not a sentence.
    {Id::SupportContact, "SUPPORT_CONTACT", Kind::Text, "serwis@norvo.pl", 0, 0},
    {Id::CriticalWaitMs, "CRITICAL_WAIT_MS", Kind::Integer, "1800000", 0, kIntMax},
    {Id::AnsiCodePage, "ANSI_CODEPAGE", Kind::Integer, "1250", 1, 65535},
    {Id::PmxMutexWaitMs, "PMX_MUTEX_WAIT_MS", Kind::Integer, "2100", 0, kIntMax},
    {Id::PmxMysqlRetryMs, "PMX_MYSQL_RETRY_MS", Kind::Integer, "20000", 0, kIntMax},
    {Id::PmxReadRetryMs, "PMX_READ_RETRY_MS", Kind::Integer, "10000", 0, kIntMax},
    {Id::PmxBusyWaitMs, "PMX_BUSY_WAIT_MS", Kind::Integer, "5000", 0, kIntMax},
};
constexpr size_t kCount = sizeof kEntries / sizeof kEntries[0];

std::mutex gMutex;
// Built on first use and never destroyed: settings are read from static
// initialisers and destructors of other units too (the logger's key).
std::optional<std::string>* overrides() {
  static std::optional<std::string>* const o = new std::optional<std::string>[kCount];
  return o;
}
// The bad environment value last reported per setting: reads are frequent
// (every open reads the storage key), the report is made once per value.
std::optional<std::string>* reportedEnvironment() {
  static std::optional<std::string>* const r = new std::optional<std::string>[kCount];
  return r;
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
  // An Id without a row in kEntries ends the process here, so a new Id needs its row.
  std::abort();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decodeHex(const std::string& s) {
  std::string out;
  if (s.size() % 2) return std::nullopt;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// What is wrong with `value` (the setting's own form: bytes already decoded)
// for entry `e`; empty when it may stand.
std::string problemOf(const Entry& e, const std::string& value) {
  if (value.empty()) return "empty";
  switch (e.kind) {
    case Kind::Bytes:
      if (value.size() > static_cast<size_t>(e.highest)) return "longer than " + std::to_string(e.highest) + " bytes";
      return "";
    case Kind::Text:
      if (value.find('\0') != std::string::npos) return "holds a zero byte";
      return "";
    case Kind::Integer: {
      const std::string range =
          "not a decimal integer from " + std::to_string(e.lowest) + " to " + std::to_string(e.highest);
      size_t i = value[0] == '-' ? 1 : 0;
      if (i == value.size() || value.size() - i > 18) return range;
      for (size_t j = i; j < value.size(); ++j)
        if (value[j] < '0' || value[j] > '9') return range;
      long long v = std::strtoll(value.c_str(), nullptr, 10);
      if (v < e.lowest || v > e.highest) return range;
      return "";
    }
  }
  return "unknown kind";
}

// Parses `text` (environment form) for entry `e`; `problem` says why not.
std::optional<std::string> parse(const Entry& e, const std::string& text, std::string& problem) {
  std::optional<std::string> v = text;
  if (e.kind == Kind::Bytes && !text.empty()) {
    v = decodeHex(text);
    if (!v) {
      problem = "not hex (two hex digits a byte)";
      return std::nullopt;
    }
  }
  problem = problemOf(e, *v);
  if (!problem.empty()) return std::nullopt;
  return v;
}

}  // namespace

const char* name(Id id) { return kEntries[indexOf(id)].name; }

std::string get(Id id) {
  size_t i = indexOf(id);
  const Entry& e = kEntries[i];
  std::lock_guard<std::mutex> lock(gMutex);
  if (overrides()[i]) return *overrides()[i];
  std::string envName = std::string("KOVA_") + e.name;
  if (const char* env = std::getenv(envName.c_str())) {
    std::string problem;
    if (auto v = parse(e, env, problem)) return *v;
    std::optional<std::string>& reported = reportedEnvironment()[i];
    if (!reported || *reported != env) {
      reported = env;
      std::fprintf(stderr, "kova: setting %s ignored (%s); the default is in force\n", envName.c_str(),
                   problem.c_str());
    }
  }
  return e.kind == Kind::Bytes ? *decodeHex(e.defaultValue) : std::string(e.defaultValue);
}

// Text beyond the range of long long saturates at its limit instead of failing.
long long getInt(Id id) { return std::strtoll(get(id).c_str(), nullptr, 10); }

}  // namespace kova::settings

using namespace kova::settings;

namespace {

// Stores `v` (null: drops the override) or reports why it cannot be set.
int setOverride(const char* setter, const char* n, const std::optional<std::string>& v,
                const std::string& problem) {
  const Entry* e = findByName(n);
  if (!e) {
    std::fprintf(stderr, "kova: %s(\"%s\") refused: no such setting\n", setter, n ? n : "(null)");
    return 0;
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "kova: %s(\"%s\") refused (%s); the setting is unchanged\n", setter, n,
                 problem.c_str());
    return 0;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  overrides()[static_cast<size_t>(e - kEntries)] = v;
  return 1;
}

}  // namespace

extern "C" int KovaSetSetting(const char* n, const char* value) {
  const Entry* e = findByName(n);
  std::optional<std::string> v;
  std::string problem;
  if (e && value) {
    v = parse(*e, value, problem);
  }
  return setOverride("KovaSetSetting", n, v, problem);
}

extern "C" int KovaSetSettingBytes(const char* n, const void* data, int length) {
  const Entry* e = findByName(n);
  std::optional<std::string> v;
  std::string problem;
  if (e) {
    if (length < 0 || (length > 0 && !data)) {
      problem = "no bytes";
    } else {
      v = std::string(static_cast<const char*>(data), static_cast<size_t>(length));
      problem = problemOf(*e, *v);
    }
  }
  return setOverride("KovaSetSettingBytes", n, v, problem);
}
