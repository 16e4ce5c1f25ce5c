// The library's start-up in a process of its own, so that the malloc
// arenas it leads to can be counted from the first.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "sdk/startup.h"

namespace {

// The C library's malloc arenas: malloc_info writes one <heap> per arena.
size_t Arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return 0;
  malloc_info(0, out);
  std::fclose(out);
  std::string info(text, size);
  std::free(text);
  size_t n = 0;
  for (size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++n;
  return n;
}

// Starts the library, then runs `threads` threads that allocate at the
// same time, as the engine's background threads do under load; returns the
// arenas there are then.
size_t ArenasAfterStartupAndThreads(size_t threads) {
  sdk::Startup();
  std::latch allocated(static_cast<std::ptrdiff_t>(threads));
  std::vector<std::thread> pool;
  for (size_t i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      std::vector<std::string> held(64, std::string(200, 'x'));
      allocated.arrive_and_wait();  // every thread holds its memory at once
    });
  }
  for (auto& t : pool) t.join();
  return Arenas();
}

const size_t kCores = std::max(2u, std::thread::hardware_concurrency());

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator, without arenas
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

TEST(ArenaTest, ThreadsAllocatingAtOnceShareOneArenaPerCore) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) GTEST_SKIP() << "the host's own limit";
  EXPECT_LE(ArenasAfterStartupAndThreads(8 * kCores), kCores);
}

// Run with MALLOC_ARENA_MAX set well above the cores (see the test list).
TEST(ArenaTest, AHostsOwnLimitIsKept) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) GTEST_SKIP() << "no limit of the host's";
  EXPECT_GT(ArenasAfterStartupAndThreads(8 * kCores), kCores);
}

}  // namespace
