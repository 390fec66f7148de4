// The script reader over scrambled scripts. The first byte picks the form:
// even, the rest are the stored bytes after the header line (record lengths
// and scrambled bytes as they come); odd, the rest are texts separated by
// line feeds that are written as proper records, so statements and dot
// commands inside records get explored too. A run that fails must leave the
// database as it was.
#include <string>
#include <vector>

#include "fuzz/shell_support.h"
#include "fuzz/support.h"

namespace kovafuzz {

int scriptScrambled(const uint8_t* data, size_t size) {
  setUp();
  freshDatabase();
  std::string body;
  if (size > 0 && (data[0] & 1)) {
    std::vector<std::string> pieces(1);
    for (size_t i = 1; i < size; ++i) {
      if (data[i] == '\n') {
        pieces.emplace_back();
      } else {
        pieces.back() += static_cast<char>(data[i]);
      }
    }
    body = scrambledScript(pieces);
  } else {
    body = "\xFD\xFF\n";
    if (size > 1) body.append(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  writeFile("s", body);
  runOnTemplate({"nic", "-key", kKey, "-read", "\"s\"", "s.db"});
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::scriptScrambled)
