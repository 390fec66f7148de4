// The Date text constructor over arbitrary text, then every print style and
// the calendar helpers on the result.
#include <string>

#include "Exception/NumberFormatException.h"
#include "Util/Date.h"
#include "fuzz/support.h"

namespace kovafuzz {

int dateText(const uint8_t* data, size_t size) {
  setUp();
  std::string text;
  for (size_t i = 0; i < size && data[i]; ++i) text += static_cast<char>(data[i]);
  try {
    Date d{QelString(text.c_str())};
    for (int style = -1; style <= 11; ++style) d.toString(style);
    d.toString(QelString(text.c_str()));
    d.getDayWeek();
    d.makeTime();
    Date other(1, 2, 3);
    d.deltaData(&other);
    d.deltaTime(&other);
  } catch (const NumberFormatException&) {
  }
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::dateText)
