// kova-installer: the installer interface as a command, the way the station
// application calls it.
//
//   kova-installer create  <script> <database>          createDataBase0 (key: KOVA_STATION_KEY)
//   kova-installer patch   <folder> <key> <script>      patch
//   kova-installer upgrade <folder> <work folder> <key> patcher, then getVersion
//   kova-installer version <folder> <key>               getVersion
//
// The library's own progress and log lines go to standard output; they are
// dropped unless KOVA_VERBOSE is set, so only the result line is printed.
// Boxes and the tool's own errors go to standard error.
//
// The result line shows the entry point's own result and what it means here.
// The tool checks what the entry points leave to the host: `patch`, `upgrade`
// and `version` refuse a folder without a station database (the library would
// create an empty one), `create` refuses a database that exists (the library
// would run the creation script on it again), `upgrade` says the version the
// database ends at, and a failed `create` leaves no new file behind. `create`
// takes its key from KOVA_STATION_KEY only (unset: the built-in key); the
// other commands take it as an argument. Exit code: 0 for success
// (created, applied, at the last version, version found), 1 otherwise, 2 when
// an exception of the library ended the call, 64 for a bad command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "Exception/CException.h"
#include "installer/imports.h"
#include "installer/patcher.h"
#include "installer/small_exports.h"
#include "platform/msgbox.h"

namespace {

const char kLastVersion[] = "1.3";

int usage() {
  std::fprintf(stderr,
               "usage: kova-installer create <script> <database>   (key: KOVA_STATION_KEY only)\n"
               "       kova-installer patch <folder> <key> <script>\n"
               "       kova-installer upgrade <folder> <work folder> <key>\n"
               "       kova-installer version <folder> <key>\n"
               "create takes its key only from the environment variable KOVA_STATION_KEY; without\n"
               "it the database gets the built-in key, and patch, upgrade and version with a <key>\n"
               "of their own cannot open it (\"version: none\", box 26 \"file is encrypted\").\n");
  return 64;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string stationDatabase(const char* folder) { return std::string(folder) + "/KOVA.db"; }

std::string str(const QelString& s) { return s.c_str() ? s.c_str() : ""; }

// "message (file:line)" of a library exception.
std::string describe(CException& e) {
  return str(e.getMessage()) + " (" + str(e.getFile()) + ":" + std::to_string(e.getLine()) + ")";
}

int dropBox(const char*, const char*, unsigned) { return kIdOk; }

// The version the station database records, as getVersion reads it; empty
// when there is none. Its boxes are dropped: the upgrade already showed
// whatever went wrong.
std::string versionOf(char* folder, char* key) {
  char buffer[64];
  std::memset(buffer, 0, sizeof buffer);
  KovaSetMessageBoxHandler(dropBox);
  int rc = getVersion(buffer, folder, key);
  KovaSetMessageBoxHandler(nullptr);
  return rc == 0 ? std::string(buffer, strnlen(buffer, sizeof buffer)) : std::string();
}

int refuseNoStation(FILE* result, const char* cmd, const std::string& db, const char* what) {
  std::fprintf(result, "%s: no station database %s (%s)\n", cmd, db.c_str(), what);
  return 1;
}

int run(FILE* result, const std::string& cmd, int args, char** argv) {
  if (cmd == "create" && args == 2) {
    std::string db = argv[3];
    // The name is taken before the library runs, so nothing made meanwhile
    // is created over.
    int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
      std::fprintf(result, "create: station database %s exists (not created)\n", db.c_str());
      return 1;
    }
    if (fd >= 0) close(fd);
    int rc = createDataBase0(0, argv[2], argv[3], nullptr);
    if (rc != 0) {
      // Ours, or made by the shell's open before the script failed.
      std::remove(db.c_str());
      std::remove((db + "-journal").c_str());
    }
    std::fprintf(result, "create: %d (%s)\n", rc, rc == 0 ? "created" : "not created");
    return rc == 0 ? 0 : 1;
  }
  if (cmd == "patch" && args == 3) {
    std::string db = stationDatabase(argv[2]);
    if (!exists(db)) return refuseNoStation(result, "patch", db, "not applied");
    int rc = patch(argv[2], argv[3], argv[4]);
    std::fprintf(result, "patch: %d (%s)\n", rc, rc == 2 ? "applied" : "not applied");
    return rc == 2 ? 0 : 1;
  }
  if (cmd == "upgrade" && args == 3) {
    std::string db = stationDatabase(argv[2]);
    if (!exists(db)) return refuseNoStation(result, "upgrade", db, "not upgraded");
    int rc = 0;
    int exitCode = 0;
    try {
      rc = patcher(argv[2], argv[3], argv[4], 0);
    } catch (CException& e) {
      std::fprintf(stderr, "kova-installer: upgrade ended by an exception: %s\n", describe(e).c_str());
      exitCode = 2;
    }
    std::string version = versionOf(argv[2], argv[4]);
    bool last = version == kLastVersion;
    if (exitCode == 0 && !last) exitCode = 1;
    if (version.empty())
      std::fprintf(result, "upgrade: %d (version unknown)\n", rc);
    else
      std::fprintf(result, "upgrade: %d (%s %s)\n", rc, last ? "at" : "stopped at", version.c_str());
    return exitCode;
  }
  if (cmd == "version" && args == 2) {
    std::string db = stationDatabase(argv[2]);
    if (!exists(db)) return refuseNoStation(result, "version", db, "none");
    char buffer[64];
    std::memset(buffer, 0, sizeof buffer);
    int rc = getVersion(buffer, argv[2], argv[3]);
    std::fprintf(result, rc == 0 ? "version: %s\n" : "version: none\n", buffer);
    return rc == 0 ? 0 : 1;
  }
  return usage();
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

  int code;
  try {
    code = run(result, cmd, args, argv);
  } catch (CException& e) {
    // The library lets its exceptions out to the host; here that is us.
    std::fprintf(stderr, "kova-installer: %s ended by an exception: %s\n", cmd.c_str(), describe(e).c_str());
    code = 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kova-installer: %s ended by an exception: %s\n", cmd.c_str(), e.what());
    code = 2;
  }
  std::fflush(result);
  return code;
}
