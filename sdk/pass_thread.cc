/*
 * Runs a job's passes one at a time on a thread: Request, under mu_, either starts a thread or
 * sets again_. Run repeats passes, each inside a WorkSession, until again_ is unset.
 */
#include "sdk/pass_thread.h"

#include <exception>

#include "common/logger/logger.h"
#include "sdk/threads.h"
#include "sdk/work_session.h"

namespace sdk {

void PassThread::Request() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
  }
  try {
    startThread(role_, [this] { Run(); });
  } catch (const std::exception& e) {
    logger::Warn("%s not started: %s", role_, e.what());
    std::lock_guard<std::mutex> hold(mu_);
    running_ = false;
    again_ = false;
  }
}

bool PassThread::Busy() {
  std::lock_guard<std::mutex> hold(mu_);
  return running_;
}

void PassThread::Run() {
  for (;;) {
    {
      // A pass belongs to the session it starts in, to its end.
      WorkSession in(currentSession());
      logger::Recover(pass_);
    }
    std::lock_guard<std::mutex> hold(mu_);
    // running_ is cleared under the same lock as this check, so a Request that comes later sees it
    // false and starts a new thread.
    if (!again_) {
      running_ = false;
      return;
    }
    again_ = false;
  }
}

}  // namespace sdk
