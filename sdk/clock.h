// The engine's clocks and waits, with seams for tests.
//
// Retry pauses and poll intervals go through SleepFor, so tests can record or
// shorten them; the shipped library sleeps the real time. Times that reach
// the server or name files come from NowNanos.
#ifndef QUORVEL_SDK_CLOCK_H_
#define QUORVEL_SDK_CLOCK_H_

#include <chrono>
#include <cstdint>
#include <functional>

namespace sdk {

// Blocks the calling thread for d.
void SleepFor(std::chrono::nanoseconds d);

// The local wall clock in nanoseconds since the Unix epoch.
int64_t NowNanos();

// A monotonic clock in nanoseconds, for elapsed times.
int64_t MonotonicNanos();

namespace internal {
// Replaces SleepFor's sleeping; an empty function restores it.
void SetSleepForTesting(std::function<void(std::chrono::nanoseconds)> sleep);
// Replaces the clocks; empty functions restore them.
void SetClockForTesting(std::function<int64_t()> wall, std::function<int64_t()> monotonic);
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_CLOCK_H_
