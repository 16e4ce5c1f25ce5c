// A job run in passes on a thread of its own, one pass at a time: the
// synchronisations that listings start and the fetch that polls start.
//
// A request while a pass runs asks for one more pass after it, so a burst
// of requests makes no more than one thread, and a request still gets a
// pass that starts after it.
#ifndef QUORVEL_SDK_PASS_THREAD_H_
#define QUORVEL_SDK_PASS_THREAD_H_

#include <functional>
#include <mutex>
#include <string>

namespace sdk {

class PassThread {
 public:
  // role names the thread (threads.h); pass runs under the crash guard.
  PassThread(std::string role, std::function<void()> pass) : role_(std::move(role)), pass_(std::move(pass)) {}
  PassThread(const PassThread&) = delete;
  PassThread& operator=(const PassThread&) = delete;

  // Starts a pass on a new thread, or asks the running one for one more.
  // Never throws: a thread that cannot be started is logged, and a later
  // request tries again. The object must outlive its thread (never
  // destroyed, as the engine's tables are).
  void Request();
  // Whether a pass runs or is asked for (tests).
  bool Busy();

 private:
  void Run();

  const std::string role_;
  const std::function<void()> pass_;
  std::mutex mu_;
  bool running_ = false;  // a thread runs passes
  bool again_ = false;    // one more pass was asked for during the running one
};

}  // namespace sdk

#endif  // QUORVEL_SDK_PASS_THREAD_H_
