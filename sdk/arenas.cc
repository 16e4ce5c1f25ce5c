#include "sdk/arenas.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "common/no_destructor.h"
#include "sdk/clock.h"

namespace sdk {

namespace {

std::atomic<bool> settingsOn{true};
std::atomic<int64_t> trimInterval{std::chrono::nanoseconds(kTrimInterval).count()};

// Whether the host set the malloc setting itself, by its environment
// variable or as a tunable.
bool hostChose(const char* variable, const char* tunable) {
  if (std::getenv(variable) != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, tunable) != nullptr;
}

// Replaces the reading of the resident size (tests).
struct ResidentSeam {
  std::mutex mu;
  std::function<size_t()> read;
};

ResidentSeam& residentSeam() {
  static NoDestructor<ResidentSeam> seam;
  return *seam;
}

// The resident size of the process in bytes; 0 when it cannot be read.
size_t residentBytes() {
  {
    ResidentSeam& seam = residentSeam();
    std::lock_guard<std::mutex> hold(seam.mu);
    if (seam.read) return seam.read();
  }
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  return got == 2 ? static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// When the idle pool last looked at the freed memory.
struct Trims {
  std::mutex mu;
  int64_t last = 0;  // monotonic time of the last look (statm read); 0 for none
};

Trims& trims() {
  static NoDestructor<Trims> state;
  return *state;
}

}  // namespace

void ApplyMallocSettings() {
  const char* value = std::getenv(kMallocSettingsVariable);
  settingsOn.store(value == nullptr || std::strcmp(value, "off") != 0);
  if (!settingsOn.load()) return;
  CapMallocArenas();
  FixMallocLargeBlocks();
}

bool MallocSettingsOn() { return settingsOn.load(); }

void CapMallocArenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  if (hostChose("MALLOC_ARENA_MAX", "glibc.malloc.arena_max")) return;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(cores));
#endif
}

void FixMallocLargeBlocks() {
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD)
  if (hostChose("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold")) return;
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
#endif
}

std::chrono::nanoseconds GiveBackWhenIdle() noexcept {
#if defined(__GLIBC__)
  if (!MallocSettingsOn()) return {};
  Trims& state = trims();
  std::unique_lock<std::mutex> hold(state.mu, std::try_to_lock);
  if (!hold) return {};  // another pool thread looks now
  const int64_t now = MonotonicNanos();
  const int64_t interval = trimInterval.load();
  if (state.last != 0 && now - state.last < interval) return std::chrono::nanoseconds(state.last + interval - now);
  // Cheap before the walk through the arenas: a small process has little
  // to give back. Even so a look counts, so that a small process busy with
  // short jobs reads its size at most once per interval, not at every idle
  // moment.
  state.last = now;
  if (residentBytes() < kTrimFrom) return {};
  if (mallinfo2().fordblks < kTrimFrom) return {};  // little to give back
  malloc_trim(0);
#endif
  return {};
}

namespace internal {

void ResetMallocSettingsForTesting() {
  settingsOn.store(true);
  trimInterval.store(std::chrono::nanoseconds(kTrimInterval).count());
  std::lock_guard<std::mutex> hold(trims().mu);
  trims().last = 0;
}

void SetTrimIntervalForTesting(std::chrono::nanoseconds interval) { trimInterval.store(interval.count()); }

void SetResidentSizeForTesting(std::function<size_t()> read) {
  ResidentSeam& seam = residentSeam();
  std::lock_guard<std::mutex> hold(seam.mu);
  seam.read = std::move(read);
}

}  // namespace internal

}  // namespace sdk
