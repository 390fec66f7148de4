// Writes the seed corpora: <folder>/<target>/seed-<n> for every target this
// library has seeds for.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  static const char* const kTargets[] = {
      "script_plain", "script_scrambled", "dot_command", "integer_parse",
      "date_text", "qelstring_getbytes", "data_input_stream", "language_file",
      "storage_open", "pmx_storage_open"};
  // The seeds are made inside the scratch folder; the corpus goes to the
  // folder given, relative to where we started.
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 1;
  const std::string base = argv[1][0] == '/' ? argv[1] : std::string(cwd) + "/" + argv[1];
  mkdir(base.c_str(), 0755);
  for (const char* t : kTargets) {
    std::vector<std::string> seeds = kovafuzz::seedsOf(t);
    if (seeds.empty()) continue;
    const std::string dir = base + "/" + t;
    mkdir(dir.c_str(), 0755);
    for (size_t i = 0; i < seeds.size(); ++i) {
      const std::string name = dir + "/seed-" + std::to_string(i);
      FILE* f = std::fopen(name.c_str(), "wb");
      if (!f) {
        std::perror(name.c_str());
        return 1;
      }
      std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
      std::fclose(f);
    }
    std::printf("%s: %zu seeds\n", t, seeds.size());
  }
  return 0;
}
