#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../streams/scramble.h"
#include "Exception/CException.h"
#include "Exception/StringIndexOutOfBoundsException.h"
#include "IO/cfile.h"
#include "platform/settings.h"
#include "test_util.h"

namespace {

// 32 printable characters, one of them a blank.
const std::string kKey = "TestowyKlucz-Jezyka 0123456789AB";
const std::string kBom = "\xEF\xBB\xBF";

// A null c_str() becomes an empty string, since std::string cannot be built from a null pointer.
std::string text(const QelString& q) { return q.c_str() ? std::string(q.c_str(), q.length()) : std::string(); }

// Goes by getLength(), so zero bytes are compared as well.
std::string contents(ByteArray* a) {
  std::string s;
  for (int i = 0; i < a->getLength(); ++i) s += static_cast<char>(a->getByte(i));
  return s;
}

// The language file a translator would ship; UTF-8 after the mark.
const std::string kLanguage =
    "005 polski\r\n"
    "001;Pierwszy;reszta ignorowana\n"
    "1234;Dlugi;\n"
    "123;Krotki;\n"
    "-05;Ujemny;\n"
    "010;Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84;\r\n"
    "011;\xE2\x82\xAC;\n"
    "020;Bez srednika\n"
    "021;\n"
    "030;Ostatni;";  // no line end: never found

class LanguageFile : public testing::Test {
 protected:
  // Set before each test because TheKeyComesFromTheSetting replaces the key.
  void SetUp() override { ASSERT_EQ(KovaSetSetting("LANG_KEY", kKey.c_str()), 1); }
  static void install(const std::string& plain, const std::string& key = kKey) {
    kovatest::writeFile("data.dat", scramble::encode(plain, key));
  }
  // Runs decodeFile() and returns the message of the CException it raised
  // ("" when none), checking the exception's source position.
  static std::string decodeFails() {
    testing::internal::CaptureStdout();
    try {
      CFile::decodeFile();
    } catch (CException& e) {
      // Both ways out must end the capture, as GoogleTest allows only one stdout capture at a
      // time.
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(text(e.getFile()), "../source/IO/cfile");
      EXPECT_EQ(e.getLine(), 41);
      return text(e.getMessage());
    }
    testing::internal::GetCapturedStdout();
    return "";
  }
};

}  // namespace

TEST_F(LanguageFile, DecodedTextsByNumber) {
  std::string plain = kBom + kLanguage;
  install(plain);
  testing::internal::CaptureStdout();
  CFile::decodeFile();
  std::string out = testing::internal::GetCapturedStdout();
  // The printed size counts the three mark bytes, which the stored text no longer has.
  EXPECT_NE(out.find("size " + std::to_string(plain.size()) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("file encode UTF-8\n"), std::string::npos) << out;
  ASSERT_NE(CFile::file, nullptr);
  EXPECT_EQ(contents(CFile::file), kLanguage);  // without the mark

  struct Case {
    int index;
    std::string want;
  } cases[] = {
      {-1, "005 polski"},
      {5, "Error getText: 005"},  // the language line is not an entry
      {1, "Pierwszy"},
      {123, "Dlugi"},  // prefix search: the first line starting with 123
      {-5, "Ujemny"},
      {7, "Error getText: 007"},
      {20, "Bez srednik"},  // one ';': the text loses its last character
      {30, "Error getText: 030"},
  };
  // The number is matched as at least three characters, sign included: 5 is sought as 005 and -5
  // as -05. All three lookups must agree.
  for (const Case& c : cases) {
    EXPECT_EQ(text(CFile::getText(c.index)), c.want) << c.index;
    EXPECT_EQ(text(CFile::getLine(c.index)), c.want) << c.index;
    EXPECT_EQ(CFile::GetLine(c.index), c.want) << c.index;
  }
  // An entry whose only ';' ends the line has no text to cut.
  EXPECT_THROW(CFile::getText(21), StringIndexOutOfBoundsException);

  // UTF-8 -> cp1250, and a character cp1250 has as well (the euro sign, 0x80).
  EXPECT_EQ(text(CFile::getTextWindows(10)), "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1");
  EXPECT_EQ(text(CFile::getTextWindows(11)), "\x80");
  EXPECT_EQ(text(CFile::getTextWindows(1)), "Pierwszy");
}

TEST_F(LanguageFile, FailedDecodeKeepsTheEarlierText) {
  EXPECT_EQ(decodeFails(), "Incorrect charset file data ./data.dat");  // no file yet
  EXPECT_EQ(CFile::file, nullptr);
  install(kBom + "pierwszy\n001;Raz;\n");
  ASSERT_EQ(decodeFails(), "");
  EXPECT_EQ(text(CFile::getText(1)), "Raz");

  struct Case {
    const char* what;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"one byte", scramble::encode("\xEF", kKey)},
      {"mark cut short", scramble::encode("\xEF\xBB", kKey)},
      {"other key", scramble::encode(kBom + "x\n001;Zly;\n", "Inny klucz jezyka 0123456789ABCD")},
      {"not encrypted", kBom + "x\n001;Jawny;\n"},
      {"UTF-16 mark", scramble::encode("\xFF\xFE\x31\x00", kKey)},
  };
  // Each stored form must fail without touching "Raz". The unscrambled file fails because decoding
  // turns its plain mark into other bytes, and the UTF-16 one because only the UTF-8 mark is
  // accepted here.
  for (const Case& c : cases) {
    kovatest::writeFile("data.dat", c.stored);
    EXPECT_EQ(decodeFails(), "Incorrect charset file data ./data.dat") << c.what;
    EXPECT_EQ(text(CFile::getText(1)), "Raz") << c.what;
  }

  // A good file replaces the text; decoding stops at a zero byte.
  install(kBom + "drugi\n001;Dwa;\n" + std::string(1, '\0') + "002;Ukryty;\n");
  ASSERT_EQ(decodeFails(), "");
  EXPECT_EQ(text(CFile::getText(-1)), "drugi");
  EXPECT_EQ(text(CFile::getText(1)), "Dwa");
  // Entry 002 stands behind the zero byte, so it is not part of the decoded text.
  EXPECT_EQ(text(CFile::getText(2)), "Error getText: 002");
}

