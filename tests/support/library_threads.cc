#include "tests/support/library_threads.h"

#include <thread>

#include "sdk/clock.h"
#include "sdk/task.h"
#include "sdk/threads.h"

namespace testing_support {

bool EndLibraryThreads(std::chrono::nanoseconds deadline) {
  sdk::internal::SetIdleThreadLifetimeForTesting(std::chrono::nanoseconds::zero());
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Woken again each round: a thread that has just finished a job (a
    // pass thread's last pass, a retry) goes idle later.
    sdk::internal::WakeIdlePoolForTesting();
    sdk::internal::WakeTimerForTesting();
    if (sdk::internal::LiveThreadsForTesting() == 0) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testing_support
