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

#include "sdk/arenas.h"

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

// Starts the library, frees one block of a large listing's size, then runs
// `threads` threads that each hold `blocks` blocks somewhat larger than
// kOwnPagesFrom at once, each followed by a small block that stays, as
// threads building large texts do beside the rest; returns the bytes the
// arenas keep once the large blocks are freed.
size_t ArenaBytesAfterLargeBlocks(size_t threads, size_t blocks) {
  sdk::Startup();
  {
    std::vector<char> listing(8 * sdk::kOwnPagesFrom, 'x');
    volatile char* touched = listing.data();
    touched[0] = 'y';
  }
  constexpr size_t kLarge = sdk::kOwnPagesFrom + sdk::kOwnPagesFrom / 2;
  std::latch held(static_cast<std::ptrdiff_t>(threads));
  std::vector<std::vector<std::string>> kept(threads);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<std::string> large;
      for (size_t i = 0; i < blocks; ++i) {
        large.emplace_back(kLarge, 'x');
        kept[t].emplace_back(100, 'y');
      }
      held.arrive_and_wait();  // every thread holds its large blocks at once
    });
  }
  for (auto& t : pool) t.join();
  return mallinfo2().arena;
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

// Threads and blocks of ArenaBytesAfterLargeBlocks: 48 MiB held at once.
constexpr size_t kLargeThreads = 8, kLargeBlocks = 8;

TEST(ArenaTest, LargeBlocksFreedLeaveNothingInTheArenas) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr) GTEST_SKIP() << "the host's own size";
  EXPECT_LT(ArenaBytesAfterLargeBlocks(kLargeThreads, kLargeBlocks), size_t{16} << 20);
}

// Run with MALLOC_MMAP_THRESHOLD_ set above the large blocks (see the test list).
TEST(ArenaTest, AHostsOwnLargeBlockSizeIsKept) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) GTEST_SKIP() << "no size of the host's";
  EXPECT_GT(ArenaBytesAfterLargeBlocks(kLargeThreads, kLargeBlocks), size_t{32} << 20);
}

}  // namespace
