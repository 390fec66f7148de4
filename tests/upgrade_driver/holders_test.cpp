// The rebuild's check for other holders of the station file, beside a host
// that starts programs: a child between fork and exec holds copies of the
// station's descriptors for a moment and must not stop the upgrade, while a
// program that keeps the file open must.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "test_util.h"

extern char** environ;

using host::c;
using host::query;
using host::Rows;
using kovatest::readFile;
using kovatest::writeFile;

namespace {

const char kKey[] = "StationKey1";

std::string version() {
  Rows r = query("st/KOVA.db", kKey, "SELECT version FROM config WHERE name='version';");
  return r.empty() ? "<none>" : r[0][0];
}

std::string boxText() {
  std::string t;
  for (const auto& b : host::boxes()) t += (t.empty() ? "" : "; ") + b.text;
  return t;
}

pid_t spawn(const char* const* argv, const posix_spawn_file_actions_t* actions = nullptr) {
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], actions, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  return pid;
}

// How long the third way's child takes from fork to exec: longer than one
// look through /proc, which therefore sees it most of the time.
constexpr long kPreExecPauseNs = 10 * 1000 * 1000;

// The ways a host thread starts a program, each running /bin/true.
const struct Starter {
  const char* name;
  std::function<bool()> run;  // false when the program could not be started
} kStarters[] = {
    {"posix_spawn",
     [] {
       const char* argv[] = {"/bin/true", nullptr};
       pid_t pid = spawn(argv);
       return pid > 0 && waitpid(pid, nullptr, 0) == pid;
     }},
    {"system", [] { return std::system("/bin/true") == 0; }},
    {"fork, pause, exec",
     [] {
       pid_t pid = fork();
       if (pid == 0) {
         // A child that takes a while to reach exec (a large host, or work
         // of its own first) keeps its copies of our descriptors that long.
         const timespec pause{0, kPreExecPauseNs};
         nanosleep(&pause, nullptr);
         execl("/bin/true", "/bin/true", static_cast<char*>(nullptr));
         _exit(127);
       }
       return pid > 0 && waitpid(pid, nullptr, 0) == pid;
     }},
};

class Holders : public ::testing::Test {
 protected:
  void SetUp() override {
    host::start(kKey);
    mkdir("st", 0700);
    mkdir("work", 0700);
    // A small station at "1.0b": step 1 commits, the rebuild then finds no
    // work folder.
    ASSERT_EQ(createDataBase0(0, c(kovatest::sourcePath("installer/sample/station-1.0a.sql")), c("st/KOVA.db"),
                              nullptr),
              0);
    ASSERT_EQ(patcher(c("st"), c("no-such-folder"), c(kKey), 0), 0);
    ASSERT_EQ(version(), "1.0b");
    host::boxes().clear();
    base_ = readFile("st/KOVA.db");
  }

  std::string base_;
};

}  // namespace

// Host threads start programs without pause, each way in its own thread,
// while the upgrade runs again and again from "1.0b": every run reaches "1.3".
TEST_F(Holders, ProgramsStartedBesideTheUpgradeDoNotStopIt) {
  constexpr int kRuns = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> started{0}, notStarted{0};
  std::vector<std::thread> threads;
  for (const Starter& s : kStarters)
    threads.emplace_back([&] {
      while (!stop) (s.run() ? started : notStarted)++;
    });
  // The programs are under way before the first run.
  EXPECT_TRUE(kovatest::waitFor([&] { return started >= static_cast<int>(threads.size()); }, 10000));

  std::vector<std::string> failures;
  for (int run = 0; run < kRuns; ++run) {
    writeFile("st/KOVA.db", base_);
    host::boxes().clear();
    EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
    std::string reached = version();
    if (reached != "1.3" || !host::boxes().empty())
      failures.push_back("run " + std::to_string(run) + ": " + reached + " [" + boxText() + "]");
  }
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures, std::vector<std::string>{}) << failures.size() << " of " << kRuns << " runs failed";
  EXPECT_EQ(notStarted, 0);
  EXPECT_GT(started, kRuns);  // the programs really ran beside the runs
}

// A program that keeps the station file open stops the rebuild, however long
// it is given; one started while the library had the file open holds nothing
// of it, since the library's descriptors close at exec.
TEST_F(Holders, ProgramStartedWithTheFileOpen) {
  const struct {
    const char* name;
    bool plainDescriptor;  // the host hands the program a descriptor of its own
    const char* reached;
    const char* box;
  } cases[] = {
      {"inherits the host's descriptor", true, "1.0b", "Update 2: 0x02"},
      {"started beside a library connection", false, "1.3", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    writeFile("st/KOVA.db", base_);
    host::boxes().clear();

    sqlite3* db = nullptr;
    int fd = -1;
    if (k.plainDescriptor) {
      fd = open("st/KOVA.db", O_RDONLY);  // inherited at exec
      ASSERT_GE(fd, 0);
    } else {
      ASSERT_EQ(host::keyedOpen("st/KOVA.db", &db, kKey), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "BEGIN; SELECT count(*) FROM config;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The program lives until its standard input ends.
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    const char* argv[] = {"/bin/cat", nullptr};
    pid_t pid = spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    ASSERT_GT(pid, 0);
    if (fd >= 0) close(fd);
    if (db) {
      sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
      ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    }

    EXPECT_EQ(patcher(c("st"), c("work"), c(kKey), 0), 0);
    close(in[1]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(boxText(), k.box);
    EXPECT_EQ(version(), k.reached);
    if (std::string(k.reached) == "1.0b") {
      EXPECT_TRUE(readFile("st/KOVA.db") == base_);
    }
    EXPECT_EQ(query("st/KOVA.db", kKey, "PRAGMA integrity_check;"), (Rows{{"ok"}}));
    EXPECT_EQ(codeBuf, nullptr);  // every connection closed
  }
}
