// The number of the C library's malloc arenas.
#ifndef QUORVEL_SDK_ARENAS_H_
#define QUORVEL_SDK_ARENAS_H_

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

}  // namespace sdk

#endif  // QUORVEL_SDK_ARENAS_H_
