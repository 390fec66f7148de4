// File helpers of the foundation library: the encrypted language file
// data.dat (decoded once into memory, then searched for numbered texts),
// byte-order marks, the cp1250 -> cp852 letter conversion and file status.
#pragma once

#include <string>

#include "Util/ByteArray.h"
#include "Util/QelString.h"
#include "platform/export.h"

class KOVA_API CFile {
 public:
  CFile();
  ~CFile();

  // The decoded language text without its byte-order mark: null until the
  // first successful decodeFile(), replaced by every later one. Lookups and
  // reloads may run in any threads: a lookup reads the old text or the new
  // one whole, and the old one is released when its last reader is done
  // (the lock behind this is a leaf, see platform/call_lock.h). A host that
  // reads this pointer itself while another thread reloads races by nature.
  static ByteArray* file;

  // Decodes ./data.dat under the language-file key into `file`. Throws
  // CException when the decoded bytes do not begin with the UTF-8 mark (also
  // for a missing or short file); `file` then stays as it was.
  static void decodeFile();
  // The whole file decrypted under `keyString`, unchecked; the caller owns the
  // result. A missing file gives an empty array.
  ByteArray* decodeFile(QelString fileName, QelString keyString);

  // The text of entry `index` (the language line for -1), or
  // "Error getText: %03d" when no entry line begins with the number. Entries
  // are matched by prefix, first in file order. Without a decoded file every
  // lookup reads an empty text.
  static QelString getText(int index);
  // getText(index) converted from UTF-8 to the ANSI code page.
  static QelString getTextWindows(int index);
  static QelString getLine(int index);
  static std::string GetLine(int index);

  // 1 UTF-8, 2 UTF-16 LE, 3 UTF-16 BE, 0 none, by the leading bytes of the
  // zero-terminated `zLine` (no byte after a mismatch is read).
  static int getCharset(const char* zLine);
  // The same for the first bytes of a file; a missing file or one of fewer
  // than 2 bytes gives 0.
  static int getCharsetFile(QelString fileName);
  // Turns the Polish letters of cp1250 in `text` into cp852, in place, and
  // returns a copy of the result.
  static QelString Convert(char* text);

  // The size from the file's status; 0 when it cannot be read.
  static int sizeFile(const char* szFileName);
  static bool isExist(const char* fileName);
  // Removes the file; a failure is not reported.
  static void deleteFile(const char* fileName);

 private:
  // The text between the first and second ';' of an entry line.
  static QelString parseLanguage(QelString line);
};
