/*
 * Logs the throw position while the exception is being built, then turns the offending index into
 * the message stored in the base class.
 */
#include "Exception/StringIndexOutOfBoundsException.h"

#include <cstdio>

#include "IO/logseam.h"

StringIndexOutOfBoundsException::StringIndexOutOfBoundsException(const char* file, int line, int index)
    : CException() {
  char text[1024];
  std::snprintf(text, sizeof text, "%s()\t%s:%d \t", "StringIndexOutOfBoundsException", file ? file : "",
                line);
  kova::logLine(text);
  setFile(QelString(file));
  setLine(line);
  // The buffer is free again once logLine has returned.
  std::snprintf(text, sizeof text, "String index out of range: %d", index);
  setMessage(QelString(text));
}

StringIndexOutOfBoundsException::~StringIndexOutOfBoundsException() {}
