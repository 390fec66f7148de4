/*
 * Holds an exception's message, file and line; the constructor with a message fills them through
 * the setters, the other two through their initialiser lists, where the message is left as its
 * default.
 */
#include "Exception/CException.h"

CException::CException() : line(0) {}

CException::CException(const char* file, int line) : file(file), line(line) {}

CException::CException(const char* file, int line, QelString message) : line(0) {
  setFile(QelString(file));
  setLine(line);
  setMessage(message);
}

CException::~CException() {}

QelString CException::getMessage() { return message; }

void CException::setMessage(QelString message) { this->message = message; }

QelString CException::getFile() { return file; }

void CException::setFile(QelString file) { this->file = file; }

int CException::getLine() { return line; }

void CException::setLine(int line) { this->line = line; }
