#include "sdk/clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/logger/logger.h"
#include "common/no_destructor.h"
#include "sdk/threads.h"

namespace sdk {

namespace {

struct Seams {
  std::mutex mu;
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<int64_t()> wall;
  std::function<int64_t()> monotonic;
  std::chrono::nanoseconds cap{-1};  // negative: no cut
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

std::chrono::nanoseconds Capped(std::chrono::nanoseconds d) {
  const std::chrono::nanoseconds cap = Get(&Seams::cap);
  return cap >= std::chrono::nanoseconds::zero() && d > cap ? cap : d;
}

// The pending waits of AfterPause, kept by one thread started on first use.
struct Timer {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable changed;
  struct Wait {
    std::function<void()> then;
    std::function<bool()> stop;  // may be empty
  };
  std::multimap<Clock::time_point, Wait> due;
  bool started = false;
  size_t timedWaits = 0;  // waits begun for the earliest entry (tests)

  void Run() {
    std::unique_lock<std::mutex> hold(mu);
    for (;;) {
      if (!WaitWhileIdle(hold, changed, [this] { return !due.empty(); })) {
        started = false;  // idle for a while: the next Add starts another
        return;
      }
      auto first = due.begin();
      if (Clock::now() < first->first) {
        // A copy: Wake may take the entry out of the table during the wait.
        const Clock::time_point until = first->first;
        ++timedWaits;
        changed.wait_until(hold, until);
        continue;
      }
      std::function<void()> then = std::move(first->second.then);
      due.erase(first);
      hold.unlock();
      logger::Recover(then);
      then = nullptr;  // what it holds goes outside the lock
      hold.lock();
    }
  }

  void Add(std::chrono::nanoseconds d, Wait wait) {
    std::lock_guard<std::mutex> hold(mu);
    if (!started) {
      startThread("timer", [this] { Run(); });  // throws, not started, at a thread limit
      started = true;
    }
    // A stop that already holds missed its WakeSleepers: due now.
    if (wait.stop && wait.stop()) d = std::chrono::nanoseconds::zero();
    due.emplace(Clock::now() + d, std::move(wait));
    changed.notify_one();
  }

  bool Started() {
    std::lock_guard<std::mutex> hold(mu);
    return started;
  }
  size_t Pending() {
    std::lock_guard<std::mutex> hold(mu);
    return due.size();
  }
  size_t TimedWaits() {
    std::lock_guard<std::mutex> hold(mu);
    return timedWaits;
  }

  // Makes the waits whose stop holds due now.
  void Wake() {
    std::lock_guard<std::mutex> hold(mu);
    const Clock::time_point now = Clock::now();
    bool moved = false;
    for (auto it = due.begin(); it != due.end();) {
      // One made due here goes before it, and is not seen again.
      if (it->first > now && it->second.stop && it->second.stop()) {
        Wait wait = std::move(it->second);
        it = due.erase(it);
        due.emplace(now, std::move(wait));
        moved = true;
      } else {
        ++it;
      }
    }
    if (moved) changed.notify_one();
  }
};

Timer& timer() {
  static NoDestructor<Timer> t;
  return *t;
}

// What SleepUnless waits on.
struct Sleepers {
  std::mutex mu;
  std::condition_variable wake;
};

Sleepers& sleepers() {
  static NoDestructor<Sleepers> s;
  return *s;
}

}  // namespace

void SleepFor(std::chrono::nanoseconds d) {
  d = Capped(d);
  auto hook = Get(&Seams::sleep);
  if (hook) {
    hook(d);
    return;
  }
  std::this_thread::sleep_for(d);
}

void AfterPause(std::chrono::nanoseconds d, std::function<void()> then, std::function<bool()> stop) {
  if (Get(&Seams::sleep)) {
    startThread("pause", [d, then = std::move(then), stop = std::move(stop)] {
      if (stop) {
        (void)SleepUnless(d, stop);
      } else {
        SleepFor(d);
      }
      logger::Recover(then);
    });
    return;
  }
  timer().Add(Capped(d), {std::move(then), std::move(stop)});
}

bool SleepUnless(std::chrono::nanoseconds d, const std::function<bool()>& stop) {
  if (stop()) return true;
  d = Capped(d);
  if (auto hook = Get(&Seams::sleep)) {
    hook(d);
    return stop();
  }
  Sleepers& s = sleepers();
  std::unique_lock lock(s.mu);
  return s.wake.wait_for(lock, d, stop);
}

void WakeSleepers() {
  Sleepers& s = sleepers();
  // Taken so that a sleeper between its test and its wait cannot miss this.
  { std::lock_guard lock(s.mu); }
  s.wake.notify_all();
  timer().Wake();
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

void SetWaitCapForTesting(std::chrono::nanoseconds most) {
  Seams& s = seams();
  std::lock_guard lock(s.mu);
  s.cap = most;
}

void SetClockForTesting(std::function<int64_t()> wall, std::function<int64_t()> monotonic) {
  Seams& s = seams();
  std::lock_guard lock(s.mu);
  s.wall = std::move(wall);
  s.monotonic = std::move(monotonic);
}

size_t PendingPausesForTesting() { return timer().Pending(); }
bool TimerThreadForTesting() { return timer().Started(); }
size_t TimedWaitsForTesting() { return timer().TimedWaits(); }

void WakeTimerForTesting() {
  Timer& t = timer();
  std::lock_guard<std::mutex> hold(t.mu);
  t.changed.notify_all();
}

}  // namespace internal

}  // namespace sdk
