#include "sdk/clock.h"


#include "common/no_destructor.h"
#include <mutex>
#include <thread>

namespace sdk {

namespace {

struct Seams {
  std::mutex mu;
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<int64_t()> wall;
  std::function<int64_t()> monotonic;
};

Seams& seams() {
  static NoDestructor<Seams> s;
  return *s;
}

template <typename F>
F Get(F Seams::*field) {
  Seams& s = seams();
  std::lock_guard lock(s.mu);
  return s.*field;
}

}  // namespace

void SleepFor(std::chrono::nanoseconds d) {
  auto hook = Get(&Seams::sleep);
  if (hook) {
    hook(d);
    return;
  }
  std::this_thread::sleep_for(d);
}

int64_t NowNanos() {
  auto hook = Get(&Seams::wall);
  if (hook) return hook();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t MonotonicNanos() {
  auto hook = Get(&Seams::monotonic);
  if (hook) return hook();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace internal {

void SetSleepForTesting(std::function<void(std::chrono::nanoseconds)> sleep) {
  Seams& s = seams();
  std::lock_guard lock(s.mu);
  s.sleep = std::move(sleep);
}

void SetClockForTesting(std::function<int64_t()> wall, std::function<int64_t()> monotonic) {
  Seams& s = seams();
  std::lock_guard lock(s.mu);
  s.wall = std::move(wall);
  s.monotonic = std::move(monotonic);
}

}  // namespace internal

}  // namespace sdk
