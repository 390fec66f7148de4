/*
 * Checks a stream that loads a whole file into an array of its own. The array is one byte longer
 * than the file, for a zero terminator, so the expected contents carry that extra byte too. The
 * decode test takes its input from scramble::encode, so the unscrambling is measured against
 * openssl and not against the library itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "Exception/FileNotFoundException.h"
#include "IO/FileInputStream.h"
#include "scramble.h"
#include "test_util.h"

namespace {

std::string text(const QelString& q) { return q.c_str() ? std::string(q.c_str(), q.length()) : std::string(); }

std::string contents(ByteArray& a) {
  std::string s;
  for (int i = 0; i < a.getLength(); ++i) s += static_cast<char>(a.getByte(i));
  return s;
}

// The stream owns its array for its whole life: no copies, no other array.
template <typename T, typename = void>
struct CanSetArray : std::false_type {};
template <typename T>
struct CanSetArray<T, std::void_t<decltype(std::declval<T&>().setArray(nullptr))>> : std::true_type {};
static_assert(!std::is_copy_constructible_v<FileInputStream> && !std::is_copy_assignable_v<FileInputStream>);
// The DataInputStream half shows that the probe can give true, so its false for FileInputStream is
// not just a probe that never matches.
static_assert(!CanSetArray<FileInputStream>::value && CanSetArray<DataInputStream>::value);

}  // namespace

TEST(FileInputStream, HoldsTheFileAndATerminator) {
  struct Case {
    std::string data;
  } cases[] = {{"abcde"}, {""}, {std::string("a\0\r\n", 4)}};
  for (const Case& c : cases) {
    kovatest::writeFile("f.bin", c.data);
    FileInputStream in(QelString("f.bin"), 0);
    ByteArray* a = in.getArray();
    ASSERT_EQ(a->getLength(), static_cast<int>(c.data.size()) + 1);
    EXPECT_EQ(contents(*a), c.data + std::string(1, '\0'));
  }
  try {
    FileInputStream in(QelString("missing.bin"), 0);
    FAIL() << "no exception";
  } catch (FileNotFoundException& e) {
    EXPECT_EQ(text(e.getMessage()), "missing.bin");
  }
}

TEST(FileInputStream, DecodeUnscramblesExactlyTheFileBytes) {
  const std::string key = "Klucz-strumienia plikow 01234567";
  // 15 bytes: only a tail; 21: one block and a tail; 32: two blocks.
  for (size_t n : {15u, 21u, 32u}) {
    std::string plain;
    for (size_t i = 0; i < n; ++i) plain += static_cast<char>('A' + i % 26);
    kovatest::writeFile("s.bin", scramble::encode(plain, key));
    FileInputStream in(QelString("s.bin"), 0);
    // Moves the cursor to 1 before decode; the byte read here is still scrambled and is ignored.
    // Afterwards plain[1], the 'B', must come next.
    in.readByte();
    in.decode(QelString(key.c_str()));
    EXPECT_EQ(contents(*in.getArray()), plain + std::string(1, '\0')) << n;
    EXPECT_EQ(in.readByte(), 'B');  // the cursor did not move
  }
}
