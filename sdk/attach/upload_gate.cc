#include "sdk/attach/upload_gate.h"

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
  {
    std::lock_guard<std::mutex> hold(mu_);
    held_ = false;
    announced_--;
  }
  cv_.notify_all();
}

void UploadGate::Wait() {
  std::unique_lock<std::mutex> hold(mu_);
  cv_.wait(hold, [this] { return announced_ == 0; });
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
