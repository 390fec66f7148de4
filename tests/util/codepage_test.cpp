#include <gtest/gtest.h>

#include <string>

#include "Util/QelString.h"
#include "foundation_check.h"
#include "platform/settings.h"

using foundation::str;

namespace {

TEST(CodePage, ChangeCharsetCases) {
  const struct {
    int from, to;
    std::string in, out;
  } cases[] = {
      {1250, 65001, "\xb3", "\xc5\x82"},
      {65001, 1250, "\xc5\x82", "\xb3"},
      {1250, 65001, "Za\xbf\xf3\xb3\xe6", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"},
      {852, 65001, "\xa5", "\xc4\x85"},              // a with ogonek
      {852, 65001, "\xc4", "\xe2\x94\x80"},          // box-drawing line
      {852, 1250, "\xa5\x88", "\xb9\xb3"},           // ą ł
      {1250, 852, "\xb9\xb3", "\xa5\x88"},
      {1250, 65001, "\x81", "\xc2\x81"},             // undefined in cp1250: its own control
      {65001, 1250, "\xc2\x81", "\x81"},
      {65001, 1250, "\xc3\xb1 \xe6\xbc\xa2 \xf0\x9f\x98\x80", "? ? ?"},  // not in cp1250: default char
      {65001, 1250, "a\xff" "b", "a?b"},            // invalid UTF-8 -> U+FFFD -> '?'
      {65001, 65001, "a\xff" "b", "a\xef\xbf\xbd" "b"},
      {65001, 65001, "\xe2\x82" "a", "\xef\xbf\xbd" "a"},  // one replacement for a cut sequence
      {65001, 65001, "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {65001, 65001, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {0, 65001, "\xb9", "\xc4\x85"},  // 0: the ANSI code page, 1250 by default
      {1250, 12345, "abc", ""},        // unknown page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + " " + c.in);
    QelString s(c.in.c_str());
    EXPECT_EQ(str(s.changeCharset(c.from, c.to)), c.out);
    EXPECT_EQ(str(s), c.in);
  }
}

TEST(CodePage, EverySingleByteSurvivesTheRoundTrip) {
  for (int page : {852, 1250}) {
    for (int b = 1; b < 256; ++b) {
      const char one[2] = {static_cast<char>(b), 0};
      QelString utf8 = QelString(one).changeCharset(page, 65001);
      EXPECT_EQ(str(utf8.changeCharset(65001, page)), one) << page << " byte " << b;
    }
  }
}

TEST(CodePage, ChangeCharsetConvertsLongTextsWhole) {
  std::string in, out;
  for (int i = 0; i < 5000; ++i) {
    in += "\xb9";
    out += "\xc4\x85";
  }
  EXPECT_EQ(str(QelString(in.c_str()).changeCharset(1250, 65001)), out);
  EXPECT_EQ(str(QelString(out.c_str()).changeCharset(65001, 1250)), in);
}

TEST(CodePage, Utf16IntoABoundedBuffer) {
  wchar_t buf[8];
  for (wchar_t& w : buf) w = L'#';
  QelString("a\xb3" "b").getUTF16(1250, buf, 8);
  EXPECT_EQ(buf[0], L'a');
  EXPECT_EQ(buf[1], 0x0142);
  EXPECT_EQ(buf[2], L'b');
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[4], L'#');

  // Cut to the buffer, terminator included; nothing written past it.
  for (wchar_t& w : buf) w = L'#';
  QelString("abcdef").getUTF16(1250, buf, 4);
  EXPECT_EQ(std::wstring(buf, 4), std::wstring(L"abc") + L'\0');
  EXPECT_EQ(buf[4], L'#');

  // A character outside the BMP is a surrogate pair; a cut never splits it.
  for (wchar_t& w : buf) w = L'#';
  QelString("x\xf0\x9f\x98\x80").getUTF16(65001, buf, 3);
  EXPECT_EQ(buf[0], L'x');
  EXPECT_EQ(buf[1], 0);
  QelString("x\xf0\x9f\x98\x80").getUTF16(65001, buf, 4);
  EXPECT_EQ(buf[1], 0xD83D);
  EXPECT_EQ(buf[2], 0xDE00);
  EXPECT_EQ(buf[3], 0);

  buf[0] = L'#';
  QelString("abc").getUTF16(1250, buf, 1);
  EXPECT_EQ(buf[0], 0);
  buf[0] = L'#';
  QelString("abc").getUTF16(1250, buf, 0);
  EXPECT_EQ(buf[0], L'#');
}

TEST(CodePage, AnsiCodePageComesFromTheSetting) {
  ASSERT_EQ(KovaSetSetting("ANSI_CODEPAGE", "852"), 1);
  QelString s("\xa5");  // cp852 a with ogonek
  EXPECT_EQ(str(s.toUpperCase()), "\xa4");
  EXPECT_EQ(str(QelString("\xa5").changeCharset(0, 65001)), "\xc4\x85");
  ASSERT_EQ(KovaSetSetting("ANSI_CODEPAGE", nullptr), 1);
  EXPECT_EQ(str(QelString("\xb9").toUpperCase()), "\xa5");  // cp1250 again
}

}  // namespace
