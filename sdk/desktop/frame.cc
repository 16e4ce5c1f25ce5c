#include "sdk/desktop/frame.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sdk/clock.h"
#include "sdk/startup.h"

namespace frame {

namespace {

enum State : int { kStarting, kReady, kFailed };
// Constant-initialised, so it is usable before any static constructor runs.
constinit std::atomic<int> state{kStarting};

// Test seam: QUORVEL_STARTUP_DELAY_MS lengthens the start-up so that a host
// test can call in while it runs.
void DelayForTesting() {
  const char* delay = std::getenv("QUORVEL_STARTUP_DELAY_MS");
  if (delay != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
}

// Test seam: QUORVEL_MAX_WAIT_MS cuts every wait of the engine (retry
// pauses, polls) to at most that many milliseconds, so that a host test of
// failures does not spend real seconds.
void CapWaitsForTesting() {
  const char* cap = std::getenv("QUORVEL_MAX_WAIT_MS");
  if (cap == nullptr || *cap == '\0') return;
  sdk::internal::SetWaitCapForTesting(std::chrono::milliseconds(std::atoll(cap)));
}

// Runs at load: the start-up goes to a thread of its own, so the loader is
// not held up.
__attribute__((constructor)) void StartAtLoad() {
  std::thread([] {
    DelayForTesting();
    CapWaitsForTesting();
    internal::Start(sdk::Startup);
  }).detach();
}

}  // namespace

bool WaitReady() {
  state.wait(kStarting);
  return state.load() == kReady;
}

namespace internal {

void Start(void (*startup)()) {
  state.store(kStarting);
  // A fault here is logged by the guard; without it every call would wait
  // for ever.
  bool ok = logger::Recover(startup);
  state.store(ok ? kReady : kFailed);
  state.notify_all();
}

}  // namespace internal

char* ToC(const std::string& text) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) {
    static const char kMessage[] = "runtime: C malloc failed\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    std::_Exit(2);
  }
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

}  // namespace frame
