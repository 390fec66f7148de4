// The rebuild's dump conversion, chunk by chunk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "installer/rebuild_step.h"
#include "test_util.h"

namespace {

std::string convert(const std::string& in, long size) {
  // The size is passed apart from the text, so a caller can ask for fewer bytes than the file
  // holds. Binary mode keeps line ends as given, and both streams must be closed before reading
  // back, because buffered output may reach the file only then.
  kovatest::writeFile("in", in);
  FILE* src = fopen("in", "rb");
  FILE* dst = fopen("out", "wb");
  EXPECT_TRUE(kova::installer::convertDump(src, dst, size));
  fclose(src);
  fclose(dst);
  return kovatest::readFile("out");
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(ConvertDump, CodePage852ToUtf8AcrossChunks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"INSERT INTO t VALUES('x');\r\n", "INSERT INTO t VALUES('x');\r\n"},  // ASCII and line ends unchanged
      {"\xA5", "\xC4\x85"},                                                 // a with ogonek
      {"\xC4", "\xE2\x94\x80"},                                             // box line
      {std::string("\xA5\0\0\xA5", 4), std::string("\xC4\x85\0\0\xC4\x85", 6)},              // zero bytes kept
      {std::string(1500, '\xC4'), repeat("\xE2\x94\x80", 1500)},            // one full chunk, 4500 bytes
      {std::string(1499, 'a') + "\xA5\xC4", std::string(1499, 'a') + "\xC4\x85\xE2\x94\x80"},  // crosses
      {repeat("\x86\xBE\xE0", 1000) + "z", repeat("\xC4\x87\xC5\xBC\xC3\x93", 1000) + "z"},    // 3001 bytes
  };
  for (const Case& k : cases) EXPECT_EQ(convert(k.in, long(k.in.size())), k.out) << k.in.size() << " bytes";
}

TEST(ConvertDump, ReadsOnlyTheGivenSizeAndReportsAShortFile) {
  // Four bytes cover abc and \xA5, so the zzz behind them must not appear.
  EXPECT_EQ(convert("abc\xA5zzz", 4), "abc\xC4\x85");
  kovatest::writeFile("in", "abc");
  FILE* src = fopen("in", "rb");
  FILE* dst = fopen("out", "wb");
  // Three bytes are there and ten are asked for, which must give false.
  EXPECT_FALSE(kova::installer::convertDump(src, dst, 10));
  fclose(src);
  fclose(dst);
}
