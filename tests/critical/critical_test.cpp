#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Lang/Critical.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "test_util.h"

namespace {

struct Box {
  std::string text, caption;
  unsigned style;
};
// The handler can run on a waiting thread while the test thread reads the list, so both go through
// this mutex.
std::mutex gBoxesMutex;
std::vector<Box> gBoxes;

int recordBox(const char* text, const char* caption, unsigned style) {
  std::lock_guard<std::mutex> lock(gBoxesMutex);
  gBoxes.push_back({text, caption, style});
  return kIdOk;
}

size_t boxCount() {
  std::lock_guard<std::mutex> lock(gBoxesMutex);
  return gBoxes.size();
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using kovatest::waitFor;

// Standard error (where the default box sink writes) into a file while the
// object lives, readable meanwhile.
class StderrFile {
 public:
  StderrFile() : path_(kovatest::tempDir() + "/stderr.txt") {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrFile() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  std::string text() const { return kovatest::readFile(path_); }

 private:
  std::string path_;
  int saved_ = -1;
};

class CriticalTest : public testing::Test {
 protected:
  void SetUp() override {
    KovaSetMessageBoxHandler(recordBox);
    {
      std::lock_guard<std::mutex> lock(gBoxesMutex);
      gBoxes.clear();  // boxes of an earlier test in the same process
    }
    KovaSetSetting("SUPPORT_CONTACT", "pomoc@example.test");
    KovaSetSetting("CRITICAL_WAIT_MS", "60000");
  }
  void TearDown() override { KovaSetMessageBoxHandler(nullptr); }
};

// Locks `c` on a thread of its own, sets `owned`, and unlocks when `release` is set.
struct Contender {
  std::atomic<bool> owned{false}, release{false};
  std::thread t;
  explicit Contender(Critical& c) {
    t = std::thread([this, &c] {
      c.lock();
      owned = true;
      while (!release) pause(1);
      c.unlock();
    });
  }
  bool waitOwned(int ms) {
    return waitFor([&] { return owned.load(); }, ms);
  }
  ~Contender() {
    release = true;
    t.join();
  }
};

// A release the caller does not own, made to see it ignored (named in
// tests/tsan.supp).
void unlockNotOwned(Critical& c) { c.unlock(); }

}  // namespace

TEST_F(CriticalTest, ReentryAndReleaseAcrossThreads) {
  Critical c;
  c.lock();
  c.lock();  // re-entry returns at once
  Contender other(c);
  EXPECT_FALSE(other.waitOwned(100));
  std::thread([&] { unlockNotOwned(c); }).join();  // not the owner: no effect
  EXPECT_FALSE(other.waitOwned(100));
  c.unlock();
  EXPECT_FALSE(other.waitOwned(100));  // still held once
  c.unlock();
  EXPECT_TRUE(other.waitOwned(60000));
  EXPECT_EQ(boxCount(), 0u);
}

TEST_F(CriticalTest, TimedOutWaitShowsTheBoxAndWaitsAgain) {
  KovaSetSetting("CRITICAL_WAIT_MS", "80");
  Critical c;
  c.lock();
  Contender other(c);
  waitFor([] { return boxCount() >= 1; }, 60000);
  c.setName(QelString("mutex baza"));  // the next box shows the new label
  size_t renamedAt = boxCount();
  waitFor([&] { return boxCount() >= renamedAt + 2; }, 60000);
  EXPECT_FALSE(other.owned);
  c.unlock();
  EXPECT_TRUE(other.waitOwned(60000));

  std::lock_guard<std::mutex> lock(gBoxesMutex);
  ASSERT_GE(gBoxes.size(), 3u);
  const std::string prefix =
      "Program dziala poprawnie\n prosze opisac sytuacje w jakiej pojawil sie ten komunikat \n"
      " pod adresem pomoc@example.test\nname: ";
  EXPECT_EQ(gBoxes.front().text, prefix + "no name mutex");
  EXPECT_EQ(gBoxes.back().text, prefix + "mutex baza");
  for (const Box& b : gBoxes) {
    EXPECT_EQ(b.caption, "Blokada");
    EXPECT_EQ(b.style, kMbOk | kMbIconError);
  }
}

// The box reads "... pod adresem <contact>": out of the box the contact is an address.
TEST_F(CriticalTest, DefaultContactIsAnAddress) {
  ASSERT_EQ(KovaSetSetting("SUPPORT_CONTACT", nullptr), 1);
  unsetenv("KOVA_SUPPORT_CONTACT");
  KovaSetSetting("CRITICAL_WAIT_MS", "30");
  Critical c;
  c.lock();
  {
    Contender other(c);
    waitFor([] { return boxCount() >= 1; }, 60000);
    c.unlock();
    EXPECT_TRUE(other.waitOwned(60000));
  }
  std::lock_guard<std::mutex> lock(gBoxesMutex);
  ASSERT_FALSE(gBoxes.empty());
  const std::string& text = gBoxes.front().text;
  const std::string before = " pod adresem ", after = "\nname: ";
  size_t from = text.find(before), to = text.find(after);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << text;
  const std::string contact = text.substr(from + before.size(), to - from - before.size());
  EXPECT_TRUE(std::regex_match(contact, std::regex("[A-Za-z0-9._-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+")))
      << contact;
}

TEST_F(CriticalTest, WithoutAUserTheBoxDoesNotBlock) {
  KovaSetMessageBoxHandler(nullptr);  // the default sink: a line on stderr, answered at once
  KovaSetSetting("CRITICAL_WAIT_MS", "30");
  Critical c(QelString("bez okna"));
  c.lock();
  StderrFile err;
  {
    Contender other(c);
    // Shown, answered, and the wait taken up again: a second box follows.
    EXPECT_TRUE(waitFor([&] { return err.text().find("name: bez okna\n[Blokada]") != std::string::npos; }, 60000))
        << err.text();
    EXPECT_FALSE(other.owned);
    c.unlock();
    EXPECT_TRUE(other.waitOwned(60000));
  }
  EXPECT_NE(err.text().find("[Blokada] Program dziala poprawnie"), std::string::npos) << err.text();
}

TEST_F(CriticalTest, OwnerThreadThatEndsLeavesItFree) {
  KovaSetSetting("CRITICAL_WAIT_MS", "100");
  Critical c(QelString("porzucony"));
  std::thread([&] { c.lock(); }).join();  // ends while owning it
  auto t0 = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  c.lock();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(boxCount(), 0u);
  EXPECT_NE(out.find("porzucony"), std::string::npos) << out;  // logged
  // The new owner holds it for real.
  Contender other(c);
  EXPECT_FALSE(other.waitOwned(150));
  c.unlock();
  EXPECT_TRUE(other.waitOwned(60000));
}

TEST_F(CriticalTest, MakesNoFiles) {
  std::filesystem::create_directory("files");
  {
    Critical c;
    c.setConfig(3);
    c.lock();
    c.unlock();
  }
  EXPECT_TRUE(std::filesystem::is_empty("files"));
  // The one entry is the "files" folder made above, so the count relies on the test starting in an
  // empty working folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}
