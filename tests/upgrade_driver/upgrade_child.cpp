// Runs one upgrade: upgrade_child <station folder> <work folder> <key>.
// Boxes go to standard output, one line each. Exit code: patcher's result.
#include <cstdio>

extern "C" {
int patcher(char* folder, char* workFolder, char* key, int flag);
typedef int (*KovaMessageBoxHandler)(const char* text, const char* caption, unsigned style);
void KovaSetMessageBoxHandler(KovaMessageBoxHandler handler);
}

static int printBox(const char* text, const char*, unsigned) {
  std::printf("BOX %s\n", text);
  std::fflush(stdout);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) return 100;
  KovaSetMessageBoxHandler(printBox);
  return patcher(argv[1], argv[2], argv[3], 1);
}
