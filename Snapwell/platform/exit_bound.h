// A bound on the application's teardown.
//
// Qt's X11 layer needs the X server to close (it stops its event thread
// through the server), so another client that holds a server grab would
// keep the process from ever exiting. Once armed, the process ends with the
// given status when the teardown has not finished within the bound.
#ifndef SNAPWELL_PLATFORM_EXIT_BOUND_H_
#define SNAPWELL_PLATFORM_EXIT_BOUND_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace snapwell {

class ExitBound {
 public:
  ExitBound() = default;
  ExitBound(const ExitBound&) = delete;
  ExitBound& operator=(const ExitBound&) = delete;
  // The teardown has finished: disarms.
  ~ExitBound();

  // From now on the process has bound to finish its teardown, else it ends
  // with status (standard streams flushed, nothing else run). Ends it at once
  // when no thread can be started to keep the bound.
  void Arm(int status, std::chrono::milliseconds bound);

 private:
  std::mutex mu_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EXIT_BOUND_H_
