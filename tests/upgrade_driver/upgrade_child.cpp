// Runs one upgrade: upgrade_child <station folder> <work folder> <key>.
// Boxes go to standard output, one line each. Exit code: patcher's result.
// With KOVA_TEST_REBUILD_KILL naming a stage of the rebuild, the process is
// killed there, as a power cut would stop it. Linked with the library's
// objects: the shipped library has no such switch.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/rebuild_step.h"
#include "kova/installer.h"

static int printBox(const char* text, const char*, unsigned) {
  std::printf("BOX %s\n", text);
  std::fflush(stdout);
  return 1;
}

static const char* gKillAt = nullptr;

static void killAtStage(const char* stage) {
  if (std::strcmp(stage, gKillAt) == 0) std::raise(SIGKILL);
}

int main(int argc, char** argv) {
  if (argc != 4) return 100;
  KovaSetMessageBoxHandler(printBox);
  gKillAt = std::getenv("KOVA_TEST_REBUILD_KILL");
  if (gKillAt) kova::installer::setRebuildStageHook(killAtStage);
  return patcher(argv[1], argv[2], argv[3], 1);
}
