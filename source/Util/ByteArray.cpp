/*
 * Keeps a heap buffer and its length in step, and turns the bytes into integers, text or a hex
 * dump. Sizing goes through setLength alone: constructors and assignment resize first and copy
 * afterwards, so an empty array is always a null pointer with length 0. The methods that copy,
 * compare or convert rely on that pairing and test the length before they touch the buffer.
 */
#include "Util/ByteArray.h"

#include <cstring>
#include <new>
#include <string>

#include "Exception/StringIndexOutOfBoundsException.h"
#include "IO/logseam.h"

namespace {

const char kFile[] = "../source/Util/ByteArray";
// One value per rejected case, passed to the exception with kFile. Being constants, they stay the
// same when code moves.
constexpr int kLineEmptyRange = 165;
constexpr int kLineBeginNegative = 202;
constexpr int kLineEndPastArray = 205;
constexpr int kLineBeginPastEnd = 208;

}  // namespace

ByteArray::ByteArray() : byteArray(nullptr), length(0) {}

// The pointer must be null before setLength runs, because setLength deletes whatever it holds.
ByteArray::ByteArray(int length) : byteArray(nullptr), length(0) { setLength(length); }

ByteArray::ByteArray(const char* text) : byteArray(nullptr), length(0) {
  if (!text) return;
  size_t n = std::strlen(text);
  // A longer text would not fit the signed length and could turn negative in the cast below.
  if (n > INT32_MAX) throw std::bad_alloc();
  setLength(static_cast<int>(n));
  if (n) std::memcpy(byteArray, text, n);
}

ByteArray::ByteArray(const ByteArray& array) : byteArray(nullptr), length(0) {
  setLength(array.length);
  if (length) std::memcpy(byteArray, array.byteArray, static_cast<size_t>(length));
}

ByteArray::~ByteArray() { delete[] byteArray; }

int ByteArray::getLength() const { return length; }

void ByteArray::setLength(int n) {
  delete[] byteArray;
  // Reset before allocating: if new throws, the object is a valid empty array and the destructor
  // does not delete the old buffer twice.
  byteArray = nullptr;
  length = 0;
  if (n >= 1) {
    byteArray = new unsigned char[static_cast<size_t>(n)]();
    length = n;
  }
}

unsigned char ByteArray::getByte(int index) const { return byteArray[index]; }

void ByteArray::setByte(unsigned char x, int index) { byteArray[index] = x; }

char ByteArray::operator[](int index) const { return static_cast<char>(byteArray[index]); }

// For an empty array index 0 gives null, so test the length before passing the address on. The
// bytes can be written through it although the method is const.
char* ByteArray::getArray(int index) const { return reinterpret_cast<char*>(byteArray) + index; }

void ByteArray::setArray(ByteArray* array) {
  if (array == this) return;
  if (!array) {
    setLength(0);
    return;
  }
  *this = *array;
}

void ByteArray::setBytes(const char* c, int startSource, int startArray, int len) {
  // A negative length would become a huge size_t in the cast below.
  if (len <= 0) return;
  // memmove lets c point into this same buffer. The target range must already exist, as nothing is
  // resized here.
  std::memmove(byteArray + startArray, c + startSource, static_cast<size_t>(len));
}

ByteArray& ByteArray::operator=(const ByteArray& array) {
  // Without this test setLength would free the bytes that are about to be copied.
  if (&array == this) return *this;
  setLength(array.length);
  if (length) std::memcpy(byteArray, array.byteArray, static_cast<size_t>(length));
  return *this;
}

bool ByteArray::equals(ByteArray* array) const {
  if (!array) return false;
  if (array->length != length) return false;
  return length == 0 || std::memcmp(byteArray, array->byteArray, static_cast<size_t>(length)) == 0;
}

bool ByteArray::equals(ByteArray array) const { return equals(&array); }

void ByteArray::printf() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Five characters per byte ("0x", two digits, a blank) plus the line feeds. The byte 0xA5 splits
  // into 10 and 5 and prints as "0xA5 ".
  text.reserve(static_cast<size_t>(length) * 5 + 2);
  text.push_back('\n');
  for (int i = 0; i < length; ++i) {
    const unsigned char b = byteArray[i];
    text += "0x";
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
    text.push_back(' ');
  }
  // The last blank becomes the closing line feed (or the only one).
  if (length) text.back() = '\n';
  kova::logText(text.c_str());
}

// Reads little-endian from the start; an empty array makes both indexes 0 and so throws.
int ByteArray::getInteger() const { return getInteger(0, length); }

int ByteArray::getInteger(int beginIndex, int endIndex) const {
  if (beginIndex == endIndex) throw StringIndexOutOfBoundsException(kFile, kLineEmptyRange, beginIndex);
  // Wide arithmetic: a fourth byte of 0x80 or above must not overflow, and
  // bytes past the fourth fall outside the 32 bits.
  uint32_t result = 0;
  // With the bytes 12 34 (hex), getInteger(0, 2) gives 0x3412 and getInteger(2, 0) gives 0x1234.
  // Fewer than four bytes are not sign-extended: FF FF reads as 65535, while four FF bytes read as
  // -1.
  if (beginIndex < endIndex) {
    for (int k = 0; k < 4 && beginIndex + k < endIndex; ++k)
      result |= static_cast<uint32_t>(byteArray[beginIndex + k]) << (8 * k);
  } else {
    for (int k = 0; k < 4 && beginIndex - 1 - k >= endIndex; ++k)
      result |= static_cast<uint32_t>(byteArray[beginIndex - 1 - k]) << (8 * k);
  }
  return static_cast<int>(result);
}

void ByteArray::setInteger(int integer, int beginIndex, int endIndex) {
  const int low = beginIndex < endIndex ? beginIndex : endIndex;
  const int high = beginIndex < endIndex ? endIndex : beginIndex;
  const int64_t wide = integer;
  // Wide positions: high - 1 must not overflow when both indexes are INT_MIN.
  for (int64_t pos = static_cast<int64_t>(high) - 1, k = 0; pos >= low; --pos, ++k) {
    // Shifting a 64-bit value by 64 or more is undefined, so the shift stops at 63, where only the
    // sign is left.
    const int shift = 8 * k < 63 ? 8 * k : 63;
    byteArray[pos] = static_cast<unsigned char>((wide >> shift) & 0xFF);
  }
}

QelString ByteArray::getString() const { return getString(0, length); }

QelString ByteArray::getString(int beginIndex, int endIndex) const {
  if (beginIndex < 0) throw StringIndexOutOfBoundsException(kFile, kLineBeginNegative, beginIndex);
  if (endIndex > length) throw StringIndexOutOfBoundsException(kFile, kLineEndPastArray, endIndex);
  if (beginIndex > endIndex)
    // 32-bit wrap-around, as the station's compiler gives it, rather than an overflow.
    throw StringIndexOutOfBoundsException(
        kFile, kLineBeginPastEnd,
        static_cast<int32_t>(static_cast<uint32_t>(endIndex) - static_cast<uint32_t>(beginIndex)));
  if (beginIndex == endIndex) return QelString("");
  const char* begin = reinterpret_cast<const char*>(byteArray) + beginIndex;
  // The buffer has no terminator, so the search for a zero byte is bounded by the range. The
  // std::string below then supplies the terminator that c_str() needs.
  const size_t n = strnlen(begin, static_cast<size_t>(endIndex - beginIndex));
  std::string text(begin, n);
  return QelString(text.c_str());
}
