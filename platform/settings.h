// Every built-in key, the station key, the support contact and the long waits
// live here with their defaults. Precedence, highest first:
//   1. a value given through KovaSetSetting / KovaSetSettingBytes,
//   2. the environment variable KOVA_<NAME> (byte keys in hex),
//   3. the default below.
// Each read sees the precedence in force at that moment, so a setter takes
// effect for every later call. A value that is empty or malformed never
// passes unnoticed: from the environment it is reported on standard error
// (once per value) and the default is in force; a setter reports it, returns
// 0 and leaves what was in force before.
#pragma once

#include <string>

#include "kova/host.h"  // KovaSetSetting, KovaSetSettingBytes

namespace kova::settings {

enum class Id {
  StorageKey,      // STORAGE_KEY, bytes: the built-in storage key (92 non-zero bytes)
  StationKey,      // STATION_KEY, text: key of the installer entry points that take none
  LogKey,          // LOG_KEY, text: AES-256 key of files2/log.dat (first 32 bytes, '0'-padded)
  LangKey,         // LANG_KEY, text: AES-256 key of data.dat (first 32 bytes, '0'-padded)
  SupportContact,  // SUPPORT_CONTACT, text: the support address shown in the lock time-out box
  CriticalWaitMs,  // CRITICAL_WAIT_MS, integer: one wait of Critical
  AnsiCodePage,    // ANSI_CODEPAGE, integer: the Windows ANSI code page we stand in for
  PmxMutexWaitMs,  // PMX_MUTEX_WAIT_MS, integer: one wait for the station mutex
  PmxMysqlRetryMs,  // PMX_MYSQL_RETRY_MS, integer: pause before the worker tries MySQL again at start
  PmxReadRetryMs,   // PMX_READ_RETRY_MS, integer: pause after the change log could not be read
  PmxBusyWaitMs,    // PMX_BUSY_WAIT_MS, integer: longest wait of one station statement for a file lock
};

// The value's bytes (byte keys decoded from hex).
std::string get(Id id);
long long getInt(Id id);

// The name without the KOVA_ prefix, e.g. "STORAGE_KEY".
const char* name(Id id);

}  // namespace kova::settings
