// Integer::parseInt over arbitrary text. The first byte picks the radix:
// below 0x80 radix 10, below 0xF0 radix 16, else 0 ... 13, 32 or 33. The
// result must be what the text means: an optional minus, then only digits of
// the radix (radix 10 and 16 only; 16 also takes the bytes 0x01-0x0F as
// their own values), in the 32-bit range; anything else throws.
#include <cstdlib>
#include <string>

#include "Exception/NumberFormatException.h"
#include "Util/Integer.h"
#include "fuzz/support.h"

namespace kovafuzz {
namespace {

int digitOf(unsigned char c, int radix) {
  if (c >= '0' && c <= '9') return c - '0';
  if (radix != 16) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c <= 0x0F) return c;
  return -1;
}

// False when the text is no number of the radix in range.
bool meaning(const std::string& text, int radix, long long* value) {
  if (radix != 10 && radix != 16) return false;
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  const bool negative = i == 1;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    const int d = digitOf(static_cast<unsigned char>(text[i]), radix);
    if (d < 0) return false;
    v = v * radix + d;
    if (v > 2147483648LL) return false;
  }
  if (!negative && v > 2147483647LL) return false;
  *value = negative ? -v : v;
  return true;
}

}  // namespace

int integerParse(const uint8_t* data, size_t size) {
  setUp();
  if (size == 0) return 0;
  const uint8_t r = data[0];
  const int radix = r < 0x80 ? 10 : r < 0xF0 ? 16 : r == 0xFF ? 33 : r == 0xFE ? 32 : r - 0xF0;
  std::string text;
  for (size_t i = 1; i < size && data[i]; ++i) text += static_cast<char>(data[i]);
  long long expected = 0;
  const bool valid = meaning(text, radix, &expected);
  int value;
  try {
    value = Integer::parseInt(QelString(text.c_str()), radix);
  } catch (const NumberFormatException&) {
    if (valid) std::abort();  // a number refused
    return 0;
  }
  if (!valid || value != expected) std::abort();  // not a number, or the wrong one
  if (Integer::parseInt(Integer::toString(value), 10) != value) std::abort();
  if (radix == 16 && value >= 0 && Integer::parseInt(Integer::toHexString(value), 16) != value)
    std::abort();
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::integerParse)
