// Running out of memory while the reader gathers a statement. The test owns
// the allocator: once armed, every request from a given size on fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "shell_harness.h"

namespace {

std::atomic<size_t> failFrom{0};

void* allocate(size_t n) {
  size_t limit = failFrom.load(std::memory_order_relaxed);
  if (limit && n >= limit) return nullptr;
  return malloc(n ? n : 1);
}

// Out of line, so that the compiler does not pair an inlined free with new.
__attribute__((noinline)) void release(void* p) noexcept { free(p); }

}  // namespace

void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

TEST(ShellMemory, StatementThatCannotBeStartedOrGrown) {
  const std::string big(200000, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::string err;
  } cases[] = {
      {"started", "SELECT '" + big + "';\n", "out of memory\n"},
      {"grown", "SELECT '\n" + big + "';\n", "nic: out of memory!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failFrom = 100000;
    shelltest::ShellRun r = shelltest::shell({"nic", "st.db"}, c.input);
    failFrom = 0;
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.err, c.err);
  }
}
