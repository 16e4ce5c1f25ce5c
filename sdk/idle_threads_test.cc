// Service threads that find no work end, so that a thread limit reached by a
// burst lifts once the burst is over, and later work starts threads again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include <gtest/gtest.h>

#include "sdk/attach/upload_workers.h"
#include "sdk/clock.h"
#include "sdk/task.h"
#include "sdk/threads.h"
#include "tests/support/receive_fixture.h"

namespace sdk {
namespace {

using testing_support::Eventually;

class IdleThreadsTest : public ::testing::Test {
 protected:
  IdleThreadsTest() { internal::SetIdleThreadLifetimeForTesting(std::chrono::milliseconds(20)); }
  ~IdleThreadsTest() override {
    internal::SetThreadRefusalForTesting(nullptr);
    internal::SetIdleThreadLifetimeForTesting(std::chrono::nanoseconds(-1));
  }
};

// Jobs the server holds (previews) take every thread a per-user limit
// allows; once they end, the pool gives its threads back, and an upload
// worker, refused while the limit held, starts and runs.
TEST_F(IdleThreadsTest, ALimitReachedByHeldJobsLiftsOnceTheyEnd) {
  constexpr int kLimit = 30;
  constexpr int kHeld = 200;
  // The pool's threads alone hold the limit.
  internal::SetThreadRefusalForTesting([](std::string_view) { return internal::PoolThreadsForTesting() >= kLimit; });
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int done = 0;
  for (int i = 0; i < kHeld; ++i) {
    runInBackground([&] {
      std::unique_lock<std::mutex> hold(mu);
      cv.wait(hold, [&] { return release; });
      ++done;
      cv.notify_all();
    });
  }
  // Idle threads of earlier tests take held jobs too; the pool grows to the
  // limit, or beyond when they were more.
  ASSERT_TRUE(Eventually([] { return internal::PoolThreadsForTesting() >= kLimit; }));
  EXPECT_FALSE(queueUpload([] {}));  // no thread for a worker: nothing kept
  {
    std::unique_lock<std::mutex> hold(mu);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(20), [&] { return done == kHeld; }));
  }
  std::atomic<bool> uploaded{false};
  EXPECT_TRUE(Eventually([&] { return queueUpload([&] { uploaded = true; }); }));
  EXPECT_TRUE(Eventually([&] { return uploaded.load(); }));
  EXPECT_TRUE(Eventually([] { return internal::PoolThreadsForTesting() == 0; }));
}

// The timer thread ends when it keeps no pause, and a later pause starts it
// again.
TEST_F(IdleThreadsTest, TheTimerEndsWhenIdleAndALaterPauseStartsIt) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> ran{false};
    AfterPause(std::chrono::milliseconds(1), [&] { ran = true; });
    EXPECT_TRUE(Eventually([&] { return ran.load(); }));
    EXPECT_TRUE(Eventually([] { return !internal::TimerThreadForTesting(); }));
  }
}

}  // namespace
}  // namespace sdk
