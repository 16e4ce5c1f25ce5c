// The library's threads end before a test program does: a program that ends
// while they run or end has OpenSSL's clean-up at exit run under them, and
// the leak check at exit look at threads it cannot read (their thread-local
// clean-up, the C library's list of thread-local destructors), whose blocks
// it then reports as leaked.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/crypto/ecc.h"
#include "common/crypto/ecies.h"
#include "common/crypto/random.h"
#include "common/crypto/sha256.h"
#include "sdk/clock.h"
#include "sdk/task.h"
#include "sdk/threads.h"
#include "tests/support/library_threads.h"
#include "tests/support/receive_fixture.h"

namespace {

using testing_support::EndLibraryThreads;
using testing_support::Eventually;

// Room for a machine several times slower than an idle one.
constexpr std::chrono::seconds kEndDeadline{60};

// Work that gives a thread its own hashing and encryption contexts.
void HashAndEncrypt(int i) {
  const std::string seed = "seed" + std::to_string(i);
  const std::string pub = crypto::EccPublic(seed).value;
  uint8_t b[16];
  crypto::RandomBytes(b, sizeof b);
  (void)crypto::DecryptEcc(seed, crypto::EncryptEcc(pub, crypto::Sha256(seed)).value);
}

// Runs n jobs at once on the background pool, each on a thread of its own,
// and one pause on the timer thread; returns once all have run.
void BusyThreads(int n) {
  std::mutex mu;
  std::condition_variable cv;
  int begun = 0;
  int done = 0;
  for (int i = 0; i < n; ++i) {
    sdk::runInBackground([&, i] {
      HashAndEncrypt(i);
      std::unique_lock<std::mutex> hold(mu);
      ++begun;
      cv.notify_all();
      cv.wait(hold, [&] { return begun == n; });  // none takes two jobs
      ++done;
      cv.notify_all();
    });
  }
  sdk::AfterPause(std::chrono::nanoseconds::zero(), [&] {
    HashAndEncrypt(n);
    std::lock_guard<std::mutex> hold(mu);
    ++done;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> hold(mu);
  ASSERT_TRUE(cv.wait_for(hold, kEndDeadline, [&] { return done == n + 1; }));
}

class LibraryThreadsTest : public ::testing::Test {
 protected:
  ~LibraryThreadsTest() override { sdk::internal::SetIdleThreadLifetimeForTesting(std::chrono::nanoseconds(-1)); }
};

// Threads that wait for work with a lifetime far beyond the deadline end
// when woken with it cut.
TEST_F(LibraryThreadsTest, IdleThreadsEndWhenWokenAlthoughTheirLifetimeIsLong) {
  sdk::internal::SetIdleThreadLifetimeForTesting(std::chrono::hours(1));
  BusyThreads(16);
  EXPECT_GE(sdk::internal::LiveThreadsForTesting(), 17);
  EXPECT_TRUE(EndLibraryThreads(std::chrono::seconds(20)));
  EXPECT_EQ(sdk::internal::PoolThreadsForTesting(), 0);
  EXPECT_FALSE(sdk::internal::TimerThreadForTesting());
}

// A thread counts as live until its thread-local clean-up has ended, not
// only until its work returned.
TEST_F(LibraryThreadsTest, AThreadCountsUntilItsThreadLocalCleanUpHasEnded) {
  ASSERT_TRUE(EndLibraryThreads(kEndDeadline));
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool inCleanUp = false;
    bool release = false;
  };
  static Shared s;  // the thread outlives no test that could fail before release
  struct HeldCleanUp {
    ~HeldCleanUp() {
      std::unique_lock<std::mutex> hold(s.mu);
      s.inCleanUp = true;
      s.cv.notify_all();
      s.cv.wait(hold, [] { return s.release; });
    }
  };
  struct Release {
    ~Release() {
      std::lock_guard<std::mutex> hold(s.mu);
      s.release = true;
      s.cv.notify_all();
    }
  };
  {
    const Release release;  // also when a check below fails
    sdk::startThread("test", [] {
      static thread_local HeldCleanUp held;
      (void)&held;
    });
    std::unique_lock<std::mutex> hold(s.mu);
    ASSERT_TRUE(s.cv.wait_for(hold, kEndDeadline, [] { return s.inCleanUp; }));
    EXPECT_EQ(sdk::internal::LiveThreadsForTesting(), 1);
  }
  EXPECT_TRUE(Eventually([] { return sdk::internal::LiveThreadsForTesting() == 0; }));
}

// The program ends as soon as this test has, while the pool still hashes and
// encrypts and its threads, idle for a moment once the queue is drained, end
// one by one: unless the program waits for them, some end as it ends. Run
// alone, under the leak check, it shows whether they are left ending at the
// exit.
TEST(LibraryThreadsAtExitTest, ThreadsThatHashAndEncryptEndAsTheProgramEnds) {
  sdk::internal::SetIdleThreadLifetimeForTesting(std::chrono::milliseconds(1));
  for (int i = 0; i < 400; ++i) sdk::runInBackground([i] { HashAndEncrypt(i); });
}

}  // namespace
