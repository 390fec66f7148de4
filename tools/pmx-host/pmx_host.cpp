// pmx-host: runs the mirror worker as the viewer does. Secrets (the MySQL
// password, the storage key) never come from the command line, where every
// user of the machine can read them: only from the environment or a file.
//
// Standard input: "0"/"off" pauses polling, "1"/"on" resumes it, "quit" ends
// the host. End of input changes nothing. When the worker returns, its exit
// code is printed as "exit code: N" and the host ends with hostStatus of it.
// SIGTERM, SIGINT and SIGHUP end it as "quit" does, with status 128 + the
// signal; a bad command line ends it with 64.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/ending_signals.h"
#include "platform/msgbox.h"
#include "sync/params.h"
#include "sync/pmx.h"

namespace {

// Written only while the options are parsed, before the worker thread starts, so onBox can read it
// later without a lock.
int gAnswer = kIdNo;  // the answer of a Yes/No box

const char kUsage[] =
    "usage: pmx-host --station PATH --log PATH [options]\n"
    "  --station PATH        station database file (sqlite_plik)\n"
    "  --log PATH            log file of the worker (home)\n"
    "  --host HOST           MySQL host (default 127.0.0.1)\n"
    "  --port N              MySQL port (default 3306)\n"
    "  --user NAME           MySQL user\n"
    "  --dbname NAME         MySQL database\n"
    "  --password-env VAR    MySQL password from environment variable VAR\n"
    "  --password-file PATH  MySQL password: first line of PATH\n"
    "                        (default: environment variable PMX_MYSQL_PASSWORD)\n"
    "  --key-env VAR         storage key from environment variable VAR\n"
    "  --key-file PATH       storage key: first line of PATH\n"
    "                        (default: environment variable PMX_STORAGE_KEY, else none)\n"
    "  --mutex NAME          name of the station database mutex\n"
    "  --flag N              polling switch at start (default 1)\n"
    "  --log-level N         log level (default 0)\n"
    "  --answer yes|no       answer of the initialisation question (default no)\n";

constexpr int kUsageStatus = 64;

// The viewer ends the worker's thread with the process. quick_exit, unlike
// _Exit, lets the library give up what the process holds by name (the
// station mutex) while the worker may still be running; no static object is
// destroyed under it. The worker, a signal and "quit" may come here at once:
// only the first ends the process, the others wait for it to go. (A second
// quick_exit would find the handlers taken by the first and end the process
// before they have run.)
std::atomic_flag gEnding = ATOMIC_FLAG_INIT;

[[noreturn]] void end(int status) {
  if (gEnding.test_and_set()) {
    for (;;) pause();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(status);
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "pmx-host: %s\n%s", why.c_str(), kUsage);
  end(kUsageStatus);
}

// The host's status for the worker's result: 0 only for 0; the result itself
// where a status carries it apart from the host's own (64, 128 + a signal);
// 255 for the rest (-1 among them), which a status cannot hold.
int hostStatus(int32_t result) {
  if (result == 0) return 0;
  return result > 0 && result < kUsageStatus ? result : 255;
}

void put(char* field, size_t size, const std::string& value, const char* what) {
  if (value.size() >= size) usage(std::string(what) + " is longer than " + std::to_string(size - 1) + " bytes");
  std::memset(field, 0, size);
  std::memcpy(field, value.data(), value.size());
}

// Used for variables named on the command line, so an unset one is an error. One that is set but
// empty is accepted and gives an empty string.
std::string fromEnv(const std::string& var) {
  const char* v = std::getenv(var.c_str());
  if (!v) usage("environment variable " + var + " is not set");
  return v;
}

std::string fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage("cannot read " + path);
  std::string line;
  std::getline(in, line);
  // Binary mode keeps the carriage return of a CRLF line, which would otherwise become part of the
  // password or key.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

long number(const std::string& text, const char* what) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it can't use, so "33x" leaves end at "x" and is refused.
  // Empty text needs its own test, because there end already points at the terminating zero.
  if (text.empty() || *end) usage(std::string(what) + ": not a number: " + text);
  return v;
}

const char* const kOptions[] = {"--station", "--log", "--host", "--port", "--user", "--dbname",
                                "--password-env", "--password-file", "--key-env", "--key-file", "--mutex",
                                "--flag", "--log-level", "--answer"};

bool known(const std::string& opt) {
  for (const char* o : kOptions)
    if (opt == o) return true;
  return false;
}

