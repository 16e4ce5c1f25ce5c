/*
 * Implements the gate with one mutex guarding the announced count, the held flag, the failure mark
 * and the deferred callbacks. A single condition variable serves both waits: uploads waiting for
 * the gate to be free, and the sender waiting for the count to reach zero.
 */
#include "sdk/attach/upload_gate.h"

#include "common/logger/logger.h"
#include "common/no_destructor.h"

namespace sdk {

void UploadGate::Announce() {
  std::lock_guard<std::mutex> hold(mu_);
  announced_++;
}

void UploadGate::Acquire() {
  std::unique_lock<std::mutex> hold(mu_);
  cv_.wait(hold, [this] { return !held_; });
  held_ = true;
}

void UploadGate::Release() {
  std::vector<std::function<void()>> open;
  {
    std::lock_guard<std::mutex> hold(mu_);
    held_ = false;
    announced_--;
    if (announced_ == 0) open.swap(whenOpen_);
  }
  // notify_all is needed because the same variable wakes both kinds of waiter.
  cv_.notify_all();
  // The callbacks were swapped out under the lock and run after it is dropped, so one may call
  // back into the gate without deadlocking.
  for (auto& then : open) logger::Recover(then);  // never a throw out of a release
}

void UploadGate::Wait() {
  std::unique_lock<std::mutex> hold(mu_);
  cv_.wait(hold, [this] { return announced_ == 0; });
}

bool UploadGate::WhenOpen(std::function<void()> then) {
  std::lock_guard<std::mutex> hold(mu_);
  if (announced_ == 0) return true;
  whenOpen_.push_back(std::move(then));
  return false;
}

void UploadGate::Fail() {
  std::lock_guard<std::mutex> hold(mu_);
  failed_ = true;
}

bool UploadGate::Failed() {
  std::lock_guard<std::mutex> hold(mu_);
  return failed_;
}

std::counting_semaphore<3>& uploadSlots() {
  static NoDestructor<std::counting_semaphore<3>> slots(3);
  return *slots;
}

}  // namespace sdk
