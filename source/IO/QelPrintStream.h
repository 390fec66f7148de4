// The library-wide logger: every message goes to standard output and, as one
// encrypted record, to files2/log.dat below the current folder.
//
// Record: the text (at most 1023 bytes, never a zero byte) encrypted with
// MyRijndael under the log key over its whole length, then 18 zero bytes and
// CR LF. Nothing else is stored; a reader splits at each CR LF that follows
// 18 zero bytes. Before a record is appended, a file above 1,999,999 bytes is
// emptied. A missing folder files2 drops the record silently.
//
// Safe to call from several threads: records, and the lines on standard
// output, are written whole under one private lock.
#pragma once

#include "Util/QelString.h"
#include "platform/export.h"

class MyRijndael;

class KOVA_API QelPrintStream {
 public:
  // Prints and logs `s` as println("%s", s) does.
  QelPrintStream(QelString s);
  virtual ~QelPrintStream();

  // printf-style, cut to 1023 characters. print adds no line feed; println
  // adds "\n" on standard output and a line feed to the record.
  static void print(QelString format, ...);
  static void println(QelString format, ...);
  // A finished text, not a format: every '%' becomes '`'; the record gets a
  // line feed; sprintln also ends the line on standard output.
  static void sprint(QelString format);
  static void sprintln(QelString format);
  // "<file>: <fun>()\r\n", logged with a line feed after it.
  static void trace(const char* file, const char* fun);

  // Appends one record holding `temp` (plus a line feed when `line`).
  static void toLogFile(char* temp, bool line);
  // Size from the file's status; 0 when it cannot be read.
  static int sizeFile(char* szFileName);

 private:
  // Made from keyString with a 32-byte key when the library is loaded.
  static MyRijndael* enigma;
};

// The log key text (the LOG_KEY setting). Records are written under the
// setting in force at each record; this holds its latest value.
KOVA_API extern QelString keyString;
