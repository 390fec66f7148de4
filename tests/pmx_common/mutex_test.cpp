// The station mutex between processes: a forked child plays the station
// application, holding the mutex or dying while it owns it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/named_mutex.h"
#include "platform/settings.h"
#include "sync/common.h"
#include "sync/log.h"
#include "test_util.h"

namespace {

// The process id keeps test processes running at the same time apart. The name is made before the
// fork, so parent and child use the same one.
std::string uniqueName(const char* tag) {
  return std::string("kt") + tag + std::to_string(getpid());
}

// The block is cleared on each call, so nothing of a longer earlier name remains, and the caller
// gets a copy of its own.
params_t paramsFor(const std::string& name) {
  static params_t p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.mutex_name, sizeof p.mutex_name, "%s", name.c_str());
  return p;
}

// Sends the log of the mutex functions to a fresh file by setting the globals output and loglevel.
// A child forked while it exists inherits the stream, so its lines land in the same file.
struct Log {
  std::string path = kovatest::tempDir() + "/pmx.log";
  Log() {
    output = std::fopen(path.c_str(), "wb");
    loglevel = 0;
  }
  ~Log() { close(); }
  void close() {
    if (output) std::fclose(output);
    // Null marks the stream as closed, so the destructor does nothing after an explicit close().
    output = nullptr;
  }
  std::string text() {
    // Lines still in the stream's buffer would be missing from the file.
    std::fflush(output);
    return kovatest::readFile(path);
  }
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Child: open the mutex, take it, tell the parent, then run `then`.
template <typename Then>
pid_t childHolding(const std::string& name, int readyFd, Then then) {
  // The child leaves only through _exit, so it neither runs the exit handlers copied from the test
  // process nor writes out its buffered output a second time. Code 3 means that the mutex was not
  // opened or not owned, 4 that the parent could not be told; otherwise the code is the result of
  // `then`.
  pid_t pid = fork();
  if (pid == 0) {
    params_t p = paramsFor(name);
    HANDLE h = nullptr;
    if (Initialize(&p, &h) != 0 || Lock(&h) != kLockOwned) _exit(3);
    char c = 'x';
    if (write(readyFd, &c, 1) != 1) _exit(4);
    _exit(then(h));
  }
  return pid;
}

void waitReady(int fd) {
  char c;
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(read(fd, &c, 1), 1);
}

// A release the caller does not own, made to see it refused (named in
// tests/tsan.supp).
int unlockNotOwned(HANDLE* h) { return Unlock(h); }

int exitCodeOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a process ended by a signal, which no exit code can be mistaken for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(StationMutex, WaitsTimeOutWhileAnotherProcessHoldsItThenOwn) {
  ASSERT_EQ(KovaSetSetting("PMX_MUTEX_WAIT_MS", "150"), 1);
  Log log;
  std::string name = uniqueName("hold");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  int releaseFd = release[0];
  // The child keeps the mutex until a byte arrives on the release pipe. It ends with 6 if the read
  // fails and 5 if the unlock is refused.
  pid_t child = childHolding(name, ready[1], [releaseFd](HANDLE h) {
    char c;
    if (read(releaseFd, &c, 1) != 1) return 6;
    return Unlock(&h) == 0 ? 0 : 5;
  });
  waitReady(ready[0]);

  // Opened only after the child reported, so the object already exists and the log must say
  // "otworzony" for this open.
  params_t p = paramsFor(name);
  HANDLE h = nullptr;
  ASSERT_EQ(Initialize(&p, &h), 0);
  int timeouts = 0, rc;
  for (;;) {
    auto start = std::chrono::steady_clock::now();
    rc = Lock(&h);
    if (rc != kLockTimeout) break;
    // Leaves 10 ms of slack below the 150 ms wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    // The byte is sent once, at the second timeout. More timeouts may follow before the child lets
    // go, so the checks below ask for at least two and compare the log with the real count.
    if (++timeouts == 2) {
      ASSERT_EQ(write(release[1], "x", 1), 1);
    }
  }
  EXPECT_EQ(rc, kLockOwned);
  EXPECT_GE(timeouts, 2);
  EXPECT_EQ(Unlock(&h), 0);
  EXPECT_EQ(unlockNotOwned(&h), 1) << "released once only";
  EXPECT_EQ(exitCodeOf(child), 0);

  std::string text = log.text();
  EXPECT_EQ(count(text, "Czekanie na mutex, timeout\r\n"), timeouts);
  EXPECT_EQ(count(text, "Mutex zostal otworzony: " + name + "\r\n"), 1) << text;
  EXPECT_EQ(count(text, "Otrzymanie mutexa OK\r\n"), 2) << "ours and the child's";
  pmx::closeMutex(&h);
  EXPECT_EQ(h, nullptr);
}

TEST(StationMutex, OwnerThatDiedLeavesItAbandonedAndOneUnlockFreesIt) {
  ASSERT_EQ(KovaSetSetting("PMX_MUTEX_WAIT_MS", "2000"), 1);
  // A name with characters a file name could not hold.
  std::string name = "Local\\kv/" + std::to_string(getpid());
  params_t p = paramsFor(name);
  HANDLE h = nullptr;
  // Opened before the owner starts, so the mutex stays in use when the owner dies and its state
  // can be seen through this handle.
  ASSERT_EQ(Initialize(&p, &h), 0);

  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  pid_t owner = childHolding(name, pipeFd[1], [](HANDLE) {
    // SIGKILL cannot be caught, so no clean-up runs in the child; the return after it only gives
    // the lambda its type.
    kill(getpid(), SIGKILL);  // ends while owning it
    return 9;
  });
  waitReady(pipeFd[0]);
  EXPECT_EQ(exitCodeOf(owner), -1);

  // Abandoned also means owned: the caller has the mutex now and must unlock it once.
  EXPECT_EQ(Lock(&h), kLockAbandoned);
  EXPECT_EQ(Unlock(&h), 0);

  // The station application gets it at once now, and gives it back.
  pid_t station = childHolding(name, pipeFd[1], [](HANDLE h) { return Unlock(&h) == 0 ? 0 : 5; });
  // The byte comes only if the child's Lock gave kLockOwned, so the unlock above cleared the
  // abandoned state as well.
  waitReady(pipeFd[0]);
  EXPECT_EQ(exitCodeOf(station), 0);
  EXPECT_EQ(Lock(&h), kLockOwned);
  EXPECT_EQ(Unlock(&h), 0);
  pmx::closeMutex(&h);
}

TEST(StationMutex, NameNobodyHoldsOpenStartsFreshAndSharesWithinProcess) {
  Log log;
  std::string name = uniqueName("fresh");
  params_t p = paramsFor(name);
  HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(Initialize(&p, &a), 0);
  ASSERT_EQ(Initialize(&p, &b), 0);
  EXPECT_EQ(Lock(&a), kLockOwned);
  EXPECT_EQ(Lock(&b), kLockOwned) << "ownership is per thread and recursive";
  EXPECT_EQ(Unlock(&b), 0);
  EXPECT_EQ(Unlock(&a), 0);
  pmx::closeMutex(&a);
  pmx::closeMutex(&b);
  ASSERT_EQ(Initialize(&p, &a), 0);
  pmx::closeMutex(&a);

  std::string text = log.text();
  // Created twice: by the first open of `a` and by the open after both handles were closed. The
  // open of `b` found the mutex in use and counts as opened.
  EXPECT_EQ(count(text, "Mutex zostal utworzony: " + name + "\r\n"), 2) << text;
  EXPECT_EQ(count(text, "Mutex zostal otworzony: " + name + "\r\n"), 1) << text;
  EXPECT_FALSE(kovatest::fileExists("/dev/shm/kova-mx-" + name)) << "the last close removes it";

  HANDLE none = nullptr;
  // A handle that was never opened fails at once instead of waiting.
  EXPECT_EQ(Lock(&none), kLockFailed);
  EXPECT_EQ(Initialize(nullptr, &none), 1);
  EXPECT_NE(log.text().find("Error 1: Nie mo\xBFna utworzy\xE6 MUTEXa\r\n"), std::string::npos);
}

// How a process that still has the mutex open ends decides whether its object
// stays: ending through exit() or quick_exit() gives the name up (as Windows
// closes a process's handles), also with another thread owning the mutex at
// that moment; a process killed outright leaves the object, and the next open
// takes it over as a fresh mutex. A name another process still uses is kept.
TEST(StationMutex, AProcessThatEndsGivesUpItsNamesUnlessKilled) {
  struct Case {
    const char* how;
    void (*end)();
    bool ownedByAThread;
    bool otherUser;
    // Whether the object is still there right after the child has ended, before anyone opens the
    // name again.
    bool left;
  };
  const Case cases[] = {
      {"exit", [] { std::exit(0); }, false, false, false},
      {"exit while a thread owns it", [] { std::exit(0); }, true, false, false},
      {"quick_exit while a thread owns it", [] { std::quick_exit(0); }, true, false, false},
      {"exit while another process uses it", [] { std::exit(0); }, false, true, true},
      {"killed", [] { kill(getpid(), SIGKILL); }, false, false, true},
      {"killed while a thread owns it", [] { kill(getpid(), SIGKILL); }, true, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A name for each case, so an object left by one cannot affect the next.
    const std::string name = uniqueName("end") + "_" + std::to_string(++n);
    const std::string object = "/dev/shm/kova-mx-" + name;
    bool existed = true;
    // Opened before the fork, so the parent is already a user of the name when the child ends.
    kova::NamedMutex* other = c.otherUser ? kova::NamedMutex::open(name, &existed) : nullptr;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      bool childExisted = false;
      kova::NamedMutex* m = kova::NamedMutex::open(name, &childExisted);
      if (!m) _exit(3);
      if (c.ownedByAThread) {
        // The thread takes the mutex and sleeps until the process ends. Meanwhile the main thread
        // keeps trying: each time it gets the mutex it gives it back, and the first timeout shows
        // that the other thread owns it.
        std::thread([m] {
          m->wait(-1);
          pause();
        }).detach();
        while (m->wait(0) != kova::NamedMutex::Wait::TimedOut) m->release();
      }
      if (write(ready[1], "x", 1) != 1) _exit(4);
      // Ends through the case's own function, not _exit, because the exit handlers are what is
      // being tested.
      c.end();
      _exit(5);
    }
    waitReady(ready[0]);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(kovatest::fileExists(object), c.left);
    kova::NamedMutex* again = kova::NamedMutex::open(name, &existed);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(existed, c.otherUser) << "a killed process's object is taken over as new";
    auto w = again->wait(2000);
    // Either result makes this thread the owner, so the release after it must succeed.
    EXPECT_TRUE(w == kova::NamedMutex::Wait::Acquired || w == kova::NamedMutex::Wait::Abandoned);
    EXPECT_TRUE(again->release());
    delete again;
    EXPECT_EQ(kovatest::fileExists(object), c.otherUser);
    // `other` is null unless the case has a second user, and deleting null does nothing. Closing
    // `again` first shows that the object stays as long as `other` is open.
    delete other;
    EXPECT_FALSE(kovatest::fileExists(object)) << "the last close removes it";
  }
}
