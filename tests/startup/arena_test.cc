// The library's start-up in a process of its own, so that the malloc
// arenas it leads to can be counted from the first.
#include <gtest/gtest.h>
#include <malloc.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/arenas.h"
#include "sdk/startup.h"
#include "sdk/task.h"
#include "tests/support/allocator.h"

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

using testing_support::kOwnAllocator;

// Whether the host turned the library's malloc settings off (see the test
// list).
bool SettingsOff() {
  const char* value = std::getenv(sdk::kMallocSettingsVariable);
  return value != nullptr && std::strcmp(value, "off") == 0;
}

// The resident size of the process in bytes.
size_t Resident() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(ArenaTest, ThreadsAllocatingAtOnceShareOneArenaPerCore) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) GTEST_SKIP() << "the host's own limit";
  if (SettingsOff()) GTEST_SKIP() << "the library's settings are off";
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
  if (SettingsOff()) GTEST_SKIP() << "the library's settings are off";
  EXPECT_LT(ArenaBytesAfterLargeBlocks(kLargeThreads, kLargeBlocks), size_t{16} << 20);
}

// Run with MALLOC_MMAP_THRESHOLD_ set above the large blocks (see the test list).
TEST(ArenaTest, AHostsOwnLargeBlockSizeIsKept) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) GTEST_SKIP() << "no size of the host's";
  EXPECT_GT(ArenaBytesAfterLargeBlocks(kLargeThreads, kLargeBlocks), size_t{32} << 20);
}

// Run with the library's settings off (see the test list): a size the host
// set with mallopt before the start-up stays, and so do the arenas its
// threads make.
TEST(ArenaTest, AHostThatTurnedTheSettingsOffKeepsItsOwn) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (!SettingsOff()) GTEST_SKIP() << "the library's settings are on";
  ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 4 << 20), 1);
  EXPECT_GT(ArenaBytesAfterLargeBlocks(kLargeThreads, kLargeBlocks), size_t{32} << 20);
  EXPECT_GT(ArenasAfterStartupAndThreads(8 * kCores), kCores);
}

// A burst of background work: 32 jobs hold 8 MiB each at once in small
// blocks and free them, but small blocks that stay (pins) between the freed
// ones keep the pages resident inside the arenas. Returns when the jobs
// have freed their blocks.
class Burst {
 public:
  Burst() {
    std::latch allocated(kJobs), done(kJobs);
    for (int i = 0; i < kJobs; ++i) {
      sdk::runInBackground([&] {
        std::vector<void*> blocks;
        for (size_t got = 0; got < kPerJob; got += kBlock) {
          blocks.push_back(std::malloc(kBlock));
          std::memset(blocks.back(), 1, kBlock);
          if (blocks.size() % kBlocksPerPin == 0) {
            std::lock_guard<std::mutex> hold(mu_);
            pins_.push_back(std::malloc(64));
          }
        }
        allocated.arrive_and_wait();  // every job holds its blocks at once
        for (void* block : blocks) std::free(block);
        done.count_down();
      });
    }
    done.wait();
  }
  ~Burst() {
    std::lock_guard<std::mutex> hold(mu_);
    for (void* pin : pins_) std::free(pin);
  }

 private:
  static constexpr int kJobs = 32;
  static constexpr size_t kPerJob = 8 << 20, kBlock = 4096, kBlocksPerPin = 64;
  std::mutex mu_;
  std::vector<void*> pins_;
};

// Polls until the resident size is at most limit; false when it is not
// within 20 seconds.
bool ResidentFallsTo(size_t limit) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Resident() > limit) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

constexpr size_t kLeft = size_t{64} << 20;  // of the 256 MiB a burst freed

// Once the pool is idle after a burst, the freed pages go back to the system.
TEST(ArenaTest, FreedMemoryGoesBackOnceThePoolIsIdle) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (SettingsOff()) GTEST_SKIP() << "the library's settings are off";
  sdk::internal::ResetMallocSettingsForTesting();
  sdk::Startup();
  const size_t before = Resident();
  Burst burst;
  EXPECT_TRUE(ResidentFallsTo(before + kLeft)) << "before the burst " << before << ", now " << Resident();
}

// A burst that ends sooner after the last trim than the interval between
// trims is trimmed once the interval has passed, the pool idle meanwhile.
TEST(ArenaTest, ABurstSoonAfterATrimIsTrimmedOnceTheIntervalPassed) {
  if (kOwnAllocator) GTEST_SKIP() << "not the C library's malloc";
  if (SettingsOff()) GTEST_SKIP() << "the library's settings are off";
  sdk::internal::ResetMallocSettingsForTesting();
  sdk::internal::SetTrimIntervalForTesting(std::chrono::seconds(2));
  sdk::Startup();
  const size_t before = Resident();
  {
    Burst first;
    ASSERT_TRUE(ResidentFallsTo(before + kLeft));
  }
  Burst second;
  EXPECT_TRUE(ResidentFallsTo(before + kLeft)) << "before the bursts " << before << ", now " << Resident();
  sdk::internal::ResetMallocSettingsForTesting();
}

}  // namespace
