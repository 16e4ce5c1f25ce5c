/*
 * Keeps the single reply target, the pending result and the wake callbacks under one mutex.
 * TakeOver and Closed move the target, Publish stores a result and wakes the owning loop, and Step
 * sends it once on that loop.
 */
#include "Snapwell/core/reply_state.h"

namespace snapwell {

void ReplyState::TakeOver(ReplyTarget target) {
  std::lock_guard lock(replyLock_);
  replyConnection_ = target;
  // A new command drops any result not yet sent.
  pendingResultType_ = CAPTURE_RESULT_NONE;
  replyText_.clear();
}

void ReplyState::Closed(ReplyTarget target) {
  std::lock_guard lock(replyLock_);
  if (replyConnection_ == target) replyConnection_.reset();
}

void ReplyState::SetWake(int loop, Wake wake) {
  std::lock_guard lock(replyLock_);
  wakes_[loop] = std::move(wake);
}

void ReplyState::Publish(int type, ResultRecord record) {
  // The wake is copied out and called after the lock is released, since a wake may call pending(),
  // which would deadlock on this non-recursive mutex.
  Wake wake;
  {
    std::lock_guard lock(replyLock_);
    resultDictionary_ = std::move(record);
    pendingResultType_ = type;
    // Without a target the next step of either loop drops the result.
    if (replyConnection_) {
      auto it = wakes_.find(replyConnection_->loop);
      if (it != wakes_.end()) wake = it->second;
    }
  }
  if (wake) wake();
}

bool ReplyState::Step(int loop, const Send& send) {
  std::lock_guard lock(replyLock_);
  replyText_.clear();
  // The order matters: nothing pending does nothing, no target drops the result, and a target on
  // the other loop keeps it for that loop's step.
  if (pendingResultType_ == CAPTURE_RESULT_NONE) return false;
  if (!replyConnection_) {
    pendingResultType_ = CAPTURE_RESULT_NONE;
    return false;
  }
  if (replyConnection_->loop != loop) return false;
  replyText_ = "1" + PrettyJson(resultDictionary_);
  pendingResultType_ = CAPTURE_RESULT_NONE;
  // The send runs inside the lock.
  send(replyConnection_->connection, replyText_);
  // Clearing the target makes each result go out at most once.
  replyConnection_.reset();
  replyText_.clear();
  // Releases the memory of a possibly large reply text.
  replyText_.shrink_to_fit();
  return true;
}

// fn must not call other methods of this object, as the mutex is not recursive.
void ReplyState::Locked(const std::function<void()>& fn) {
  std::lock_guard lock(replyLock_);
  fn();
}

std::optional<ReplyTarget> ReplyState::target() {
  std::lock_guard lock(replyLock_);
  return replyConnection_;
}

int ReplyState::pending() {
  std::lock_guard lock(replyLock_);
  return pendingResultType_;
}

}  // namespace snapwell
