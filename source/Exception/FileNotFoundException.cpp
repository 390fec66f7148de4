/*
 * Builds the exception for an unopenable file; the constructor with a message logs before storing
 * it, the default one does neither.
 */
#include "Exception/FileNotFoundException.h"

#include "IO/logseam.h"

FileNotFoundException::FileNotFoundException() : CException() {}

FileNotFoundException::FileNotFoundException(QelString message) : CException() {
  kova::logLine("FileNotFoundException(QelString message)");
  setMessage(message);
}

FileNotFoundException::~FileNotFoundException() {}
