#include "sdk/threads.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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
  std::thread(std::move(body)).detach();
}

namespace internal {
uint64_t ThreadsStartedForTesting() { return started.load(); }

void SetThreadRefusalForTesting(std::function<bool(std::string_view role)> refuse) {
  Refusal& r = refusal();
  std::lock_guard<std::mutex> hold(r.mu);
  r.refuse = std::move(refuse);
}

void SetIdleThreadLifetimeForTesting(std::chrono::nanoseconds lifetime) {
  if (lifetime < lifetime.zero()) lifetime = kIdleThreadLifetime;
  idleLifetimeNanos.store(lifetime.count());
}
}  // namespace internal

}  // namespace sdk
