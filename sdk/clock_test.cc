#include "sdk/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace sdk {
namespace {

// Polls cond until it holds or 20 seconds have passed; returns cond().
template <typename Cond>
bool Within20Seconds(Cond cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return cond();
}

// WakeSleepers takes the pause that the timer thread is waiting for out of
// its table and puts it back as due now: the thread goes on from a copy of
// the old deadline, never from the entry it was taken from (a sanitizer
// build catches such a read), and runs the pause's work at once.
TEST(Timer, WakesThePauseItWaitsFor) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const size_t waits = internal::TimedWaitsForTesting();
  AfterPause(
      std::chrono::hours(1), [ran] { ran->store(true); }, [stop] { return stop->load(); });
  // The timer thread waits, having counted its wait under the lock that
  // WakeSleepers takes next.
  ASSERT_TRUE(Within20Seconds([&] { return internal::TimedWaitsForTesting() > waits; }));
  stop->store(true);
  WakeSleepers();
  EXPECT_TRUE(Within20Seconds([&] { return ran->load(); }));
}

}  // namespace
}  // namespace sdk
