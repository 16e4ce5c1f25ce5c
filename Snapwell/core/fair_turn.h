// A lock handed out in the order it was asked for.
//
// The two command loops take turns applying commands. With a plain mutex the
// loop that just let go of the turn takes it again at once when its peer
// floods it with commands, and the other loop's command waits behind the
// whole flood; here each waiter is served in its turn.
#ifndef SNAPWELL_CORE_FAIR_TURN_H_
#define SNAPWELL_CORE_FAIR_TURN_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace snapwell {

class FairTurn {
 public:
  // Waits for the turn (BasicLockable, for std::lock_guard).
  void lock() {
    std::unique_lock guard(mu_);
    const uint64_t ticket = next_++;
    served_.wait(guard, [&] { return serving_ == ticket; });
  }
  // Gives the turn to the longest waiter.
  void unlock() {
    {
      std::lock_guard guard(mu_);
      ++serving_;
    }
    served_.notify_all();
  }
  // How many wait for the turn now (for tests).
  uint64_t waiting() {
    std::lock_guard guard(mu_);
    return next_ - serving_ - (next_ > serving_ ? 1 : 0);
  }

 private:
  std::mutex mu_;
  std::condition_variable served_;
  uint64_t next_ = 0;     // the ticket the next caller gets
  uint64_t serving_ = 0;  // the ticket that holds the turn
};

}  // namespace snapwell

#endif  // SNAPWELL_CORE_FAIR_TURN_H_
