/*
 * Writes the throw position to the log while the exception is being built, then fills the base
 * class through its setters, so the record exists whether or not anyone catches it.
 */
#include "Exception/NumberFormatException.h"

#include <cstdio>

#include "IO/logseam.h"

NumberFormatException::NumberFormatException(const char* file, int line, QelString message)
    : CException() {
  char text[1024];
  std::snprintf(text, sizeof text, "%s()\t%s:%d \t", "NumberFormatException", file ? file : "", line);
  kova::logLine(text);
  setFile(QelString(file));
  setLine(line);
  setMessage(message);
}

NumberFormatException::~NumberFormatException() {}
