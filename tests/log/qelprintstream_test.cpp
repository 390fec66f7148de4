/*
 * Drives the log writer through its public calls and reads back what it left in files2/log.dat.
 * The fixture makes the folder, because the writer does not, and readRecords cuts the file at the
 * trailers and decodes each piece under a key, so a test can compare plain texts. Tests that
 * compare the whole file or the number of records need a working directory with no log left from
 * before. Other tests look at the raw bytes, the size cap, a key changed between two records, and
 * eight threads writing at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Encrypt/myrijndael.h"
#include "Exception/NumberFormatException.h"
#include "IO/QelPrintStream.h"
#include "IO/logseam.h"
#include "Util/Integer.h"
#include "Util/QelString.h"
#include "platform/settings.h"
#include "test_util.h"

namespace {

const char kLog[] = "files2/log.dat";
// Built with a count, since a literal that starts with a zero byte would give an empty string. The
// length is 18 + 2 = 20 bytes.
const std::string kTrailer = std::string(18, '\0') + "\r\n";

// Reads the setting at the moment of the call, so it follows a key changed by KovaSetSetting
// during a test.
std::string logKey() { return kova::settings::get(kova::settings::Id::LogKey); }

// Splits the file at each CR LF that follows 18 zero bytes and decodes every
// piece under `key`, as a reading tool would.
std::vector<std::string> readRecords(const std::string& key = logKey()) {
  std::string data = kovatest::readFile(kLog);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    // The CR LF fixes where the 18 zeros begin, so a piece whose last encoded byte happens to be
    // zero is still cut in the right place.
    size_t end = data.find(kTrailer, start);
    EXPECT_NE(end, std::string::npos) << "unterminated record at " << start;
    // EXPECT_NE does not leave the function. Without this break npos + 20 would wrap round to 19
    // and the loop would go on from there.
    if (end == std::string::npos) break;
    std::string text = data.substr(start, end - start);
    // A new cipher for each piece, because each record is encoded from the start of the same byte
    // stream; that is also why equal texts give equal records.
    MyRijndael c(QelString(key.c_str()), Rijndael::Key32Bytes);
    // An empty piece has nothing to decode but is still added, so print("") counts as a record.
    if (!text.empty()) c.decode(&text[0], 0, static_cast<int>(text.size()));
    out.push_back(text);
    start = end + kTrailer.size();
  }
  return out;
}

class QelPrintStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory("files2"); }
};

}  // namespace

// 32 characters is the length that Rijndael::Key32Bytes asks for, and keyString must hold the same
// text as the setting.
TEST_F(QelPrintStreamTest, KeyTextComesFromTheSetting) {
  const std::string key = logKey();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find(' '), std::string::npos);
  EXPECT_STREQ(keyString.c_str(), key.c_str());
}

TEST_F(QelPrintStreamTest, EveryOperationWritesItsStdoutAndRecordText) {
  const std::string longText(1500, 'L');
  struct Case {
    const char* name;
    void (*call)();
    std::string out;
    std::string record;
  };
  // stdout and record are listed apart because they differ: sprint adds a newline in the record
  // alone, trace gets one more after its CR LF, and a long text is cut to 1023 characters with the
  // newline kept on stdout but not in the record. The lambdas capture nothing, as they must
  // convert to plain function pointers.
  const Case cases[] = {
      {"print empty", [] { QelPrintStream::print(""); }, "", ""},
      {"println abc", [] { QelPrintStream::println("abc"); }, "abc\n", "abc\n"},
      {"print format", [] { QelPrintStream::print("%d-%s", 7, "x"); }, "7-x", "7-x"},
      {"println 16", [] { QelPrintStream::print("0123456789abcdef"); }, "0123456789abcdef", "0123456789abcdef"},
      {"sprint", [] { QelPrintStream::sprint("100%"); }, "100`", "100`\n"},
      {"sprintln", [] { QelPrintStream::sprintln("50% %d"); }, "50` `d\n", "50` `d\n"},
      {"trace", [] { QelPrintStream::trace("unit", "run"); }, "unit: run()\r\n", "unit: run()\r\n\n"},
      {"println long", [] { QelPrintStream::println("%s", std::string(1500, 'L').c_str()); },
       std::string(1023, 'L') + "\n", std::string(1023, 'L')},
      {"constructor", [] { QelPrintStream s(QelString("obj %d")); }, "obj %d\n", "obj %d\n"},
      {"seam line", [] { kova::logLine("seam %s"); }, "seam %s\n", "seam %s\n"},
      {"seam text", [] { kova::logText("t"); }, "t", "t"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    c.call();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.name;
    expected.push_back(c.record);
  }
  // Each call leaves one record, so a single read at the end checks the texts, their number and
  // their order.
  EXPECT_EQ(readRecords(), expected);
}

TEST_F(QelPrintStreamTest, RecordLayoutIsTextCipherThenZerosAndCrLf) {
  QelPrintStream::print("");
  QelPrintStream::println("abc");
  QelPrintStream::println("abc");
  const std::string data = kovatest::readFile(kLog);
  // An empty text leaves the trailer alone, 20 bytes; "abc\n" takes 4 + 20 = 24. The records
  // therefore start at 0, 20 and 44. This is an ASSERT because substr throws when its start lies
  // beyond the end of a shorter file.
  ASSERT_EQ(data.size(), 20u + 24u + 24u);
  EXPECT_EQ(data.substr(0, 20), kTrailer);
  // Four bytes XORed with AES-256 of a zero block under the key text.
  Rijndael aes;
  const std::string key = logKey();
  ASSERT_EQ(aes.init(Rijndael::ECB, Rijndael::Encrypt, reinterpret_cast<const unsigned char*>(key.data()),
                     Rijndael::Key32Bytes, nullptr),
            0);
  unsigned char zero[16] = {}, f[16];
  // The length goes in and comes back in bits: one 16-byte block is 128. The block is encrypted
  // even though the record is to be read, since XOR with the same bytes works in both directions.
  ASSERT_EQ(aes.blockEncrypt(zero, 128, f), 128);
  const std::string plain = "abc\n";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(data[20 + i]), plain[i] ^ f[i]) << i;
  EXPECT_EQ(data.substr(24, 20), kTrailer);
  // Equal texts give equal records.
  EXPECT_EQ(data.substr(20, 24), data.substr(44, 24));
}

TEST_F(QelPrintStreamTest, FileAboveTheCapIsEmptiedFirst) {
  // One byte below the cap the record is appended, giving 1999999 + 26 bytes; at exactly 2000000
  // the old content goes first and 26 bytes remain, 6 for "after\n" and 20 for the trailer.
  for (long long size : {1999999LL, 2000000LL}) {
    std::filesystem::remove(kLog);
    kovatest::writeFile(kLog, std::string(static_cast<size_t>(size), 'x'));
    QelPrintStream::println("after");
    const std::string data = kovatest::readFile(kLog);
    const std::string record = data.substr(data.size() - 26);
    if (size == 1999999) {
      EXPECT_EQ(data.size(), static_cast<size_t>(size) + 26);
      EXPECT_EQ(data.substr(0, 10), std::string(10, 'x'));
    } else {
      EXPECT_EQ(data.size(), 26u);
      EXPECT_EQ(readRecords(), std::vector<std::string>{"after\n"});
    }
    EXPECT_EQ(record.substr(6), kTrailer);
  }
}

// A plain TEST, so the fixture's SetUp does not make files2. The text must still reach stdout when
// there is nowhere to log it.
TEST(QelPrintStreamNoFolder, NothingWrittenAndNoFolderMade) {
  testing::internal::CaptureStdout();
  QelPrintStream::println("lost");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "lost\n");
  EXPECT_FALSE(std::filesystem::exists("files2"));
}

TEST_F(QelPrintStreamTest, LaterRecordsFollowAChangedKeySetting) {
  QelPrintStream::println("old key");
  const std::string oldKey = logKey();
  const std::string newKey = "Another.Key-of-32-characters!!!!";
  ASSERT_EQ(KovaSetSetting("LOG_KEY", newKey.c_str()), 1);
  QelPrintStream::println("new key");
  EXPECT_STREQ(keyString.c_str(), newKey.c_str());
  std::vector<std::string> underOld = readRecords(oldKey), underNew = readRecords(newKey);
  // Both lists hold two pieces, because cutting the file does not depend on the key. The piece
  // read under the wrong key is noise and is not compared.
  ASSERT_EQ(underOld.size(), 2u);
  EXPECT_EQ(underOld[0], "old key\n");
  EXPECT_EQ(underNew[1], "new key\n");
  // Null takes the override away again.
  KovaSetSetting("LOG_KEY", nullptr);
}

TEST_F(QelPrintStreamTest, ExceptionsLogTheirConstruction) {
  testing::internal::CaptureStdout();
  EXPECT_THROW(Integer::parseInt(QelString("zz")), NumberFormatException);
  testing::internal::GetCapturedStdout();
  std::vector<std::string> records = readRecords();
  ASSERT_FALSE(records.empty());
  // rfind with position 0 can match at the start alone, so this tests the beginning of the record;
  // what follows the tab is left open.
  EXPECT_EQ(records[0].rfind("NumberFormatException()\t", 0), 0u) << records[0];
}

TEST_F(QelPrintStreamTest, ThreadsNeverInterleaveRecords) {
  constexpr int kThreads = 8, kEach = 150;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) QelPrintStream::println("thread %d record %d %s", t, i, "payload-of-some-length");
    });
  for (auto& th : threads) th.join();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> records = readRecords();
  // 8 threads of 150 lines give 1200 records. A lost or split record shows up here or in the full
  // text comparison below.
  ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& r : records) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(r.c_str(), "thread %d record %d", &t, &i), 2) << r;
    // Checked before t is used as an index into next.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Threads may take turns in any way, but the records of one thread must keep their own order,
    // so each has its own counter.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(r, "thread " + std::to_string(t) + " record " + std::to_string(i) + " payload-of-some-length\n");
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kThreads * kEach);
}
