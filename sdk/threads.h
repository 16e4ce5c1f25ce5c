// Starting the engine's own threads, with a seam for tests.
//
// The threads that serve the engine's tasks (the background pool, the timer,
// the upload workers, the synchronisations and the fetch) are started here, so that a test can make the start
// fail as a thread or process limit would.
#ifndef QUORVEL_SDK_THREADS_H_
#define QUORVEL_SDK_THREADS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace sdk {

// How long a service thread without work (the background pool's, the
// timer's) waits for more before it ends: threads made for a burst are given
// back, so that a thread limit the burst reached lifts, and later work
// starts threads again.
inline constexpr std::chrono::seconds kIdleThreadLifetime{10};
std::chrono::nanoseconds IdleThreadLifetime();

// Whether a thread idle since since has reached IdleThreadLifetime.
bool IdleLifetimeOver(std::chrono::steady_clock::time_point since);

// Waits on wake, with hold locked, until ready() holds (true), or until the
// thread has waited IdleThreadLifetime without it (false: the thread ends).
// The lifetime is read again whenever the wait is woken.
bool WaitWhileIdle(std::unique_lock<std::mutex>& hold, std::condition_variable& wake,
                   const std::function<bool()>& ready);

// Runs body on a new detached thread; role names the thread's job. Throws
// std::system_error, as std::thread does, when no thread can be created;
// body is then not run.
void startThread(std::string_view role, std::function<void()> body);

namespace internal {
// How many threads startThread has started, or tried to, since the load.
uint64_t ThreadsStartedForTesting();
// While refuse(role) holds, starting a thread of that role fails as at a
// thread limit; an empty function removes the seam.
void SetThreadRefusalForTesting(std::function<bool(std::string_view role)> refuse);
// Replaces kIdleThreadLifetime; a negative lifetime restores it. A thread
// already waiting keeps the lifetime it began its wait with until its wait
// is woken (WakeIdlePoolForTesting, task.h; WakeTimerForTesting, clock.h).
void SetIdleThreadLifetimeForTesting(std::chrono::nanoseconds lifetime);
// How many threads startThread started that have not yet ended: a thread
// counts until the kernel has let it go, after its thread-local clean-up
// and everything else the C library does as a thread ends.
int LiveThreadsForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_THREADS_H_
