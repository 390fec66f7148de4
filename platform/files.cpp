/*
 * Works on POSIX descriptors and wraps them in stdio streams where open flags or permission bits
 * matter. Files are compared by device and inode, not by path, both when searching the descriptors
 * under /proc and when building a FileId. The functions share no state, and failures come back as
 * null, false or an invalid id.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace kova::files {

FILE* openPrivate(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The mode given to open counts only when the file is created, so an existing file gets its bits
  // here.
  if (fchmod(fd, 0600) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  // A failed fdopen leaves the descriptor with us; after success, fclose on the stream closes it.
  if (!f) ::close(fd);
  return f;
}

FILE* openAppendNoWait(const char* path) {
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "ab");
  if (!f) ::close(fd);
  return f;
}

bool writeAndClose(FILE* f, const char* text) {
  sigset_t pipeSignal, old, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  const bool written = std::fputs(text, f) >= 0;
  // fclose flushes what fputs buffered, so a broken pipe may show only here; it must run while
  // SIGPIPE is blocked.
  const bool closed = std::fclose(f) == 0;
  // Only a signal our own write raised is taken back; one that was already
  // pending stays for whoever it was meant for.
  if (!pendingBefore && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    // The zero timeout takes the signal without waiting. This must precede restoring the mask,
    // which would otherwise deliver it.
    const timespec now{};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return written && closed;
}

bool replace(const char* from, const char* to) {
  if (::rename(from, to) != 0) return false;
  std::string folder(to);
  size_t slash = folder.find_last_of('/');
  // "a.db" gives ".", "/a.db" gives "/" and "/x/a.db" gives "/x".
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so a folder that cannot be opened or synced does not change
  // the result.
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

namespace {

// How often a process seen holding a file is looked at again.
constexpr int64_t kRecheckMs = 5;

bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Whether any descriptor of process `pid` refers to the file (dev, ino).
bool processHolds(const std::string& pid, dev_t dev, ino_t ino) {
  std::string fdDir = "/proc/" + pid + "/fd";
  DIR* d = opendir(fdDir.c_str());
  if (!d) return false;  // gone, or not ours to look at
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (!allDigits(e->d_name)) continue;
    struct stat st;
    // stat follows the /proc link to the open file itself, so the match does not depend on the
    // name it was opened by.
    if (stat((fdDir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool openedElsewhere(const char* path, int graceMs) {
  struct stat target;
  if (stat(path, &target) != 0) return false;
  std::vector<std::string> holders;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  std::string self = std::to_string(getpid());
  while (dirent* e = readdir(proc)) {
    if (!allDigits(e->d_name) || self == e->d_name) continue;
    if (processHolds(e->d_name, target.st_dev, target.st_ino)) holders.push_back(e->d_name);
  }
  closedir(proc);

  if (holders.empty()) return false;

  const int64_t deadline = monotonicMs() + graceMs;
  for (;;) {
    const int64_t left = deadline - monotonicMs();
    // With a grace of 0 the first sighting counts at once. With 12 the waits are about 5, 5 and 2
    // ms.
    if (left <= 0) return true;
    sleepMs(left < kRecheckMs ? left : kRecheckMs);
    auto letGo = [&](const std::string& pid) { return !processHolds(pid, target.st_dev, target.st_ino); };
    holders.erase(std::remove_if(holders.begin(), holders.end(), letGo), holders.end());
    if (holders.empty()) return false;
  }
}

namespace {

FileId idOfStat(int rc, const struct stat& st) {
  FileId id;
  // After a failed stat the structure is unset, so it must not be read.
  if (rc != 0) return id;
  id.valid = true;
  id.device = static_cast<unsigned long long>(st.st_dev);
  id.inode = static_cast<unsigned long long>(st.st_ino);
  return id;
}

}  // namespace

FileId idOf(FILE* f) {
  struct stat st;
  // st goes by reference, so idOfStat sees what fstat filled in, whatever the order of argument
  // evaluation.
  return f ? idOfStat(fstat(fileno(f), &st), st) : FileId{};
}

FileId idOf(const char* path) {
  struct stat st;
  return path ? idOfStat(stat(path, &st), st) : FileId{};
}

}  // namespace kova::files
