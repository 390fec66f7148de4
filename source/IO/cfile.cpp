#include "IO/cfile.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <sys/stat.h>

#include "Encrypt/myrijndael.h"
#include "Exception/CException.h"
#include "IO/DataInputStream.h"
#include "IO/logseam.h"
#include "Util/TextOf.h"
#include "platform/codepage.h"
#include "platform/settings.h"

ByteArray* CFile::file = nullptr;

namespace {

// Up to `n` bytes of `path` into a new array of length `n` (zeros where the
// file holds fewer).
ByteArray* readBytes(const char* path, int n) {
  ByteArray* data = new ByteArray(n);
  // An empty array has no buffer, so nothing is opened or read for size 0.
  if (n > 0) {
    if (std::FILE* f = std::fopen(path, "rb")) {
      size_t got = std::fread(data->getArray(0), 1, static_cast<size_t>(n), f);
      (void)got;
      std::fclose(f);
    }
  }
  return data;
}

void decrypt(ByteArray* data, const QelString& key) {
  if (data->getLength() <= 0) return;
  MyRijndael cipher(key, Rijndael::Key32Bytes);
  // Decodes in place: the plain bytes replace the encrypted ones and the length stays the same.
  cipher.decode(data->getArray(0), 0, data->getLength());
}

// The array CFile::file shows, shared with every lookup reading it, so that a
// reload in another thread releases the old text only when the last reader
// is done. Guarded by `mutex`, a leaf lock.
struct Text {
  std::mutex mutex;
  std::shared_ptr<ByteArray> current;
};

// Never destroyed: a host thread may still look texts up at exit.
Text& languageText() {
  static Text* t = new Text;
  return *t;
}

// The text to read now: the decoded one, or a copy of an array that a host
// put in CFile::file itself (it may be released by the next reload).
std::shared_ptr<ByteArray> textToRead() {
  Text& t = languageText();
  std::lock_guard<std::mutex> hold(t.mutex);
  if (CFile::file == t.current.get()) return t.current;
  if (!CFile::file) return nullptr;
  return std::make_shared<ByteArray>(*CFile::file);
}

QelString languageKey() {
  std::string k = kova::settings::get(kova::settings::Id::LangKey);
  return QelString(k.c_str());
}

}  // namespace

CFile::CFile() {}

CFile::~CFile() {}

void CFile::decodeFile() {
  QelString path = QelString::format("%s/data.dat", ".");
  kova::logLine(QelString::format("DecodeFile %s", path.c_str()).c_str());
  int n = sizeFile(path.c_str());
  std::printf("size %d\n", n);
  ByteArray* data = readBytes(path.c_str(), n);
  decrypt(data, languageKey());

  // The mark test sees at most the bytes the file has.
  char head[4] = {0, 0, 0, 0};
  if (n > 0) std::memcpy(head, data->getArray(0), static_cast<size_t>(n < 3 ? n : 3));
  if (n <= 0 || getCharset(head) != 1) {
    delete data;
    throw CException("../source/IO/cfile", 41, QelString::format("Incorrect charset file data %s", path.c_str()));
  }

  const char* text = data->getArray(3);
  int textLen = n - 3;
  if (const void* zero = std::memchr(text, 0, static_cast<size_t>(textLen)))
    textLen = static_cast<int>(static_cast<const char*>(zero) - text);
  auto decoded = std::make_shared<ByteArray>(textLen);
  if (textLen > 0) std::memcpy(decoded->getArray(0), text, static_cast<size_t>(textLen));
  delete data;

  ByteArray* hostsOwn = nullptr;
  std::shared_ptr<ByteArray> earlier;
  {
    Text& t = languageText();
    std::lock_guard<std::mutex> hold(t.mutex);
    if (file != t.current.get()) hostsOwn = file;
    earlier = std::move(t.current);
    t.current = decoded;
    file = decoded.get();
  }
  // Readers copied a host's array under the lock; ours goes with its last reader.
  delete hostsOwn;
  earlier.reset();

  if (textLen > 0) std::fwrite(decoded->getArray(0), 1, static_cast<size_t>(textLen), stdout);
  std::fflush(stdout);
}

// Neither tests nor strips anything: a leading mark and trailing zeros stay in the result, whose
// length is the size of the file.
ByteArray* CFile::decodeFile(QelString fileName, QelString keyString) {
  const char* path = kova::textOf(fileName);
  ByteArray* data = readBytes(path, sizeFile(path));
  decrypt(data, keyString);
  return data;
}

