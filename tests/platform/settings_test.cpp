/*
 * Checks where a setting's value comes from: one given through KovaSetSetting or
 * KovaSetSettingBytes wins over the KOVA_ environment variable, which wins over the built-in
 * default. Bad values must be reported on stderr and leave the value in force as it was. The last
 * test follows such a bad value into a real database open. The environment and the setters' values
 * belong to the whole process and several checks expect built-in defaults, so a value left by an
 * earlier test in the same process would change their results.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <sqlite3.h>

#include <string>

#include "platform/settings.h"
#include "storage/storage.h"

using kova::settings::Id;

TEST(Settings, DefaultEnvironmentAndSetterInThatOrder) {
  // The variable may be inherited from the shell, so it goes first; otherwise the default could
  // not be seen.
  unsetenv("KOVA_STATION_KEY");
  EXPECT_EQ(kova::settings::get(Id::StationKey), "");
  setenv("KOVA_STATION_KEY", "fromenv", 1);
  EXPECT_EQ(kova::settings::get(Id::StationKey), "fromenv");
  ASSERT_EQ(KovaSetSetting("STATION_KEY", "fromsetter"), 1);
  EXPECT_EQ(kova::settings::get(Id::StationKey), "fromsetter");
  // A null value withdraws the setter's value. The variable is still set, so "fromenv" comes back,
  // not the default.
  ASSERT_EQ(KovaSetSetting("STATION_KEY", nullptr), 1);
  EXPECT_EQ(kova::settings::get(Id::StationKey), "fromenv");
  unsetenv("KOVA_STATION_KEY");
}

TEST(Settings, BuiltInStorageKeyHasItsComposition) {
  std::string key = kova::settings::get(Id::StorageKey);
  ASSERT_EQ(key.size(), 92u);
  int printable = 0, high = 0, control = 0;
  // The bytes are read as unsigned: as signed char, 0x80 and up would be negative and fall among
  // the control characters. The three counts add up to the length: 47 + 44 + 1 = 92.
  for (unsigned char c : key) {
    ASSERT_NE(c, 0);
    if (c >= 0x80) ++high;
    else if (c >= 0x20 && c < 0x7f) ++printable;
    else ++control;
  }
  EXPECT_EQ(printable, 47);
  EXPECT_EQ(high, 44);
  EXPECT_EQ(control, 1);
}

TEST(Settings, ByteKeysTakeHexAndBadValuesAreRefused) {
  // Two hex digits make one byte: 41 42 43 44 ff becomes the five bytes of "ABCD\xff".
  setenv("KOVA_STORAGE_KEY", "41424344ff", 1);
  EXPECT_EQ(kova::settings::get(Id::StorageKey), std::string("ABCD\xff"));
  setenv("KOVA_STORAGE_KEY", "zz", 1);  // not hex: the default holds
  EXPECT_EQ(kova::settings::get(Id::StorageKey).size(), 92u);
  unsetenv("KOVA_STORAGE_KEY");

  EXPECT_EQ(KovaSetSetting("NO_SUCH_SETTING", "1"), 0);
  EXPECT_EQ(KovaSetSetting("CRITICAL_WAIT_MS", "soon"), 0);
  EXPECT_EQ(KovaSetSetting("CRITICAL_WAIT_MS", "250"), 1);
  EXPECT_EQ(kova::settings::getInt(Id::CriticalWaitMs), 250);
  // The bytes call takes the key as it is, not as hex, so the length must be passed: 2 here.
  EXPECT_EQ(KovaSetSettingBytes("STORAGE_KEY", "\x01\x02", 2), 1);
  EXPECT_EQ(kova::settings::get(Id::StorageKey), std::string("\x01\x02"));
}

TEST(Settings, KeysHaveTheirLengths) {
  EXPECT_EQ(kova::settings::get(Id::LogKey).size(), 32u);
  EXPECT_EQ(kova::settings::get(Id::LangKey).size(), 32u);
  EXPECT_EQ(kova::settings::getInt(Id::CriticalWaitMs), 1800000);
  EXPECT_EQ(kova::settings::getInt(Id::AnsiCodePage), 1250);
}

// A bad value never passes unnoticed: the environment's is reported (once)
// naming the variable and the default holds; a setter's is reported, refused,
// and what was in force before stays.
TEST(Settings, MalformedOrEmptyValuesAreReportedAndChangeNothing) {
  const std::string longKey(2 * 32768, 'a');  // 32768 bytes: one more than a key may hold
  // Each value is tried both as KOVA_ plus the name and through the setter. "414" has an odd
  // number of hex digits, and 2147483648 is one more than a 32-bit int holds.
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"STORAGE_KEY", "zz"}, {"STORAGE_KEY", ""}, {"STORAGE_KEY", "414"}, {"STORAGE_KEY", longKey},
      {"STATION_KEY", ""}, {"LOG_KEY", ""}, {"LANG_KEY", ""}, {"SUPPORT_CONTACT", ""},
      {"CRITICAL_WAIT_MS", "soon"}, {"CRITICAL_WAIT_MS", ""}, {"CRITICAL_WAIT_MS", "-5"},
      {"CRITICAL_WAIT_MS", " 5"}, {"CRITICAL_WAIT_MS", "2147483648"},
      {"CRITICAL_WAIT_MS", "99999999999999999999"}, {"ANSI_CODEPAGE", "0"}, {"ANSI_CODEPAGE", "cp852"},
      {"PMX_MUTEX_WAIT_MS", "2s"}, {"PMX_MYSQL_RETRY_MS", "+"}, {"PMX_READ_RETRY_MS", "1e4"},
      {"PMX_BUSY_WAIT_MS", "-"},
  };
  // Finds the Id by comparing names, so a setting added to the cases must be added to this list
  // too. An unlisted name fails the test; the Id returned after that only gives the lambda a
  // result.
  auto idOf = [](const std::string& n) {
    for (Id id : {Id::StorageKey, Id::StationKey, Id::LogKey, Id::LangKey, Id::SupportContact,
                  Id::CriticalWaitMs, Id::AnsiCodePage, Id::PmxMutexWaitMs, Id::PmxMysqlRetryMs,
                  Id::PmxReadRetryMs, Id::PmxBusyWaitMs})
      if (n == kova::settings::name(id)) return id;
    ADD_FAILURE() << n;
    return Id::StationKey;
  };
  for (const Case& c : cases) {
    // Cut to 24 characters, since longKey would put 65536 of them in the trace.
    SCOPED_TRACE(std::string(c.name) + "=\"" + c.value.substr(0, 24) + "\"");
    const Id id = idOf(c.name);
    const std::string var = std::string("KOVA_") + c.name;
    unsetenv(var.c_str());
    // With the variable and the setter's value both gone, the next read gives the built-in default
    // to compare with.
    ASSERT_EQ(KovaSetSetting(c.name, nullptr), 1);
    const std::string byDefault = kova::settings::get(id);

    setenv(var.c_str(), c.value.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kova::settings::get(id), byDefault);
    // The second read is there to show that the report is not repeated.
    EXPECT_EQ(kova::settings::get(id), byDefault);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(var), std::string::npos) << err;
    // First and last match at the same place means that the name occurs exactly once.
    EXPECT_EQ(err.find(var), err.rfind(var)) << "reported once: " << err;
    unsetenv(var.c_str());

    // The setter: refused and reported; the value set before stays.
    const std::string before = c.name == std::string("STORAGE_KEY") ? "0102" : "1234";
    // A value that this setting accepts: "0102" is hex for the byte key, and "1234" serves as a
    // text and as a number.
    ASSERT_EQ(KovaSetSetting(c.name, before.c_str()), 1);
    const std::string held = kova::settings::get(id);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KovaSetSetting(c.name, c.value.c_str()), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.name), std::string::npos) << err;
    EXPECT_EQ(kova::settings::get(id), held);
    // The same name comes up in several cases, and the next one must start from the default.
    ASSERT_EQ(KovaSetSetting(c.name, nullptr), 1);
  }

  // Raw bytes: empty, a text with a zero byte, a number that is not one.
  struct Raw {
    const char* name;
    // A string with its own length, so that a zero byte can stand inside: "a\0b" is built with the
    // count 3, without which it would end after "a".
    std::string bytes;
  } raws[] = {{"STORAGE_KEY", ""}, {"SUPPORT_CONTACT", std::string("a\0b", 3)}, {"STATION_KEY", ""},
              {"CRITICAL_WAIT_MS", "12x"}};
  for (const Raw& r : raws) {
    SCOPED_TRACE(r.name);
    const std::string held = kova::settings::get(idOf(r.name));
    testing::internal::CaptureStderr();
    EXPECT_EQ(KovaSetSettingBytes(r.name, r.bytes.data(), static_cast<int>(r.bytes.size())), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(r.name), std::string::npos) << err;
    EXPECT_EQ(kova::settings::get(idOf(r.name)), held);
  }

  testing::internal::CaptureStderr();
  EXPECT_EQ(KovaSetSetting("NO_SUCH_SETTING", "1"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("NO_SUCH_SETTING"), std::string::npos);

  // Good values say nothing.
  testing::internal::CaptureStderr();
  // The variable counts here only because the loops above left no setter's value for this name.
  setenv("KOVA_CRITICAL_WAIT_MS", "250", 1);
  EXPECT_EQ(kova::settings::getInt(Id::CriticalWaitMs), 250);
  unsetenv("KOVA_CRITICAL_WAIT_MS");
  // Hex digits may mix upper and lower case.
  EXPECT_EQ(KovaSetSetting("STORAGE_KEY", "0aFF"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// An empty storage key in the environment once made every open fail.
TEST(Settings, EmptyStorageKeyVariableLeavesTheBuiltInKey) {
  setenv("KOVA_STORAGE_KEY", "", 1);
  // Capturing starts before the open because the variable is read during it; the report found at
  // the end proves that the open came across the bad value.
  testing::internal::CaptureStderr();
  sqlite3* db = nullptr;
  ASSERT_EQ(kova::storage::open("built-in.db", &db, ""), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr), SQLITE_OK);
  kova::storage::close(db);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KOVA_STORAGE_KEY"), std::string::npos);
  unsetenv("KOVA_STORAGE_KEY");
}