int onBox(const char* text, const char* caption, unsigned style) {
  std::printf("box: [%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stdout);
  // The low four bits of the style select the button set; the higher bits are masked off so that
  // they can't upset the comparison.
  unsigned buttons = style & 0xF;
  if (buttons == kMbYesNo || buttons == kMbYesNoCancel) return gAnswer;
  return kIdOk;  // every other box here has an OK button
}

}  // namespace

int main(int argc, char** argv) {
  kova::endOnSignals([](int sig) { end(128 + sig); });

  static params_t params;  // stays in place while the worker runs
  std::memset(&params, 0, sizeof params);
  params.dbport = 3306;
  params.flag = 1;
  put(params.host, sizeof params.host, "127.0.0.1", "--host");
  bool haveStation = false, haveLog = false, havePassword = false, haveKey = false;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--help" || opt == "-h") {
      std::fputs(kUsage, stdout);
      end(0);
    }
    if (!known(opt)) usage("unknown option " + opt);
    if (i + 1 >= argc) usage(opt + " needs a value");
    std::string v = argv[++i];
    if (opt == "--station") put(params.sqlite_plik, sizeof params.sqlite_plik, v, "--station"), haveStation = true;
    else if (opt == "--log") put(params.home, sizeof params.home, v, "--log"), haveLog = true;
    else if (opt == "--host") put(params.host, sizeof params.host, v, "--host");
    else if (opt == "--port") {
      long p = number(v, "--port");
      if (p < 1 || p > 65535) usage("--port out of range");
      params.dbport = static_cast<uint32_t>(p);
    } else if (opt == "--user") put(params.user, sizeof params.user, v, "--user");
    else if (opt == "--dbname") put(params.dbname, sizeof params.dbname, v, "--dbname");
    else if (opt == "--password-env") put(params.pass, sizeof params.pass, fromEnv(v), "the password"), havePassword = true;
    else if (opt == "--password-file") put(params.pass, sizeof params.pass, fromFile(v), "the password"), havePassword = true;
    else if (opt == "--key-env") put(params.key, sizeof params.key, fromEnv(v), "the key"), haveKey = true;
    else if (opt == "--key-file") put(params.key, sizeof params.key, fromFile(v), "the key"), haveKey = true;
    else if (opt == "--mutex") put(params.mutex_name, sizeof params.mutex_name, v, "--mutex");
    else if (opt == "--flag") params.flag = static_cast<int32_t>(number(v, "--flag"));
    else if (opt == "--log-level") params.logLevel = static_cast<int32_t>(number(v, "--log-level"));
    else if (opt == "--answer") {
      if (v == "yes") gAnswer = kIdYes;
      else if (v == "no") gAnswer = kIdNo;
      else usage("--answer takes yes or no");
    } else usage("unknown option " + opt);
  }
  if (!haveStation || !haveLog) usage("--station and --log are required");
  if (!havePassword) {
    const char* p = std::getenv("PMX_MYSQL_PASSWORD");
    if (p) put(params.pass, sizeof params.pass, p, "the password");
  }
  if (!haveKey) {
    const char* k = std::getenv("PMX_STORAGE_KEY");
    if (k) put(params.key, sizeof params.key, k, "the key");
  }

  // The installer's storage takes such a key for its built-in one, which the
  // mirror's storage does not have: the two would not read the same file.
  const size_t keyLength = strnlen(params.key, sizeof params.key);
  if (keyLength >= 1 && keyLength <= 4)
    std::fprintf(stderr,
                 "pmx-host: warning: a storage key of 1 to 4 characters selects the installer's built-in key, "
                 "which the mirror does not have; the key is used as given\n");

  KovaSetMessageBoxHandler(onBox);
  std::printf("PmxVersion: %u\n", PmxVersion());
  std::fflush(stdout);

  std::thread worker([] {
    int32_t code = static_cast<int32_t>(KovaPipe(&params));
    std::printf("exit code: %d\n", code);
    end(hostStatus(code));
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "0" || line == "off") __atomic_store_n(&params.flag, 0, __ATOMIC_RELAXED);
    else if (line == "1" || line == "on") __atomic_store_n(&params.flag, 1, __ATOMIC_RELAXED);
    else if (line == "quit") end(0); else if (!line.empty()) {
      std::fprintf(stderr, "pmx-host: unknown command %s\n", line.c_str());
      continue;
    }
    if (!line.empty()) {
      std::printf("flag: %d\n", __atomic_load_n(&params.flag, __ATOMIC_RELAXED));
      std::fflush(stdout);
    }
  }
  worker.join();  // end of input: the worker goes on
  return 0;
}
