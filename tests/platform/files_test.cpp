// Writing to a FIFO or pipe whose reader may have gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/files.h"

namespace {

bool sigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

}  // namespace

// A reader that has gone fails the write: with SIGPIPE at its default the
// process would end here. Nothing is left pending and the mask is as before.
TEST(Files, WriteAndCloseSurvivesAReaderThatHasGone) {
  ASSERT_NE(signal(SIGPIPE, SIG_DFL), SIG_ERR);
  struct Case {
    const char* name;
    bool readerGone;
  } cases[] = {{"reader there", false}, {"reader gone", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (c.readerGone) close(fds[0]);
    FILE* f = fdopen(fds[1], "ab");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kova::files::writeAndClose(f, "line\r\n"), !c.readerGone);
    EXPECT_FALSE(sigpipePending());
    EXPECT_FALSE(sigpipeBlocked());
    if (!c.readerGone) {
      char got[16] = {};
      EXPECT_EQ(read(fds[0], got, sizeof got), 6);
      EXPECT_EQ(std::string(got), "line\r\n");
      close(fds[0]);
    }
  }
}
