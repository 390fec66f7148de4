// Root of the library's exception family: a message, the source file of the
// throwing code (a relative path without extension, "../source/Util/QelString")
// and the line of the throw. Thrown by value; catch by reference to CException.
// The library catches none of them.
#pragma once

#include <cstdint>

#include "Util/QelString.h"
#include "platform/export.h"

class KOVA_API CException {
 public:
  // message and file without buffer (they read as empty texts), line 0.
  CException();
  CException(const char* file, int line);
  CException(const char* file, int line, QelString message);
  virtual ~CException();

  QelString getMessage();
  void setMessage(QelString message);
  QelString getFile();
  void setFile(QelString file);
  int getLine();
  void setLine(int line);

 protected:
  QelString message;
  QelString file;
  int32_t line;
};
