/*
 * Fixes the behaviour of QelString: buffers and identity, searching, cutting, case and character
 * folding, formatting and parsing hex groups. Much of it rests on two distinctions, between a
 * string with no buffer and an empty one, and between the stored length and the text up to the
 * first zero byte. Tables hold the ordinary cases and their edges; attempt() and capture() turn
 * exceptions and log output into values to compare. The searches are also checked against
 * std::string on generated texts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "Exception/NumberFormatException.h"
#include "Exception/StringIndexOutOfBoundsException.h"
#include "Util/ByteArray.h"
#include "Util/QelString.h"
#include "foundation_check.h"

using foundation::attempt;
using foundation::capture;
using foundation::str;

namespace {

int countLines(const std::string& s) {
  int n = 0;
  // The comparison adds 1 for each line feed, so text after the last one is not counted.
  for (char c : s) n += c == '\n';
  return n;
}

TEST(QelString, DefaultMadeStringHasNoBufferButReadsEmpty) {
  QelString none;
  EXPECT_EQ(none.length(), 0);
  EXPECT_EQ(none.c_str(), nullptr);
  EXPECT_EQ(none.charAt(0), 0);
  // equals() needs a buffer on both sides, so a string without one differs even from the empty
  // text.
  EXPECT_FALSE(none.equals(QelString("")));
  // The == operator compares buffer addresses; two strings without a buffer both hold null and so
  // match.
  EXPECT_TRUE(none == QelString());
  EXPECT_TRUE(none == static_cast<char*>(nullptr));
  EXPECT_EQ(none.indexOf(QelString("")), 0);
  // Whatever is derived from a string without a buffer, a plain copy included, gets a buffer
  // holding the empty text. The null pointer therefore does not spread.
  for (const QelString& made : {QelString(none), none.trim(), none.getASCII(), none.substring(0),
                                none.repleace('a', 'b'), none.changeCharset(1250, 65001)}) {
    ASSERT_NE(made.c_str(), nullptr);
    EXPECT_EQ(str(made), "");
  }
  QelString sum = none + QelString("ab");
  EXPECT_EQ(str(sum), "ab");
  QelString assigned;
  assigned = none;
  EXPECT_NE(assigned.c_str(), nullptr);
}

TEST(QelString, ConstructionIdentityAndEquality) {
  EXPECT_EQ(str(QelString(true)), "true");
  EXPECT_EQ(str(QelString(false)), "false");
  QelString a("abc"), b("abc");
  EXPECT_TRUE(a.equals(b));
  EXPECT_FALSE(a == b);  // identity, not text
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a == a);
  // getString() hands out the string's own buffer and not a copy, so the addresses agree.
  EXPECT_TRUE(a == a.getString());
  EXPECT_FALSE(a == static_cast<char*>(nullptr));

  // Null pointers from outside are the empty text, with a buffer.
  QelString fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.length(), 0);
  EXPECT_NE(fromNull.c_str(), nullptr);
  a = static_cast<char*>(nullptr);
  EXPECT_EQ(str(a), "");
  // Appending null leaves the text as it was, whereas assigning null above empties it.
  b.append(nullptr);
  EXPECT_EQ(str(b), "abc");
}

TEST(QelString, AliasedAssignmentAndAppend) {
  QelString s("hello");
  s = s.getString() + 1;  // points into its own buffer
  EXPECT_EQ(str(s), "ello");
  // The argument is the text lo inside the buffer of ello. It must be read before that buffer is
  // released, or the result would not be ellolo.
  s.append(s.getString() + 2);
  EXPECT_EQ(str(s), "ellolo");
  // Source and target are the same object, so the length to copy has to be fixed before the string
  // grows.
  s += s;
  EXPECT_EQ(str(s), "elloloellolo");
  QelString& same = s;
  s = same;
  EXPECT_EQ(str(s), "elloloellolo");
  QelString t = QelString("a") + QelString("b") + QelString("");
  EXPECT_EQ(str(t), "ab");
}

TEST(QelString, SingleBytesAndResizing) {
  QelString s("abc");
  // Reading outside the text gives 0 on either side instead of an exception.
  EXPECT_EQ(s.charAt(-1), 0);
  EXPECT_EQ(s.charAt(3), 0);
  // The value is unsigned; as a signed char the same byte would be negative.
  EXPECT_EQ(QelString("\xb9").charAt(0), 0xB9);
  s.setCharAt(1, 'X');
  EXPECT_EQ(str(s), "aXc");
  // Writing is stricter than reading: the index of the last byte plus one is refused, and the text
  // stays unchanged.
  for (int index : {3, -1}) {
    auto t = attempt([&] { s.setCharAt(index, 'x'); });
    EXPECT_EQ(t.line, 178);
    EXPECT_EQ(t.message, "String index out of range: " + std::to_string(index));
  }
  EXPECT_EQ(str(s), "aXc");

  // A new length discards the old text. Five bytes are compared because the terminator behind the
  // four zeros counts too.
  s.setLength(4);
  EXPECT_EQ(s.length(), 4);
  EXPECT_EQ(std::string(s.c_str(), 5), std::string(5, '\0'));
  // A negative size is taken as 0, and the string still has a buffer afterwards.
  s.AllocToSize(-7);
  EXPECT_EQ(s.length(), 0);
  EXPECT_NE(s.c_str(), nullptr);

  // A zero byte inside: length() keeps len, copies stop at the zero byte.
  QelString z("abcd");
  z.setCharAt(1, '\0');
  EXPECT_EQ(z.length(), 4);
  EXPECT_EQ(str(QelString(z)), "a");
  // Concatenation joins the text before the zero byte, so b, c and d do not reappear behind it.
  EXPECT_EQ(str(z + QelString("!")), "a!");
}

TEST(QelString, Substring) {
  const QelString abc("abc");
  // Begin below 0 is tested first, then end past the length, then begin past end, which is why (5,
  // 9) reports 9. The last test reports end minus begin: the one-argument call with 4 uses end 3
  // and gives -1.
  const struct {
    int begin, end;  // end -1: the one-argument form
    const char* result;
    int line, index;
  } cases[] = {
      {0, 3, "abc", 0, 0}, {3, -1, "", 0, 0},   {1, 1, "", 0, 0},     {1, -1, "bc", 0, 0},
      {-1, 2, "", 153, -1}, {0, 4, "", 156, 4}, {4, -1, "", 159, -1}, {2, 1, "", 159, -1},
      {-1, 9, "", 153, -1}, {5, 9, "", 156, 9},
      // The reported index wraps around in 32 bits.
      {2, INT32_MIN, "", 159, INT32_MAX - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.begin) + "," + std::to_string(c.end));
    QelString r;
    // An end of -1 picks the one-argument overload and is not itself passed on, so it cannot also
    // stand for a real end of -1.
    auto t = attempt([&] { r = c.end == -1 ? abc.substring(c.begin) : abc.substring(c.begin, c.end); });
    if (c.line == 0) {
      EXPECT_FALSE(t.thrown);
      EXPECT_EQ(str(r), c.result);
    } else {
      ASSERT_TRUE(t.thrown);
      EXPECT_EQ(t.type, typeid(StringIndexOutOfBoundsException).name());
      EXPECT_EQ(t.line, c.line);
      EXPECT_EQ(t.file, "../source/Util/QelString");
      EXPECT_EQ(t.message, "String index out of range: " + std::to_string(c.index));
    }
  }
  QelString z("ab");
  // The zero is put in afterwards, since a text given to the constructor would end there.
  z.setCharAt(0, '\0');
  EXPECT_EQ(str(z.substring(0, 2)), "");  // the zero byte ends the result
}

TEST(QelString, SearchPositions) {
  enum Op { IndexOf, IndexOfFrom, LastIndexOf, LastIndexOfFrom };
  // The from value counts only for the two From operations. A forward search treats a negative
  // start as 0 and finds an empty target at the length when starting beyond it. A backward search
  // takes from as the highest allowed start: 99 is cut to the last possible position, and a
  // negative value finds nothing, not even an empty target.
  const struct {
    const char* text;
    Op op;
    const char* target;
    int from;
    int expected;
  } cases[] = {
      {"abc", IndexOf, "", 0, 0},
      {"abc", IndexOfFrom, "", 5, 3},
      {"abc", IndexOfFrom, "c", 5, -1},
      {"abc", IndexOfFrom, "bc", -7, 1},
      {"abc", IndexOfFrom, "", -2, 0},
      {"abc", IndexOf, "abcd", 0, -1},
      {"abc", IndexOf, "x", 0, -1},
      {"", IndexOf, "", 0, 0},
      {"", IndexOf, "a", 0, -1},
      {"ababa", IndexOf, "aba", 0, 0},
      {"ababa", IndexOfFrom, "aba", 1, 2},
      {"ababa", IndexOfFrom, "aba", 3, -1},
      {"aab", IndexOf, "ab", 0, 1},  // first byte matches, the rest does not
      {"abc", LastIndexOf, "", 0, 3},
      {"abc", LastIndexOfFrom, "a", -1, -1},
      {"abc", LastIndexOfFrom, "", -1, -1},
      {"abc", LastIndexOf, "abcd", 0, -1},
      {"ababa", LastIndexOf, "aba", 0, 2},
      {"ababa", LastIndexOfFrom, "aba", 1, 0},
      {"ababa", LastIndexOfFrom, "b", 0, -1},
      {"ababa", LastIndexOfFrom, "a", 99, 4},
      {"xyz\xb9", LastIndexOf, "\xb9", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.target + " op " + std::to_string(c.op));
    QelString s(c.text), t(c.target);
    int got = c.op == IndexOf           ? s.indexOf(t)
              : c.op == IndexOfFrom     ? s.indexOf(t, c.from)
              : c.op == LastIndexOf     ? s.lastIndexOf(t)
                                        : s.lastIndexOf(t, c.from);
    EXPECT_EQ(got, c.expected);
  }
  // Positions of the seven-argument forms are relative to the source offset.
  EXPECT_EQ(QelString::indexOf("xxabcab", 2, 5, "zab", 1, 2, 1), 3);
  // Offset 2 and count 5 select abcab, offset 1 and count 2 select ab. That occurs at 0 and 3;
  // searching backwards from 2 leaves only 0, counted from the offset and not from the start of
  // the array.
  EXPECT_EQ(QelString().lastIndexOf("xxabcab", 2, 5, "zab", 1, 2, 2), 0);
}

TEST(QelString, SearchAgreesWithFindOnRandomTexts) {
  // A fixed seed gives the same texts on every run, so a failing round can be repeated.
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after a short cycle.
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text, target;
    // Three letters, texts of 0 to 11 bytes and targets of 0 to 3 make both full and partial
    // matches frequent. The count is drawn once, before the loop.
    for (unsigned i = next(12); i > 0; --i) text.push_back(static_cast<char>('a' + next(3)));
    for (unsigned i = next(4); i > 0; --i) target.push_back(static_cast<char>('a' + next(3)));
    // Gives -3 to 12, so starts before the text and past its end both occur.
    const int from = static_cast<int>(next(16)) - 3;
    const QelString s(text.c_str()), t(target.c_str());
    SCOPED_TRACE(text + " / " + target + " from " + std::to_string(from));
    // std::string reports an empty target past the end as not found; we give the length.
    size_t f = text.find(target, from < 0 ? 0 : static_cast<size_t>(from));
    int wantForward = f == std::string::npos ? -1 : static_cast<int>(f);
    if (target.empty() && from >= static_cast<int>(text.size())) wantForward = static_cast<int>(text.size());
    EXPECT_EQ(s.indexOf(t, from), wantForward);
    // A negative start has to be handled apart: converted to size_t it would become huge and rfind
    // would search the whole text.
    size_t b = from < 0 ? std::string::npos : text.rfind(target, static_cast<size_t>(from));
    EXPECT_EQ(s.lastIndexOf(t, from), b == std::string::npos ? -1 : static_cast<int>(b));
  }
}

TEST(QelString, ContainsAndStartWith) {
  QelString abc("abc");
  EXPECT_TRUE(abc.contains(QelString("")));
  EXPECT_TRUE(abc.contains(QelString("bc")));
  EXPECT_FALSE(abc.contains(QelString("cb")));
  // An empty prefix matches at any offset from 0 to the length, so 3 is accepted and 4 is not. A
  // negative offset never matches.
  const struct {
    const char* prefix;
    int offset;
    bool expected;
  } cases[] = {{"", 3, true}, {"c", 2, true}, {"c", 3, false}, {"ab", 0, true}, {"abcd", 0, false},
               {"a", -1, false}, {"", 4, false}, {"b", 0, false}};
  for (const auto& c : cases) EXPECT_EQ(abc.startWith(QelString(c.prefix), c.offset), c.expected) << c.prefix << c.offset;
  EXPECT_TRUE(abc.startWith(QelString("ab")));
}

TEST(QelString, TrimAsciiAndReplace) {
  // Bytes up to and including the space are cut from both ends. 0x7F and 0xB9 stay, so bytes are
  // compared as unsigned; as a signed char 0xB9 would fall below the space and be cut.
  const struct {
    const char* in;
    const char* out;
  } trims[] = {{" \tabc\r\n", "abc"}, {"   ", ""}, {"abc", "abc"}, {"", ""}, {" x\xb9", "x\xb9"}, {"\x01y\x7f ", "y\x7f"}};
  for (const auto& c : trims) EXPECT_EQ(str(QelString(c.in).trim()), c.out) << c.in;

  // Polish cp1250 letters become their base letters. Other bytes from 0x80 up and the tab become a
  // question mark, while line ends and 0x7F pass through.
  const struct {
    const char* in;
    const char* out;
  } folds[] = {
      {"Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1", "Zazolc gesla jazn"},
      {"\xa5\xc6\xca\xa3\xd1\xd3\x8c\x8f\xaf", "ACELNOSZZ"},
      {"a\tb\r\n", "a?b\r\n"},
      {"x\x80y\xffz\x7f", "x?y?z\x7f"},
  };
  for (const auto& c : folds) {
    QelString s(c.in);
    EXPECT_EQ(str(s.getASCII()), c.out);
    EXPECT_EQ(str(s), c.in);  // unchanged
  }

  QelString percent("100%");
  // The replacement is returned as a new string; the original keeps its percent sign.
  EXPECT_EQ(str(percent.repleace('%', '`')), "100`");
  EXPECT_EQ(str(percent), "100%");
  // Replacing with a zero byte removes the character. If the zeros were kept, the text would end
  // after the b.
  EXPECT_EQ(str(QelString("banana").repleace('a', '\0')), "bnn");
  EXPECT_EQ(str(QelString("aaa").repleace('a', 'b')), "bbb");
}

TEST(QelString, SwapPairs) {
  QelString s("abcd");
  s.swap();
  EXPECT_EQ(str(s), "badc");
  QelString empty("");
  empty.swap();
  EXPECT_EQ(str(empty), "");

  // The first pair is exchanged. For the second, position 2 receives the 0 that charAt(3) gives,
  // and writing position 3 then throws, so the c is lost and the stored length stays 3.
  QelString odd("abc");
  auto t = attempt([&] { odd.swap(); });
  EXPECT_EQ(t.line, 178);
  EXPECT_EQ(t.message, "String index out of range: 3");
  EXPECT_EQ(odd.length(), 3);
  EXPECT_EQ(std::string(odd.c_str(), 3), std::string("ba\0", 3));
}

TEST(QelString, UpperCaseInPlaceByTheAnsiCodePage) {
  QelString s("abc");
  // The string itself is changed and also returned, unlike the replacing and folding calls, which
  // leave it alone.
  EXPECT_EQ(str(s.toUpperCase()), "ABC");
  EXPECT_EQ(str(s), "ABC");
  // cp1250: Polish letters have their capitals, the sharp s has none.
  QelString polish("za\xbf\xf3\xb3\xe6 \xb9\xea\x9c\x9f\xf1 \xdf 1");
  EXPECT_EQ(str(polish.toUpperCase()), "ZA\xaf\xd3\xa3\xc6 \xa5\xca\x8c\x8f\xd1 \xdf 1");
}

TEST(QelString, FormatGrowsUntilTheTextFits) {
  EXPECT_EQ(str(QelString::format("%d-%s", 7, "x")), "7-x");
  EXPECT_EQ(str(QelString::format("%s|%5.2f|%%", QelString("q").c_str(), 1.5)), "q| 1.50|%");
  // Texts of size - 2 and size - 1 bytes count as truncated.
  const struct {
    // The buffer starts at 8192 bytes and doubles after each truncated try, which logs one line.
    // 8189 bytes fit at once, 8190 need one more try, and 16382 miss the doubled size of 16384 as
    // well and need two.
    int length;
    int loggedTries;
  } cases[] = {{8192 - 3, 0}, {8192 - 2, 1}, {8192 - 1, 1}, {2 * 8192 - 3, 1}, {2 * 8192 - 2, 2}};
  for (const auto& c : cases) {
    std::string want(static_cast<size_t>(c.length), 'x');
    QelString got;
    std::string out = capture([&] { got = QelString::format("%s", want.c_str()); });
    EXPECT_EQ(str(got), want) << c.length;
    EXPECT_EQ(countLines(out), c.loggedTries) << c.length;
  }
  // A truncated try is logged as data: its percent signs stay as they are.
  std::string big = std::string(9000, 'y') + "%d%s";
  std::string out = capture([&] { QelString::format("%%d%%s%s", big.c_str()); });
  ASSERT_EQ(countLines(out), 1);
  // The doubled percent signs are already resolved in the logged text. Using that text as a format
  // again would consume %d and %s and read arguments that were not passed.
  EXPECT_EQ(out.substr(0, 4), "%d%s");
}

TEST(QelString, GetBytesParsesHexGroups) {
  ByteArray a(6);
  int r = 0;
  // Groups of two digits are stored from index 3 on: 0A, 1B and FF fill positions 3 to 5, and the
  // first three bytes stay 0.
  std::string out = capture([&] { r = QelString("0A1bFF").getBytes(&a, 2, 3); });
  EXPECT_EQ(r, 1);
  const unsigned char want[] = {0, 0, 0, 0x0A, 0x1B, 0xFF};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.getByte(i), want[i]) << i;
  // The measured time varies, so only the start and the end of the log line are compared.
  EXPECT_EQ(out.rfind("QelString::getBytes() len= 6 time= ", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 5), " ms \n");

  // Groups wider than a byte keep their low byte; a leading minus is accepted.
  ByteArray w(2);
  // 1FF is 511, whose low byte is FF, and -01 is -1, whose low byte is FF as well.
  QelString("1FF-01").getBytes(&w, 3, 0);
  EXPECT_EQ(w.getByte(0), 0xFF);
  EXPECT_EQ(w.getByte(1), 0xFF);

  ByteArray b(4);
  // The second group would run from 2 to 4 in a text of length 3, so cutting it out throws. The
  // text length is not tested beforehand, which is why the first byte is already stored.
  auto t = attempt([&] { QelString("0A1").getBytes(&b, 2, 0); });
  EXPECT_EQ(t.line, 156);
  EXPECT_EQ(t.message, "String index out of range: 4");
  EXPECT_EQ(b.getByte(0), 0x0A);  // stored before the failure
  // The timing line is written only at the end of a successful call.
  EXPECT_EQ(t.out.find("getBytes"), std::string::npos);

  t = attempt([&] { QelString("0G").getBytes(&b, 2, 0); });
  EXPECT_EQ(t.type, typeid(NumberFormatException).name());
  // A width of 0 cuts out an empty group, which the number parser refuses. A negative width puts
  // the end before the begin, which the cutting itself refuses.
  EXPECT_EQ(attempt([&] { QelString("00").getBytes(&b, 0, 0); }).line, 77);
  EXPECT_EQ(attempt([&] { QelString("00").getBytes(&b, -2, 0); }).line, 159);
  // The end of a group is computed wide: no wrap to a negative index.
  t = attempt([&] { QelString("00").getBytes(&b, INT32_MAX, 0); });
  EXPECT_EQ(t.line, 156);
  EXPECT_EQ(t.message, "String index out of range: 2147483647");
}

TEST(QelString, GetBytesNeverWritesPastTheArray) {
  ByteArray small(2);
  // The third byte would go to index 2 of a two-byte array. The exception comes at that byte,
  // after the first two were stored.
  auto t = attempt([&] { QelString("010203").getBytes(&small, 2, 0); });
  ASSERT_TRUE(t.thrown);
  EXPECT_EQ(t.type, typeid(StringIndexOutOfBoundsException).name());
  EXPECT_EQ(t.message, "String index out of range: 2");
  EXPECT_EQ(small.getByte(0), 1);
  EXPECT_EQ(small.getByte(1), 2);
  // A negative start and a null array end in an exception as well.
  EXPECT_TRUE(attempt([&] { QelString("01").getBytes(&small, 2, -1); }).thrown);
  EXPECT_TRUE(attempt([&] { QelString("01").getBytes(nullptr, 2, 0); }).thrown);
  ByteArray none;
  // An empty text has no groups, so even an array without room is enough and the call reports
  // success.
  EXPECT_EQ(QelString("").getBytes(&none, 2, 0), 1);  // nothing to store
}

}  // namespace
