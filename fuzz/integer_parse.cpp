// Integer::parseInt over arbitrary text. The first byte picks the radix:
// below 0x80 radix 10, below 0xF0 radix 16, else 0 ... 15 (radixes without
// digits of their own). A decimal value that parses must print back to a text
// that parses to the same value, and must be what the digits say.
#include <cstdlib>
#include <string>

#include "Exception/NumberFormatException.h"
#include "Util/Integer.h"
#include "fuzz/support.h"

namespace kovafuzz {

int integerParse(const uint8_t* data, size_t size) {
  setUp();
  if (size == 0) return 0;
  const int radix = data[0] < 0x80 ? 10 : data[0] < 0xF0 ? 16 : data[0] - 0xF0;
  std::string text;
  for (size_t i = 1; i < size && data[i]; ++i) text += static_cast<char>(data[i]);
  int value;
  try {
    value = Integer::parseInt(QelString(text.c_str()), radix);
  } catch (const NumberFormatException&) {
    return 0;
  }
  if (radix == 10) {
    // Only an optional minus and decimal digits are accepted.
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size()) std::abort();
    for (; i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') std::abort();
    if (std::strtoll(text.c_str(), nullptr, 10) != value) std::abort();
    QelString printed = Integer::toString(value);
    if (Integer::parseInt(printed, 10) != value) std::abort();
  }
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::integerParse)
