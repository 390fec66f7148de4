// A text that is not a number of the requested form.
#pragma once

#include "Exception/CException.h"

class KOVA_API NumberFormatException : public CException {
 public:
  // Logs "NumberFormatException()\t<file>:<line> \t" when built.
  NumberFormatException(const char* file, int line, QelString message);
  virtual ~NumberFormatException();
};
