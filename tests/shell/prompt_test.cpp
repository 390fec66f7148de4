// The shell at a terminal: kovash driven through a pseudo-terminal, so that
// it reads standard input with prompts, as someone typing would.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "shell_harness.h"
#include "test_util.h"

namespace {

const std::string kKey = "stacja-klucz";

struct Session {
  bool exited = false;
  int status = 0;
  std::string screen;  // all the terminal showed
};

// Runs kovash on `db` at a terminal, types `input` and waits for it to end,
// at most `limit`.
Session typeAtThePrompt(const std::string& db, const std::string& input, std::chrono::seconds limit) {
  Session s;
  const std::string program = kovatest::binPath("kovash");
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return s;
  if (pid == 0) {
    execl(program.c_str(), "kovash", "-key", kKey.c_str(), db.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  size_t typed = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (typed < input.size()) {
      ssize_t n = write(master, input.data() + typed, input.size() - typed);
      if (n > 0) typed += static_cast<size_t>(n);
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) s.screen.append(buf, static_cast<size_t>(n));
    }
    if (waitpid(pid, &s.status, WNOHANG) == pid) {
      s.exited = true;
      break;
    }
  }
  if (!s.exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &s.status, 0);
  }
  close(master);
  return s;
}

}  // namespace

// A "go" line inside a string is part of the string; outside one it runs the
// statement at once.
TEST(ShellPrompt, GoLineTypedInsideAString) {
  Session s = typeAtThePrompt("st.db",
                              "CREATE TABLE t(a);\n"
                              "INSERT INTO t VALUES('x\n"
                              "go\n"
                              "y');\n"
                              "INSERT INTO t VALUES('z')\n"
                              "go\n"
                              ".exit\n",
                              std::chrono::seconds(30));
  ASSERT_TRUE(s.exited) << s.screen;
  EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << s.screen;
  // Prompts show that it took the terminal for someone typing.
  EXPECT_NE(s.screen.find("sqlite> "), std::string::npos) << s.screen;
  EXPECT_NE(s.screen.find("   ...> "), std::string::npos) << s.screen;
  EXPECT_EQ(shelltest::shell({"nic", "-key", kKey, "st.db", "SELECT a FROM t ORDER BY rowid"}).out, "x\ngo\ny\nz\n");
}
