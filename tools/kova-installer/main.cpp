// kova-installer: the installer interface as a command, the way the station
// application calls it.
//
//   kova-installer create  <script> <database>          createDataBase0 (station key)
//   kova-installer patch   <folder> <key> <script>      patch
//   kova-installer upgrade <folder> <work folder> <key> patcher
//   kova-installer version <folder> <key>               getVersion
//
// The library's own progress and log lines go to standard output; they are
// dropped unless KOVA_VERBOSE is set, so only the result line is printed.
// The result line shows the entry point's own result; the exit code is 0 for
// success (created, applied, upgrade run, version found) and 1 otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "installer/imports.h"
#include "installer/patcher.h"
#include "installer/small_exports.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kova-installer create <script> <database>\n"
               "       kova-installer patch <folder> <key> <script>\n"
               "       kova-installer upgrade <folder> <work folder> <key>\n"
               "       kova-installer version <folder> <key>\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  int args = argc - 2;

  // Results go to the real standard output; the library's chatter does not.
  FILE* result = stdout;
  if (!std::getenv("KOVA_VERBOSE")) {
    int keep = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (keep >= 0 && null >= 0) {
      std::fflush(stdout);
      dup2(null, 1);
      close(null);
      result = fdopen(keep, "w");
    }
  }

  int rc;
  bool ok;
  if (cmd == "create" && args == 2) {
    rc = createDataBase0(0, argv[2], argv[3], nullptr);
    ok = rc == 0;
    std::fprintf(result, "create: %d (%s)\n", rc, rc == 0 ? "created" : "not created");
  } else if (cmd == "patch" && args == 3) {
    rc = patch(argv[2], argv[3], argv[4]);
    ok = rc == 2;
    std::fprintf(result, "patch: %d (%s)\n", rc, rc == 2 ? "applied" : "not applied");
  } else if (cmd == "upgrade" && args == 3) {
    rc = patcher(argv[2], argv[3], argv[4], 0);
    ok = rc == 0;
    std::fprintf(result, "upgrade: %d (%s)\n", rc, ok ? "done" : "no version row");
  } else if (cmd == "version" && args == 2) {
    char buffer[64];
    std::memset(buffer, 0, sizeof buffer);
    rc = getVersion(buffer, argv[2], argv[3]);
    ok = rc == 0;
    std::fprintf(result, ok ? "version: %s\n" : "version: none\n", buffer);
  } else {
    return usage();
  }
  std::fflush(result);
  return ok ? 0 : 1;
}
