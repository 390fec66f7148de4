#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/mutex.h"

using kova::Mutex;
using kova::WaitResult;

namespace {
// Runs `f` on another thread and returns its result.
template <typename F>
auto onOtherThread(F f) {
  decltype(f()) r{};
  std::thread t([&] { r = f(); });
  t.join();
  return r;
}

// A release the caller does not own, made to see it refused (named in
// tests/tsan.supp).
bool unlockNotOwned(Mutex& m) { return m.unlock(); }
}  // namespace

TEST(Mutex, RecursiveOwnershipAndForeignUnlock) {
  Mutex m;
  ASSERT_TRUE(m.valid());
  EXPECT_EQ(m.lock(0), WaitResult::Acquired);
  EXPECT_EQ(m.lock(0), WaitResult::Acquired);
  EXPECT_FALSE(onOtherThread([&] { return unlockNotOwned(m); }));  // not the owner
  EXPECT_EQ(onOtherThread([&] { return m.lock(20); }), WaitResult::Timeout);
  EXPECT_TRUE(m.unlock());
  EXPECT_EQ(onOtherThread([&] { return m.lock(20); }), WaitResult::Timeout);  // still held once
  EXPECT_TRUE(m.unlock());
  EXPECT_FALSE(unlockNotOwned(m));  // no ownership left
  // Free now: another thread takes and gives it back.
  EXPECT_TRUE(onOtherThread([&] { return m.lock(0) == WaitResult::Acquired && m.unlock(); }));
}

TEST(Mutex, TimedWaitLastsItsTime) {
  Mutex m;
  ASSERT_EQ(m.lock(-1), WaitResult::Acquired);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(onOtherThread([&] { return m.lock(150); }), WaitResult::Timeout);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 5000);
  m.unlock();
}

TEST(Mutex, OwnerThreadThatEndsAbandonsIt) {
  Mutex m;
  // The owner locks twice and ends without unlocking.
  std::thread([&] {
    m.lock(-1);
    m.lock(-1);
  }).join();
  EXPECT_EQ(m.lock(1000), WaitResult::Abandoned);
  // The new owner holds it once, and the mutex works normally afterwards.
  EXPECT_EQ(onOtherThread([&] { return m.lock(20); }), WaitResult::Timeout);
  EXPECT_TRUE(m.unlock());
  EXPECT_EQ(onOtherThread([&] { return m.lock(0) == WaitResult::Acquired && m.unlock(); }), true);
  EXPECT_EQ(m.lock(0), WaitResult::Acquired);
  m.unlock();
}
