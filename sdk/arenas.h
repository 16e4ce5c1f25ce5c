// The C library's malloc arenas and where its large blocks come from.
#ifndef QUORVEL_SDK_ARENAS_H_
#define QUORVEL_SDK_ARENAS_H_

#include <cstddef>

namespace sdk {

// Caps the malloc arenas of the process at one per core (at least two).
//
// The C library gives a thread that allocates while others do an arena of
// its own, up to eight per core, and keeps what is freed in an arena for
// that arena instead of returning it. The engine runs up to
// kMaxBackgroundThreads background threads besides the host's, each with
// short-lived peaks (views of a search, pages, replies): with an arena each,
// a busy process keeps the peaks of every arena and its resident size grows
// far past what it holds. A host that chose a limit itself (the
// MALLOC_ARENA_MAX or GLIBC_TUNABLES environment variables) keeps its own.
// Called by the start-up, before the engine starts any thread.
void CapMallocArenas();

// Blocks of at least this size get pages of their own, returned when freed.
inline constexpr size_t kOwnPagesFrom = 512 * 1024;

// Fixes the size from which the C library gives a block pages of its own
// at kOwnPagesFrom.
//
// Left to itself, the C library raises that size to the largest such block
// freed so far (up to 32 MiB): after one large listing or search result,
// every later one up to that size is cut from the arenas, where the short-
// lived texts and lists that many threads build at once leave holes that
// the small blocks allocated meanwhile keep resident, and the resident size
// keeps creeping up. Fixed, one 256 KiB attachment piece still comes from
// the arenas and larger texts are returned whole. A host that chose the size
// itself (MALLOC_MMAP_THRESHOLD_ or GLIBC_TUNABLES) keeps its own. Called by
// the start-up.
void FixMallocLargeBlocks();

}  // namespace sdk

#endif  // QUORVEL_SDK_ARENAS_H_
