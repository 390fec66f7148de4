// bench_pmx leaves nothing in the temporary directory, however it ends: a
// finished run, a server that cannot be reached, an ending signal.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// TMPDIR of the bench: a folder of this test's own.
std::string benchTmp() {
  std::string d = kovatest::tempDir() + "/tmp";
  mkdir(d.c_str(), 0700);
  setenv("TMPDIR", d.c_str(), 1);
  return d;
}

std::vector<std::string> left(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  return names;
}

// A loopback port that refuses connections: bound, never listening.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no loopback port";
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { close(fd_); }
  // The bench's server settings pointed at this port.
  void use() const {
    setenv("KOVA_TEST_MYSQL_HOST", "127.0.0.1", 1);
    setenv("KOVA_TEST_MYSQL_PORT", std::to_string(port_).c_str(), 1);
    setenv("KOVA_TEST_MYSQL_USER", "nobody", 1);
    setenv("KOVA_TEST_MYSQL_PASSWORD", "none", 1);
  }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

}  // namespace

TEST(BenchPmx, RemovesItsFolderWhenItEndsByItself) {
  const std::string tmp = benchTmp();
  const ClosedPort closed;
  struct Case {
    const char* name;
    bool unreachable;  // else the test server of the environment
    std::string tmpdir;
    int exit;
    std::string err;  // part of standard error
  } cases[] = {
      {"finished run", false, tmp, 0, ""},
      {"server unreachable", true, tmp, 1, "bench_pmx: "},
      {"TMPDIR missing", true, tmp + "/missing", 1, "bench_pmx: mkdtemp " + tmp + "/missing/bench_pmx.XXXXXX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unreachable) closed.use();
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    auto r = kovatest::runCommand({kovatest::binPath("bench_pmx"), "--quick", "--only", "replay"});
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(left(tmp), std::vector<std::string>{});
  }
}

TEST(BenchPmx, RemovesItsFolderWhenEndedBySignal) {
  const std::string tmp = benchTmp();
  const ClosedPort closed;  // it never gets that far
  closed.use();
  const std::string bench = kovatest::binPath("bench_pmx");
  pid_t pid = fork();
  if (pid == 0) {
    execl(bench.c_str(), bench.c_str(), "--only", "copy", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Ended while it builds its station copy.
  bool building = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!building && std::chrono::steady_clock::now() < end && waitpid(pid, nullptr, WNOHANG) == 0) {
    for (const std::string& f : left(tmp)) building = building || f.find("/copy.db") != std::string::npos;
    if (!building) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(building) << "no station copy seen";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_EQ(left(tmp), std::vector<std::string>{});
}