QelString CFile::getText(int index) {
  ByteArray empty;
  const std::shared_ptr<ByteArray> held = textToRead();  // whole, whatever a reload does
  DataInputStream in(held ? held.get() : &empty);
  QelString number = QelString::format("%03d", index);
  QelString result = QelString::format("Error getText: %03d", index);

  QelString line = in.readLine();  // the language line
  if (index == -1) return line;
  do {
    line = in.readLine();
    if (line.startWith(number)) return parseLanguage(line);
  } while (in.isAvailable());
  return result;
}

QelString CFile::getTextWindows(int index) {
  return getText(index).changeCharset(kova::codepage::kUtf8, kova::codepage::kAnsi);
}

QelString CFile::getLine(int index) { return getText(index); }

std::string CFile::GetLine(int index) {
  QelString text = getText(index);
  return std::string(kova::textOf(text), static_cast<size_t>(text.length()));
}

QelString CFile::parseLanguage(QelString line) {
  // For "012;Start;x" the first ';' is at 3, so start is 4; the second is at 9, and substring(4,
  // 9) gives "Start".
  int start = line.indexOf(QelString(";")) + 1;  // 0 when there is none
  int stop = line.indexOf(QelString(";"), start);
  // Without a second ';' the text stops before the last character of the line: a line of length 10
  // gives stop 9.
  if (stop < 0) stop = line.length() - 1;
  return line.substring(start, stop);
}

int CFile::getCharset(const char* zLine) {
  if (!zLine) return 0;
  // Unsigned bytes are needed here: as signed char, 0xEF would be negative and never equal the
  // constant.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(zLine);
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    std::printf("file encode UTF-8\n");
    return 1;
  }
  if (b[0] == 0xFE && b[1] == 0xFF) {
    std::printf("file encode UTF-16 Big Endian\n");
    return 3;
  }
  if (b[0] == 0xFF && b[1] == 0xFE) {
    std::printf("file encode UTF-16 Little Endian\n");
    return 2;
  }
  return 0;
}

int CFile::getCharsetFile(QelString fileName) {
  std::FILE* f = std::fopen(kova::textOf(fileName), "rb");
  if (!f) return 0;
  char head[4] = {0, 0, 0, 0};
  size_t got = std::fread(head, 1, 3, f);
  std::fclose(f);
  if (got < 2) return 0;
  return getCharset(head);  // a missing third byte is a zero here and matches nothing
}

QelString CFile::Convert(char* text) {
  if (!text) return QelString("");
  static const unsigned char kFrom[] = {0xA5, 0xB9, 0xC6, 0xE6, 0xCA, 0xEA, 0xA3, 0xB3, 0xD1,
                                        0xF1, 0xD3, 0xF3, 0x8C, 0x9C, 0x8F, 0x9F, 0xAF, 0xBF};
  static const unsigned char kTo[] = {0xA4, 0xA5, 0x8F, 0x86, 0xA8, 0xA9, 0x9D, 0x88, 0xE3,
                                      0xE4, 0xE0, 0xA2, 0x97, 0x98, 0x8D, 0xAB, 0xBD, 0xBE};
  unsigned char map[256];
  for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i);
  // The full map is built first so that each byte is converted exactly once. 0xB9 becomes 0xA5,
  // and 0xA5 is itself a source that becomes 0xA4; replacing pair by pair over the text could
  // chain the two. For the same reason a second call on the same text changes it again. kFrom and
  // kTo pair up by position.
  for (size_t i = 0; i < sizeof kFrom; ++i) map[kFrom[i]] = kTo[i];
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) *p = map[*p];
  return QelString(text);
}

int CFile::sizeFile(const char* szFileName) {
  struct stat st;
  if (!szFileName || stat(szFileName, &st) != 0) return 0;
  if (st.st_size > INT_MAX - 1) return INT_MAX - 1;  // room for a terminator
  return static_cast<int>(st.st_size);
}

// Tests by opening for reading, so a file that is present but cannot be opened also gives false.
bool CFile::isExist(const char* fileName) {
  if (!fileName) return false;
  std::FILE* f = std::fopen(fileName, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

void CFile::deleteFile(const char* fileName) {
  if (fileName) std::remove(fileName);
}
