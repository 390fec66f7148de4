/*
 * Checks where a setting's value comes from: the setter goes before the KOVA_ environment
 * variable, which goes before the built-in default. The variable is looked up at each read, so a
 * change takes effect at once. Values of the wrong form are refused by the setter and passed over
 * in the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/settings.h"

using kova::settings::Id;

TEST(Settings, DefaultEnvironmentAndSetterInThatOrder) {
  unsetenv("KOVA_STATION_KEY");
  EXPECT_EQ(kova::settings::get(Id::StationKey), "");
  setenv("KOVA_STATION_KEY", "fromenv", 1);
  EXPECT_EQ(kova::settings::get(Id::StationKey), "fromenv");
  ASSERT_EQ(KovaSetSetting("STATION_KEY", "fromsetter"), 1);
  EXPECT_EQ(kova::settings::get(Id::StationKey), "fromsetter");
  // Null removes the setter's value, and the environment shows through again.
  ASSERT_EQ(KovaSetSetting("STATION_KEY", nullptr), 1);
  EXPECT_EQ(kova::settings::get(Id::StationKey), "fromenv");
  unsetenv("KOVA_STATION_KEY");
}

TEST(Settings, BuiltInStorageKeyHasItsComposition) {
  std::string key = kova::settings::get(Id::StorageKey);
  ASSERT_EQ(key.size(), 92u);
  int printable = 0, high = 0, control = 0;
  // Unsigned, so that bytes from 0x80 up are not negative in the comparisons below. The three
  // counts add up to 47 + 44 + 1 = 92.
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
  // Byte keys are written in hex here: ten digits give five bytes, 41 42 43 44 ff.
  setenv("KOVA_STORAGE_KEY", "41424344ff", 1);
  EXPECT_EQ(kova::settings::get(Id::StorageKey), std::string("ABCD\xff"));
  setenv("KOVA_STORAGE_KEY", "zz", 1);  // not hex: the default holds
  EXPECT_EQ(kova::settings::get(Id::StorageKey).size(), 92u);
  unsetenv("KOVA_STORAGE_KEY");

  EXPECT_EQ(KovaSetSetting("NO_SUCH_SETTING", "1"), 0);
  EXPECT_EQ(KovaSetSetting("CRITICAL_WAIT_MS", "soon"), 0);
  EXPECT_EQ(KovaSetSetting("CRITICAL_WAIT_MS", "250"), 1);
  EXPECT_EQ(kova::settings::getInt(Id::CriticalWaitMs), 250);
  // Takes raw bytes with their length, so no hex is involved.
  EXPECT_EQ(KovaSetSettingBytes("STORAGE_KEY", "\x01\x02", 2), 1);
  EXPECT_EQ(kova::settings::get(Id::StorageKey), std::string("\x01\x02"));
}

TEST(Settings, KeysHaveTheirLengths) {
  EXPECT_EQ(kova::settings::get(Id::LogKey).size(), 32u);
  EXPECT_EQ(kova::settings::get(Id::LangKey).size(), 32u);
  EXPECT_EQ(kova::settings::getInt(Id::CriticalWaitMs), 1800000);
  EXPECT_EQ(kova::settings::getInt(Id::AnsiCodePage), 1250);
}
