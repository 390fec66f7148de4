// A file that cannot be opened. Carries no file name or line of its own.
#pragma once

#include "Exception/CException.h"

class KOVA_API FileNotFoundException : public CException {
 public:
  FileNotFoundException();  // logs nothing
  // Logs the fixed line "FileNotFoundException(QelString message)".
  FileNotFoundException(QelString message);
  virtual ~FileNotFoundException();
};
