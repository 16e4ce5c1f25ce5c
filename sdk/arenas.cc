#include "sdk/arenas.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sdk {

namespace {

bool hostChoseArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr;
}

}  // namespace

void CapMallocArenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  if (hostChoseArenas()) return;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(cores));
#endif
}

}  // namespace sdk
