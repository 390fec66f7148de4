// An instance logger on a plain file of its own (no encryption, no record
// separator). print and println only reach standard output (when CONSOLE is
// set); trace, printArray and toLogFile append to the file. A file above
// 19,999,999 bytes is rolled over: the text form moves on to a new file named
// "<old name>_<YYYY-MM-DD hh:mm:ss>" and keeps that name, the byte-count form
// empties the same file. A missing folder drops the record silently.
//
// Each record opens, writes and closes the file; records of threads sharing an
// object or a path are written whole, one at a time.
#pragma once

#include "Util/QelString.h"
#include "platform/export.h"

class ByteArray;

class KOVA_API PrintStream {
 public:
  static int CONSOLE;  // config bit: print/println write on standard output
  static int FILE;     // config bit kept for hosts; file output does not depend on it

  // Opens nothing; config starts as CONSOLE.
  PrintStream(QelString fileName);
  virtual ~PrintStream();

  void setConfig(int config);
  // printf-style, cut to 1023 characters; standard output only.
  void print(QelString format, ...);
  void println(QelString format, ...);
  // The bytes on standard output (always) and, with a line feed, in the file.
  void printArray(ByteArray* array);
  // "<file>: <fun>()\r\n" on standard output (always) and, with a line feed, in the file.
  void trace(const char* file, const char* fun);

  // Text form: `temp` up to 1023 bytes, plus a line feed when `line`, written
  // as is. Rolls over to a dated name.
  void toLogFile(char* temp, bool line);
  // Byte-count form: exactly `len` bytes (zero bytes included), plus a line
  // feed when `line`, in text mode (each line feed written as CR LF). Empties
  // the same file when it is too big. A negative `len` writes nothing.
  void toLogFile(char* temp, int len, bool line);

  // Size from the file's status; 0 when it cannot be read.
  int sizeFile(char* szFileName);

 private:
  QelString fileName;
  int config;
};
