// CFile's language file over arbitrary files. The first byte picks the form:
// even, the rest is data.dat as stored (encrypted); odd, the rest is the
// plain text, encrypted here with the language key, so the text parser gets
// explored too. Then the entries are looked up as the station does.
#include <string>

#include "Encrypt/myrijndael.h"
#include "Exception/CException.h"
#include "Exception/StringIndexOutOfBoundsException.h"
#include "IO/cfile.h"
#include "fuzz/support.h"
#include "platform/settings.h"

namespace kovafuzz {

int languageFile(const uint8_t* data, size_t size) {
  setUp();
  clearScratch();
  std::string bytes;
  if (size > 1) bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string key = kova::settings::get(kova::settings::Id::LangKey);
  if (size > 0 && (data[0] & 1) && !bytes.empty()) {
    MyRijndael cipher(QelString(key.c_str()), Rijndael::Key32Bytes);
    cipher.encode(&bytes[0], 0, static_cast<int>(bytes.size()));
  }
  writeFile("data.dat", bytes);
  try {
    CFile::decodeFile();
  } catch (const CException&) {
  }
  static const int kIndexes[] = {-1, 0, 1, 2, 7, 10, 99, 100, 101, 999, 1000, -2};
  for (int i : kIndexes) {
    // An entry line whose only ';' ends it makes the text's substring fail:
    // that exception is the lookup's documented answer and goes to the host.
    try {
      CFile::getText(i);
      CFile::getTextWindows(i);
      CFile::GetLine(i);
    } catch (const StringIndexOutOfBoundsException&) {
    }
  }
  CFile reader;
  delete reader.decodeFile(QelString("data.dat"), QelString(key.c_str()));
  CFile::getCharsetFile(QelString("data.dat"));
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::languageFile)
