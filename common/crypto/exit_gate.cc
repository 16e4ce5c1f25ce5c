#include "common/crypto/exit_gate.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/crypto/openssl.h"
#include "common/logger/logger.h"
#include "common/no_destructor.h"

namespace crypto {

namespace {

struct Gate {
  std::atomic<bool> closed{false};
  std::atomic<int> inside{0};  // threads inside a Use
  std::atomic<int64_t> waitNanos{std::chrono::nanoseconds(kExitWait).count()};
  std::mutex mu;
  std::condition_variable left;  // a use ended after the gate closed
};

// Never destroyed: threads use it while the exit handlers run.
Gate& gate() {
  static NoDestructor<Gate> g;
  return *g;
}

thread_local int depth = 0;             // the calling thread's nested Uses
thread_local bool exitingHere = false;  // the calling thread runs the exit handlers

[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

// Runs before OpenSSL's clean-up, on the exiting thread.
void CloseOnExit(int status, void*) {
  exitingHere = true;
  Gate& g = gate();
  g.closed.store(true);
  const int mine = depth > 0 ? 1 : 0;  // exit called inside a Use of this thread
  std::unique_lock<std::mutex> hold(g.mu);
  if (g.left.wait_for(hold, std::chrono::nanoseconds(g.waitNanos.load()),
                      [&] { return g.inside.load() <= mine; })) {
    return;
  }
  hold.unlock();
  // A use goes on: OpenSSL's clean-up would free what it uses.
  logger::Recover([] { logger::Warn("exit: OpenSSL still in use, the process ends now"); });
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

namespace internal {

bool EnterUnlessClosed() noexcept {
  if (depth > 0) {
    ++depth;
    return true;
  }
  Gate& g = gate();
  g.inside.fetch_add(1);
  // Both sides are sequentially consistent: the closer sees this use, or
  // this thread sees the gate closed.
  if (g.closed.load()) {
    depth = 1;
    Leave();
    return false;
  }
  depth = 1;
  return true;
}

void Leave() noexcept {
  if (--depth > 0) return;
  Gate& g = gate();
  g.inside.fetch_sub(1);
  if (g.closed.load()) {
    std::lock_guard<std::mutex> hold(g.mu);
    g.left.notify_all();
  }
}

void StopUnlessExitingHere() noexcept {
  if (!exitingHere) WaitForTheEnd();
}

void SetExitWaitForTesting(std::chrono::nanoseconds wait) { gate().waitNanos.store(wait.count()); }

}  // namespace internal

Use::Use() {
  if (internal::EnterUnlessClosed()) return;
  internal::StopUnlessExitingHere();
  throw logger::Fault("OpenSSL is closed: the process exits");
}

Use::~Use() { internal::Leave(); }

bool Exiting() { return gate().closed.load(); }

void EndThread() {
  if (!internal::EnterUnlessClosed()) WaitForTheEnd();
  internal::FreeThreadContexts();
  OPENSSL_thread_stop();
  internal::Leave();
}

void CloseAtExit() {
  static const bool registered = [] {
    // OpenSSL registers its clean-up at its first initialisation; ours,
    // registered after it, runs before it.
    OPENSSL_init_ssl(0, nullptr);
    if (::on_exit(CloseOnExit, nullptr) != 0) logger::Warn("exit: handler not registered");
    return true;
  }();
  (void)registered;
}

}  // namespace crypto
