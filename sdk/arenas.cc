#include "sdk/arenas.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sdk {

namespace {

// Whether the host set the malloc setting itself, by its environment
// variable or as a tunable.
bool hostChose(const char* variable, const char* tunable) {
  if (std::getenv(variable) != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, tunable) != nullptr;
}

}  // namespace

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

}  // namespace sdk
