/*
 * Checks where PrintStream sends its text: to the console, subject to a configuration bit, and to
 * a log file named at construction. The tests cover which calls obey the bit, the exact bytes that
 * reach the file, and what happens once the file has grown to 20000000 bytes. They work on real
 * files in the current directory, so each uses its own file names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "IO/PrintStream.h"
#include "Util/ByteArray.h"
#include "Util/Date.h"
#include "Util/QelString.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

std::string nowText() { return Date(QelString("now")).toString(0).c_str(); }

// Resizing reaches the wanted length without writing millions of bytes; only the first four are
// real text.
void makeFile(const std::string& path, uintmax_t size) {
  kovatest::writeFile(path, "head");
  fs::resize_file(path, size);
}

std::vector<std::string> filesStartingWith(const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting keeps the result stable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(PrintStream, ConsoleBitGatesPrintOnlyAndPrintNeverWritesTheFile) {
  struct Case {
    int config;  // -1: as constructed
    bool printed;
  };
  // Only the lowest bit matters: 1 and 3 print, 0 and 2 do not, and a new stream prints without
  // any call to setConfig.
  const Case cases[] = {{-1, true}, {0, false}, {2, false}, {1, true}, {3, true}};
  for (const Case& c : cases) {
    PrintStream ps(QelString("p.log"));
    if (c.config >= 0) ps.setConfig(c.config);
    testing::internal::CaptureStdout();
    ps.print("a%d", 1);
    ps.println("b%s", "2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed ? "a1b2\n" : "") << c.config;

    // trace and printArray print whatever the bits say.
    ByteArray bytes("xy");
    testing::internal::CaptureStdout();
    ps.trace("unit", "run");
    ps.printArray(&bytes);
    // The array's bytes appear in every case, but the line end after them follows the console bit.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("unit: run()\r\nxy") + (c.printed ? "\n" : "")) << c.config;
    fs::remove("p.log");
  }
  PrintStream ps(QelString("q.log"));
  testing::internal::CaptureStdout();
  ps.print("x");
  ps.println("y");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists("q.log"));
}

TEST(PrintStream, FileRecordsArePlainTextAndTextModeForByteCounts) {
  PrintStream ps(QelString("r.log"));
  // With the console bit off, the records below must still reach the file.
  ps.setConfig(0);
  testing::internal::CaptureStdout();
  ps.trace("unit", "run");
  ps.toLogFile(const_cast<char*>("plain"), false);
  ps.toLogFile(const_cast<char*>("line"), true);
  const char bytes[] = {'a', '\0', 'b', '\n', 'c'};
  ps.toLogFile(const_cast<char*>(bytes), 5, false);
  ps.toLogFile(const_cast<char*>(bytes), 1, true);
  ps.toLogFile(const_cast<char*>(bytes), -1, true);  // nothing
  ByteArray arr("z\n");
  ps.printArray(&arr);
  testing::internal::GetCapturedStdout();
  // The text form ends a line with \n, the byte-count form with \r\n. The latter also turns a \n
  // inside the data into \r\n and passes the zero byte through, so five bytes become six; the
  // explicit length 6 keeps that zero in the expected string.
  EXPECT_EQ(kovatest::readFile("r.log"), std::string("unit: run()\r\n\nplainline\n") +
                                             std::string("a\0b\r\nc", 6) + "a\r\n" + "z\r\n\r\n");

  PrintStream neg(QelString("neg.log"));
  neg.toLogFile(const_cast<char*>(bytes), -3, false);
  EXPECT_FALSE(fs::exists("neg.log"));
}

TEST(PrintStream, TextFormRollsOverToADatedNameAndKeepsIt) {
  PrintStream ps(QelString("big.log"));
  // One byte under the limit: the size is tested before writing, so the four bytes of "kept" still
  // go in and leave 20000003.
  makeFile("big.log", 19999999);
  ps.toLogFile(const_cast<char*>("kept"), false);
  EXPECT_EQ(fs::file_size("big.log"), 20000003u);

  const std::string before = nowText();
  ps.toLogFile(const_cast<char*>("first"), true);
  const std::string after = nowText();
  EXPECT_EQ(fs::file_size("big.log"), 20000003u);  // the old file stays
  std::vector<std::string> rolled = filesStartingWith("big.log_");
  ASSERT_EQ(rolled.size(), 1u);
  // The prefix big.log_ is eight characters long, so what remains is the date, which must lie
  // between the two times taken around the call.
  const std::string stamp = rolled[0].substr(8);
  EXPECT_EQ(stamp.size(), 19u);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(kovatest::readFile(rolled[0]), "first\n");
  // The stream now uses the dated name as its own, so this record joins the first one.
  ps.toLogFile(const_cast<char*>("second"), true);
  EXPECT_EQ(kovatest::readFile(rolled[0]), "first\nsecond\n");

  // A second roll-over appends a second date to the name in force.
  makeFile(rolled[0], 20000000);
  ps.toLogFile(const_cast<char*>("third"), false);
  std::vector<std::string> twice = filesStartingWith(rolled[0] + "_");
  ASSERT_EQ(twice.size(), 1u);
  // The added 20 characters are an underscore and a 19-character date.
  EXPECT_EQ(twice[0].size(), rolled[0].size() + 20);
  EXPECT_EQ(kovatest::readFile(twice[0]), "third");
}

TEST(PrintStream, ByteCountFormEmptiesTheSameFile) {
  PrintStream ps(QelString("same.log"));
  makeFile("same.log", 20000000);
  // At the same limit this form discards the old content and keeps the name, so only the new
  // record's five bytes remain.
  ps.toLogFile(const_cast<char*>("abc"), 3, true);
  EXPECT_EQ(kovatest::readFile("same.log"), "abc\r\n");
  EXPECT_EQ(filesStartingWith("same.log_").size(), 0u);
}

TEST(PrintStream, MissingFolderDropsTheRecord) {
  PrintStream ps(QelString("nodir/x.log"));
  testing::internal::CaptureStdout();
  // The console part of trace must still appear although its file cannot be opened, and the
  // missing folder must not be created.
  ps.trace("unit", "run");
  ps.toLogFile(const_cast<char*>("x"), 1, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unit: run()\r\n");
  EXPECT_FALSE(fs::exists("nodir"));
}
