// The C library's malloc settings that the library makes for the process,
// and the freed memory it gives back once idle.
#ifndef QUORVEL_SDK_ARENAS_H_
#define QUORVEL_SDK_ARENAS_H_

#include <chrono>
#include <cstddef>
#include <functional>

namespace sdk {

// The environment variable by which a host turns the library's malloc
// settings off: with the value "off" the start-up makes no mallopt call and
// the library never trims the heaps (GiveBackWhenIdle), so that the host's
// own settings stay as the host made them. Read once, by the start-up.
inline constexpr char kMallocSettingsVariable[] = "QUORVEL_MALLOC_SETTINGS";

// Makes the settings below unless the host turned them off
// (kMallocSettingsVariable). Called by the start-up, before the engine
// starts any thread.
void ApplyMallocSettings();

// Whether the host left the library's malloc settings on (true until
// ApplyMallocSettings read the environment).
bool MallocSettingsOn();

// Caps the malloc arenas of the process at one per core (at least two).
//
// The C library gives a thread that allocates while others do an arena of
// its own, up to eight per core, and keeps what is freed in an arena for
// that arena instead of returning it. The engine runs up to
// kMaxBackgroundThreads background threads besides the host's, each with
// short-lived peaks (views of a search, pages, replies): with an arena each,
// a busy process keeps the peaks of every arena and its resident size grows
// far past what it holds. The cap limits the arenas made from then on: those
// that the host's threads already have stay. A host that chose a limit
// itself (the MALLOC_ARENA_MAX or GLIBC_TUNABLES environment variables)
// keeps its own.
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
// itself (MALLOC_MMAP_THRESHOLD_ or GLIBC_TUNABLES) keeps its own; a size
// set with mallopt cannot be read back, so a host that set one before
// loading the library turns the settings off (kMallocSettingsVariable).
void FixMallocLargeBlocks();

// The idle pool looks at the freed memory at most this often, and trims
// when the arenas hold at least kTrimFrom bytes free.
inline constexpr std::chrono::seconds kTrimInterval{5};
inline constexpr size_t kTrimFrom = 32 << 20;

// Called by the background pool when its last busy thread has finished its
// work: after a burst of work, gives the pages of the memory freed inside
// the arenas back to the system (malloc_trim). It looks (reads the resident
// size, then the arenas' free bytes) at most every kTrimInterval.
// Returns how long the pool, if it stays idle, waits before it calls again
// (a burst that ended sooner after the last look); zero when it need not.
// Runs on the calling pool thread; nothing when the settings are off.
std::chrono::nanoseconds GiveBackWhenIdle() noexcept;

namespace internal {
// Forgets the last trim and the settings read, and restores kTrimInterval
// (tests).
void ResetMallocSettingsForTesting();
// Replaces kTrimInterval (tests).
void SetTrimIntervalForTesting(std::chrono::nanoseconds interval);
// Makes read give the resident size instead of /proc/self/statm; an empty
// function removes the seam (tests).
void SetResidentSizeForTesting(std::function<size_t()> read);
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_ARENAS_H_
