// A byte position outside a text or a byte array.
#pragma once

#include "Exception/CException.h"

class KOVA_API StringIndexOutOfBoundsException : public CException {
 public:
  // Logs "StringIndexOutOfBoundsException()\t<file>:<line> \t" when built;
  // the message is "String index out of range: <index>".
  StringIndexOutOfBoundsException(const char* file, int line, int index);
  virtual ~StringIndexOutOfBoundsException();
};
