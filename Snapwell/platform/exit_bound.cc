/*
 * Arm starts at most one watcher thread, which waits on finished_ for done_. The destructor sets
 * done_ under the mutex and joins the thread; a watcher that times out first ends the process.
 */
#include "Snapwell/platform/exit_bound.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace snapwell {

namespace {

[[noreturn]] void EndNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

ExitBound::~ExitBound() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  finished_.notify_all();
  thread_.join();
}

void ExitBound::Arm(int status, std::chrono::milliseconds bound) {
  if (thread_.joinable()) return;
  try {
    thread_ = std::thread([this, status, bound] {
      std::unique_lock lock(mu_);
      // The predicate also covers spurious wakeups and a notify sent before the wait began.
      if (!finished_.wait_for(lock, bound, [this] { return done_; })) EndNow(status);
    });
  } catch (const std::system_error&) {
    EndNow(status);
  }
}

}  // namespace snapwell
