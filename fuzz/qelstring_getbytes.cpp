// QelString::getBytes over arbitrary hex text. Bytes 0-2 give the group
// width (signed), the offset (signed) and the array length; the rest, up to
// a zero byte, is the text.
#include <string>

#include "Exception/NumberFormatException.h"
#include "Exception/StringIndexOutOfBoundsException.h"
#include "Util/ByteArray.h"
#include "Util/QelString.h"
#include "fuzz/support.h"

namespace kovafuzz {

int qelStringGetBytes(const uint8_t* data, size_t size) {
  setUp();
  if (size < 3) return 0;
  const int width = static_cast<int8_t>(data[0]);
  const int offset = static_cast<int8_t>(data[1]);
  ByteArray out(data[2]);
  std::string text;
  for (size_t i = 3; i < size && data[i]; ++i) text += static_cast<char>(data[i]);
  try {
    QelString(text.c_str()).getBytes(&out, width, offset);
  } catch (const NumberFormatException&) {
  } catch (const StringIndexOutOfBoundsException&) {
  }
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::qelStringGetBytes)
