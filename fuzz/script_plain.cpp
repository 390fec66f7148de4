// The script reader over arbitrary plain script bytes, run as the installer
// runs an import: keyed, "-read" with the path in double quotes, on a scratch
// copy of a small station database.
#include "fuzz/shell_support.h"
#include "fuzz/support.h"

namespace kovafuzz {

int scriptPlain(const uint8_t* data, size_t size) {
  setUp();
  freshDatabase();
  writeFile("s", data, size);
  runOnTemplate({"nic", "-key", kKey, "-read", "\"s\"", "s.db"});
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::scriptPlain)
