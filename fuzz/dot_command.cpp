// The dot-command parser and the commands behind it: the input (up to its
// first zero byte) is one command line after the dot, given to the shell as
// its first command on a scratch station database. A run that fails must
// leave the database as it was.
#include <string>

#include "fuzz/shell_support.h"
#include "fuzz/support.h"

namespace kovafuzz {

int dotCommand(const uint8_t* data, size_t size) {
  setUp();
  freshDatabase();
  std::string line = ".";
  for (size_t i = 0; i < size && data[i]; ++i) line += static_cast<char>(data[i]);
  runOnTemplate({"nic", "-key", kKey, "s.db", line});
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::dotCommand)
