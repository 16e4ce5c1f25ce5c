// The engine's clocks and waits, with seams for tests.
//
// Retry pauses and poll intervals go through SleepFor, so tests can record or
// shorten them; the shipped library sleeps the real time. Times that reach
// the server or name files come from NowNanos.
#ifndef QUORVEL_SDK_CLOCK_H_
#define QUORVEL_SDK_CLOCK_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace sdk {

// Blocks the calling thread for d.
void SleepFor(std::chrono::nanoseconds d);

// Calls then once d has passed, without holding the caller's thread: one
// timer thread keeps every pending wait, and ends when it has kept none for
// IdleThreadLifetime (threads.h). then runs on the timer thread and
// must only hand work on. Under a sleep seam the wait is that seam's, on a
// thread of its own, so that a test may hold it.
// With stop, then is called early, as soon as stop() holds at a
// WakeSleepers. Throws std::system_error, keeping nothing, when the thread
// the wait needs cannot be started.
void AfterPause(std::chrono::nanoseconds d, std::function<void()> then, std::function<bool()> stop = nullptr);

// Blocks the calling thread for d, or until stop() holds: stop is tested
// before the wait and again at every WakeSleepers. Returns whether stop()
// held at the end. Under a sleep seam the seam's wait replaces the real
// one, and stop is tested after it.
bool SleepUnless(std::chrono::nanoseconds d, const std::function<bool()>& stop);

// Makes every pending SleepUnless and AfterPause with a stop test it again
// (call after making one hold).
void WakeSleepers();

// The local wall clock in nanoseconds since the Unix epoch.
int64_t NowNanos();

// A monotonic clock in nanoseconds, for elapsed times.
int64_t MonotonicNanos();

namespace internal {
// Replaces SleepFor's sleeping; an empty function restores it.
void SetSleepForTesting(std::function<void(std::chrono::nanoseconds)> sleep);
// Cuts every wait (SleepFor, AfterPause) to at most most; a negative most
// removes the cut.
void SetWaitCapForTesting(std::chrono::nanoseconds most);
// Replaces the clocks; empty functions restore them.
void SetClockForTesting(std::function<int64_t()> wall, std::function<int64_t()> monotonic);
// How many AfterPause waits the timer thread keeps now (not those under a
// sleep seam).
size_t PendingPausesForTesting();
// Whether the timer thread runs now; it ends when it has kept no wait for
// IdleThreadLifetime (threads.h).
bool TimerThreadForTesting();
// How many times the timer thread has begun to wait for its earliest pause.
size_t TimedWaitsForTesting();
// Wakes the timer thread, so that, when idle, it looks at its lifetime again
// (SetIdleThreadLifetimeForTesting, threads.h).
void WakeTimerForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_CLOCK_H_