TEST_F(LanguageFile, TheKeyComesFromTheSetting) {
  const std::string other = "Drugi klucz jezyka 0123456789xyz";
  install(kBom + "x\n001;Tak;\n", other);
  EXPECT_NE(decodeFails(), "");
  // The same file fails under the fixture's key and decodes after this change, so the setting must
  // be read at each decode.
  ASSERT_EQ(KovaSetSetting("LANG_KEY", other.c_str()), 1);
  EXPECT_EQ(decodeFails(), "");
  EXPECT_EQ(text(CFile::getText(1)), "Tak");
}

TEST_F(LanguageFile, LookupsBeforeAnyDecode) {
  // Without a text the first line is empty, while a numbered lookup still gives its error text.
  EXPECT_EQ(text(CFile::getText(-1)), "");
  EXPECT_EQ(text(CFile::getText(3)), "Error getText: 003");
}

TEST(CFile, DecodeFileWithKeyReturnsTheRawBytes) {
  const char raw[] = "dowolne bajty\x00\x01 bez znacznika";
  // The explicit length keeps the zero inside the text and drops only the literal's terminator.
  std::string plain(raw, sizeof raw - 1);
  kovatest::writeFile("any.bin", scramble::encode(plain, kKey));
  CFile f;
  std::unique_ptr<ByteArray> a(f.decodeFile(QelString("any.bin"), QelString(kKey.c_str())));
  EXPECT_EQ(contents(a.get()), plain);
  std::unique_ptr<ByteArray> missing(f.decodeFile(QelString("missing.bin"), QelString(kKey.c_str())));
  // A missing file gives an empty array, not a null pointer; the caller owns it either way.
  EXPECT_EQ(missing->getLength(), 0);
}

// The expected codes are 1 for UTF-8, 2 for UTF-16 little endian, 3 for big endian and 0 for no
// complete mark.
TEST(CFile, ByteOrderMarks) {
  struct Case {
    std::string head;
    int charset;
  } cases[] = {
      {"\xEF\xBB\xBF", 1},         {"\xEF\xBB\xBFtekst", 1}, {"\xFE\xFF", 3}, {"\xFF\xFE", 2},
      {std::string("\xEF\xBB\0", 3), 0}, {"\xEF\xBB", 0},   {"\xFF", 0},     {"", 0},
      {"abc", 0},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    // Exactly the bytes of the case, no terminator: nothing beyond may be read.
    std::unique_ptr<char[]> exact(new char[c.head.size() + 1]);
    std::memcpy(exact.get(), c.head.data(), c.head.size());
    exact[c.head.size()] = 0;
    if (c.charset == 2 || c.charset == 3) {
      // The array holds just the two mark bytes, so reading a third would leave the allocation,
      // which a memory checker can report.
      std::unique_ptr<char[]> two(new char[2]{c.head[0], c.head[1]});
      EXPECT_EQ(CFile::getCharset(two.get()), c.charset);  // no third byte read
    }
    EXPECT_EQ(CFile::getCharset(exact.get()), c.charset) << scramble::hex(c.head);
    kovatest::writeFile("head.txt", c.head);
    EXPECT_EQ(CFile::getCharsetFile(QelString("head.txt")), c.charset) << scramble::hex(c.head);
  }
  EXPECT_EQ(CFile::getCharsetFile(QelString("missing.txt")), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("file encode UTF-16 Little Endian\n"), std::string::npos);
  EXPECT_NE(out.find("file encode UTF-16 Big Endian\n"), std::string::npos);
}

