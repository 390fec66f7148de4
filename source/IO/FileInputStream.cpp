/*
 * Loads a whole file into an array the stream owns, hands it to the base class as the read source,
 * and can decrypt it in place.
 */
#include "IO/FileInputStream.h"

#include <cstdio>

#include "Encrypt/myrijndael.h"
#include "Exception/FileNotFoundException.h"
#include "IO/cfile.h"
#include "Util/TextOf.h"

FileInputStream::FileInputStream() : owned(nullptr) {}

FileInputStream::FileInputStream(QelString fileName, int /*mode*/) : owned(nullptr) {
  std::FILE* f = std::fopen(kova::textOf(fileName), "rb");
  if (!f) throw FileNotFoundException(QelString(fileName));
  int size = CFile::sizeFile(fileName.c_str());
  ByteArray* array = new ByteArray(size + 1);
  size_t got = size > 0 ? std::fread(array->getArray(0), 1, static_cast<size_t>(size), f) : 0;
  (void)got;  // a file that shrank since its size was read leaves zeros behind
  std::fclose(f);
  owned = array;
  // Named through the base because this class deletes its own setArray.
  DataInputStream::setArray(array);
}

FileInputStream::~FileInputStream() { delete owned; }

void FileInputStream::decode(QelString keyString) {
  // A length of 1 is an empty file: only the added zero byte, nothing to decrypt.
  if (!owned || owned->getLength() <= 1) return;
  MyRijndael cipher(keyString, Rijndael::Key32Bytes);
  cipher.decode(owned->getArray(0), 0, owned->getLength() - 1);
}
