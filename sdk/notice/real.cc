/*
 * Keeps the newest received call signal in memory and hands it to the host once. setReal and
 * GetReal share one slot under realLock. Handing the signal out empties the slot but leaves its
 * time, so afterwards only a strictly newer signal can fill the slot again.
 */
#include "sdk/notice/real.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/message/message.h"
#include "common/no_destructor.h"
#include "sdk/result.h"
#include "sdk/session_values.h"
#include "sdk/view.h"

namespace sdk {

namespace {

// Guarded by realLock.
struct Kept {
  std::shared_ptr<message::Message> latestReal;  // not yet handed out
  int64_t latestRealTime = 0;                    // of the newest signal ever kept
};
Kept& kept() {
  static NoDestructor<Kept> state;
  return *state;
}

}  // namespace

std::mutex& realLock() {
  static NoDestructor<std::mutex> lock;
  return *lock;
}

bool setReal(const std::shared_ptr<message::Message>& m) {
  auto real = message::GetBody(*m, "real");
  if (!real) return false;
  {
    std::lock_guard<std::mutex> hold(realLock());
    Kept& k = kept();
    // The comparison is strict: a signal with the same time as the kept one is dropped. For
    // example, with kept time 100, a second signal at 100 is ignored.
    if (k.latestRealTime < m->Time) {
      k.latestReal = m;
      k.latestRealTime = m->Time;
    }
  }
  auto state = real->find("state");
  // A missing or non-string state still counts as a signal to store.
  if (state == real->end() || !state->is_string()) return true;
  const auto& text = state->get_ref<const std::string&>();
  return text != "call" && text != "pass";
}

std::string GetReal() {
  // Returns before taking the lock, so the kept signal stays for a later call.
  if (isOffline()) return "";
  nlohmann::json view;
  {
    std::lock_guard<std::mutex> hold(realLock());
    std::shared_ptr<message::Message> signal = std::move(kept().latestReal);
    kept().latestReal.reset();
    if (!signal) return "";
    view = pack(*signal, "");
  }
  return map2string({{"code", 0}, {"data", std::move(view)}});
}

namespace internal {

void ResetRealForTesting() {
  std::lock_guard<std::mutex> hold(realLock());
  kept() = Kept();
}

}  // namespace internal

}  // namespace sdk