// One thread reloads the language file, alternating between two versions,
// while another looks texts up: every text read is one version's, whole.
TEST_F(LanguageFile, ReloadWhileAnotherThreadReadsTexts) {
  struct Version {
    std::string stored, language, first, last;
  } versions[2];
  const char* names[2] = {"Raz", "Dwa"};
  constexpr int kEntries = 300;  // a text of some kilobytes, so a freed one is noticed
  for (int v = 0; v < 2; ++v) {
    std::string plain = kBom + "jezyk " + names[v] + "\n";
    for (int n = 0; n < kEntries; ++n) plain += QelString::format("%03d;%s-%d;\n", n, names[v], n).c_str();
    versions[v] = {scramble::encode(plain, kKey), std::string("jezyk ") + names[v],
                   std::string(names[v]) + "-1", std::string(names[v]) + "-" + std::to_string(kEntries - 1)};
  }
  // A version is put in place whole, so a reload reads one or the other.
  auto put = [&](int v) {
    kovatest::writeFile("data.tmp", versions[v].stored);
    ASSERT_EQ(std::rename("data.tmp", "data.dat"), 0);
  };
  put(0);
  testing::internal::CaptureStdout();
  CFile::decodeFile();

  std::atomic<bool> reloading{true};
  std::vector<std::string> wrong;
  int reads = 0;
  std::thread reader([&] {
    while (reloading || reads < 100) {
      // A reload may come between two lookups, never inside one.
      std::string got[3] = {text(CFile::getText(-1)), text(CFile::getText(1)),
                            text(CFile::getTextWindows(kEntries - 1))};
      for (int i = 0; i < 3; ++i) {
        bool whole = false;
        for (const Version& v : versions) {
          const std::string& want = i == 0 ? v.language : i == 1 ? v.first : v.last;
          whole = whole || got[i] == want;
        }
        if (!whole && wrong.size() < 5) wrong.push_back(got[i]);
      }
      ++reads;
    }
  });
  for (int i = 1; i <= 200; ++i) {
    put(i % 2);
    CFile::decodeFile();
  }
  reloading = false;
  reader.join();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(wrong.empty()) << wrong[0];
  EXPECT_EQ(text(CFile::getText(1)), "Raz-1");  // the last reload put version 0
}

TEST(CFile, ConvertsPolishLettersToCp852) {
  // The "d" is written as \x64 because a plain d after \xF3 would be read as a further hex digit.
  struct Case {
    std::string cp1250, cp852;
  } cases[] = {
      {"\xA3\xF3\x64\x9F", "\x9D\xA2\x64\xAB"},  // Lodz
      {"\xA5\xB9\xC6\xE6\xCA\xEA\xA3\xB3\xD1\xF1\xD3\xF3\x8C\x9C\x8F\x9F\xAF\xBF",
       "\xA4\xA5\x8F\x86\xA8\xA9\x9D\x88\xE3\xE4\xE0\xA2\x97\x98\x8D\xAB\xBD\xBE"},
      {"bez polskich liter 123", "bez polskich liter 123"},
      {"\x80\xFF\xA4", "\x80\xFF\xA4"},  // not Polish letters: kept
      {"", ""},
  };
  for (const Case& c : cases) {
    // Convert writes into its argument, so it gets a copy. Both code pages use one byte per
    // letter, as in 0xB3 to 0x88, so the length stays the same.
    std::string buffer = c.cp1250;
    EXPECT_EQ(text(CFile::Convert(buffer.data())), c.cp852);
    EXPECT_EQ(buffer, c.cp852);  // in place
  }
}

TEST(CFile, FileStatus) {
  // Size 0 also fits an empty file; isExist tells the two apart.
  EXPECT_EQ(CFile::sizeFile("missing.txt"), 0);
  EXPECT_FALSE(CFile::isExist("missing.txt"));
  kovatest::writeFile("five.txt", "12345");
  EXPECT_EQ(CFile::sizeFile("five.txt"), 5);
  EXPECT_TRUE(CFile::isExist("five.txt"));
  CFile::deleteFile("five.txt");
  EXPECT_FALSE(kovatest::fileExists("five.txt"));
  CFile::deleteFile("five.txt");  // already gone: nothing reported
}
