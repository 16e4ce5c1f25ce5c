#include "sdk/threads.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/no_destructor.h"

namespace sdk {

namespace {

struct Refusal {
  std::mutex mu;
  std::function<bool(std::string_view)> refuse;
};

Refusal& refusal() {
  static NoDestructor<Refusal> r;
  return *r;
}

std::atomic<int64_t> idleLifetimeNanos{std::chrono::nanoseconds(kIdleThreadLifetime).count()};
std::atomic<uint64_t> started{0};

// The threads startThread started: the kernel's ids of those that have
// begun (some may have ended since), and how many have not begun yet. Ids
// of ended threads are dropped whenever another thread starts, so the list
// never holds more than the threads that ran at once.
struct Live {
  std::mutex mu;
  std::vector<pid_t> ids;
  int starting = 0;

  // Drops the ids of threads the kernel has let go; mu held.
  void DropEnded() {
    const pid_t self = getpid();
    std::erase_if(ids, [self](pid_t id) { return tgkill(self, id, 0) != 0 && errno == ESRCH; });
  }
};

Live& live() {
  static NoDestructor<Live> l;
  return *l;
}

bool Refused(std::string_view role) {
  Refusal& r = refusal();
  std::lock_guard<std::mutex> hold(r.mu);
  return r.refuse && r.refuse(role);
}

}  // namespace

std::chrono::nanoseconds IdleThreadLifetime() { return std::chrono::nanoseconds(idleLifetimeNanos.load()); }

void startThread(std::string_view role, std::function<void()> body) {
  started.fetch_add(1);
  if (Refused(role)) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "start thread " + std::string(role));
  }
  Live& l = live();
  {
    std::lock_guard<std::mutex> hold(l.mu);
    l.DropEnded();
    l.ids.reserve(l.ids.size() + l.starting + 1);  // so that no thread's push_back can fail
    ++l.starting;
  }
  try {
    std::thread([&l, body = std::move(body)] {
      {
        std::lock_guard<std::mutex> hold(l.mu);
        --l.starting;
        l.ids.push_back(gettid());
      }
      body();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> hold(l.mu);
    --l.starting;
    throw;
  }
}

bool IdleLifetimeOver(std::chrono::steady_clock::time_point since) {
  return std::chrono::steady_clock::now() >= since + IdleThreadLifetime();
}

bool WaitWhileIdle(std::unique_lock<std::mutex>& hold, std::condition_variable& wake,
                   const std::function<bool()>& ready) {
  const auto since = std::chrono::steady_clock::now();
  while (!ready()) {
    if (IdleLifetimeOver(since)) return false;
    wake.wait_until(hold, since + IdleThreadLifetime());
  }
  return true;
}

namespace internal {
uint64_t ThreadsStartedForTesting() { return started.load(); }

void SetThreadRefusalForTesting(std::function<bool(std::string_view role)> refuse) {
  Refusal& r = refusal();
  std::lock_guard<std::mutex> hold(r.mu);
  r.refuse = std::move(refuse);
}

int LiveThreadsForTesting() {
  Live& l = live();
  std::lock_guard<std::mutex> hold(l.mu);
  l.DropEnded();
  return l.starting + static_cast<int>(l.ids.size());
}

void SetIdleThreadLifetimeForTesting(std::chrono::nanoseconds lifetime) {
  if (lifetime < lifetime.zero()) lifetime = kIdleThreadLifetime;
  idleLifetimeNanos.store(lifetime.count());
}
}  // namespace internal

}  // namespace sdk
