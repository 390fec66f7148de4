/*
 * Checks what the foundation exceptions carry and what making one writes to the output. attempt()
 * runs a callable and hands back the thrown type, message, file and line with the text logged
 * meanwhile, while capture() hands back only the text. Exceptions raised inside library calls come
 * first, then a table of directly built ones, then copies and setters.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "Exception/CException.h"
#include "Exception/FileNotFoundException.h"
#include "Exception/NumberFormatException.h"
#include "Exception/StringIndexOutOfBoundsException.h"
#include "Util/Integer.h"
#include "foundation_check.h"

using foundation::attempt;
using foundation::capture;
using foundation::str;

namespace {

TEST(Exceptions, ThrownByTheFoundationClasses) {
  // "abc" has three characters, so an end index of 4 is one past the largest valid end, 3. The
  // message names that rejected index.
  auto t = attempt([] { QelString("abc").substring(0, 4); });
  EXPECT_EQ(t.type, typeid(StringIndexOutOfBoundsException).name());
  EXPECT_EQ(t.message, "String index out of range: 4");
  EXPECT_EQ(t.file, "../source/Util/QelString");
  EXPECT_EQ(t.line, 156);
  // The record holds the class name, file and line but not the message. Its closing space, tab and
  // newline are part of the compared text.
  EXPECT_EQ(t.out, "StringIndexOutOfBoundsException()\t../source/Util/QelString:156 \t\n");

  t = attempt([] { Integer::parseInt(QelString(""), 10); });
  EXPECT_EQ(t.type, typeid(NumberFormatException).name());
  EXPECT_EQ(t.message, "For input string");
  EXPECT_EQ(t.file, "../source/Util/Integer");
  EXPECT_EQ(t.line, 77);
  EXPECT_EQ(t.out, "NumberFormatException()\t../source/Util/Integer:77 \t\n");
}

TEST(Exceptions, BuiltDirectly) {
  const struct {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers and fit in the
    // table.
    void (*raise)();
    const char* type;
    const char* message;
    const char* file;
    int line;
    const char* log;
  } cases[] = {
      {"index", [] { throw StringIndexOutOfBoundsException("f/g", 7, -1); },
       typeid(StringIndexOutOfBoundsException).name(), "String index out of range: -1", "f/g", 7,
       "StringIndexOutOfBoundsException()\tf/g:7 \t\n"},
      {"number", [] { throw NumberFormatException("n", 85, QelString("m")); },
       typeid(NumberFormatException).name(), "m", "n", 85, "NumberFormatException()\tn:85 \t\n"},
      {"file", [] { throw FileNotFoundException(QelString("x.dat")); }, typeid(FileNotFoundException).name(),
       "x.dat", "", 0, "FileNotFoundException(QelString message)\n"},
      {"file, no message", [] { throw FileNotFoundException(); }, typeid(FileNotFoundException).name(), "", "",
       0, ""},
      {"base", [] { throw CException("../source/IO/cfile", 41, QelString("Incorrect")); },
       typeid(CException).name(), "Incorrect", "../source/IO/cfile", 41, ""},
      {"base, no message", [] { throw CException("u", 3); }, typeid(CException).name(), "", "u", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = attempt(c.raise);  // caught by reference to CException
    // A row that throws nothing ends the whole test here, since the fields below would describe no
    // exception.
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.message, c.message);
    EXPECT_EQ(t.file, c.file);
    // A zero in the table means the line is not compared, as in both FileNotFoundException rows,
    // whose constructors take no line.
    if (c.line) {
      EXPECT_EQ(t.line, c.line);
    }
    EXPECT_EQ(t.out, c.log);
  }
}

TEST(Exceptions, DefaultMadeCopiesAndSetters) {
  CException e;
  EXPECT_EQ(str(e.getMessage()), "");
  EXPECT_EQ(str(e.getFile()), "");

  std::string out;
  out = capture([] {
    NumberFormatException a("../source/Util/Integer", 20, QelString("null"));
    NumberFormatException b(a);  // copying logs nothing more
    EXPECT_EQ(str(b.getMessage()), "null");
    EXPECT_EQ(str(b.getFile()), "../source/Util/Integer");
    EXPECT_EQ(b.getLine(), 20);
    EXPECT_NE(b.getMessage().c_str(), nullptr);
    // The setters run on the copy while the original is still alive. The checks on a then show
    // that the two share neither text nor line number.
    b.setMessage(QelString("changed"));
    b.setFile(QelString("other"));
    b.setLine(5);
    EXPECT_EQ(str(a.getMessage()), "null");
    EXPECT_EQ(str(a.getFile()), "../source/Util/Integer");
    EXPECT_EQ(a.getLine(), 20);
    EXPECT_EQ(str(b.getMessage()), "changed");
    EXPECT_EQ(b.getLine(), 5);
  });
  // One record for two objects: it comes from building a, and neither the copy nor the setters add
  // another.
  EXPECT_EQ(out, "NumberFormatException()\t../source/Util/Integer:20 \t\n");
}

}  // namespace
