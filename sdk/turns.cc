/*
 * Grants each key to one holder at a time: a key present in held_ is held, and its deque queues
 * the callbacks of waiters in the order they asked. Release passes the key straight to the front
 * waiter, so the entry is erased only when a key is released with an empty queue.
 */
#include "sdk/turns.h"

#include <future>
#include <memory>
#include <utility>

#include "common/logger/logger.h"

namespace sdk {

bool Turns::TakeOrQueue(const std::string& key, std::function<void()> handed) {
  std::lock_guard<std::mutex> hold(mu_);
  auto [it, taken] = held_.try_emplace(key);
  if (!taken) it->second.push_back(std::move(handed));
  return taken;
}

void Turns::Take(const std::string& key) {
  auto handed = std::make_shared<std::promise<void>>();
  if (!TakeOrQueue(key, [handed] { handed->set_value(); })) handed->get_future().wait();
}

void Turns::Release(const std::string& key) {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = held_.find(key);
    if (it == held_.end()) return;
    if (it->second.empty()) {
      held_.erase(it);
      return;
    }
    next = std::move(it->second.front());
    it->second.pop_front();
  }
  // Run after the lock is dropped, so the callback may call back into this table.
  next();
}

Wait Turn::Ask() {
  return Wait([this](std::function<void()> resume) {
    const bool now = table_.TakeOrQueue(key_, [this, resume = std::move(resume)] {
      held_ = true;
      // A task that cannot be resumed (no thread for it) lets the key go on.
      if (!logger::Recover(resume)) Drop();
    });
    if (now) held_ = true;
    return now;
  });
}

void Turn::Drop() {
  // The exchange makes repeated Drops, including the destructor's, release the key once.
  if (held_.exchange(false)) table_.Release(key_);
}

}  // namespace sdk
