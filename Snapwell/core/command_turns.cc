/*
 * Passes a single command turn among connections of several loops under one mutex. Ask grants the
 * turn at once or queues the connection per loop, Begin marks a grant as received, Done frees the
 * turn, and Forget drops a queued request or takes back a grant that has not begun. Every grant
 * callback is built under the lock but called after it is released.
 */
#include "Snapwell/core/command_turns.h"

#include <algorithm>

namespace snapwell {

void CommandTurns::SetGrant(int loop, Grant grant) {
  std::lock_guard lock(mu_);
  grants_[loop] = std::move(grant);
}

// The holder is set and begun_ cleared before the loop is told, so the Begin that the grant leads
// to finds this target.
std::function<void()> CommandTurns::HandOverLocked(ReplyTarget next) {
  holder_ = next;
  begun_ = false;
  lastLoop_ = next.loop;
  auto it = grants_.find(next.loop);
  if (it == grants_.end()) return nullptr;
  // Copying the grant lets it run outside the lock, where it may call holder() without blocking on
  // the mutex, which is not recursive.
  return [grant = it->second, connection = next.connection] { grant(connection); };
}

void CommandTurns::Ask(ReplyTarget target) {
  std::function<void()> tell;
  {
    std::lock_guard lock(mu_);
    if (holder_) {
      // The connection waits in its loop's queue, oldest first.
      asked_[target.loop].push_back(target.connection);
      return;
    }
    tell = HandOverLocked(target);
  }
  if (tell) tell();
}

void CommandTurns::Done() {
  std::function<void()> tell;
  {
    std::lock_guard lock(mu_);
    holder_.reset();
    std::optional<ReplyTarget> next = NextLocked();
    if (!next) return;
    tell = HandOverLocked(*next);
  }
  if (tell) tell();
}

bool CommandTurns::Begin(ReplyTarget target) {
  std::lock_guard lock(mu_);
  if (holder_ != target || begun_) return false;
  begun_ = true;
  return true;
}

void CommandTurns::Forget(ReplyTarget target) {
  std::function<void()> tell;
  {
    std::lock_guard lock(mu_);
    auto it = asked_.find(target.loop);
    if (it != asked_.end()) std::erase(it->second, target.connection);
    // A holder that has begun keeps the turn; its Done passes it on.
    if (holder_ != target || begun_) return;
    holder_.reset();
    std::optional<ReplyTarget> next = NextLocked();
    if (!next) return;
    tell = HandOverLocked(*next);
  }
  if (tell) tell();
}

std::optional<ReplyTarget> CommandTurns::NextLocked() {
  if (asked_.empty()) return std::nullopt;
  // Loops after the last served one first, then from the lowest up to it.
  auto start = asked_.upper_bound(lastLoop_);
  // The scan wraps round at most once. Loops whose queues have been emptied stay in the map and
  // are skipped; with lastLoop_ 0 and requests on loops 0 and 1, loop 1 is served first.
  for (size_t n = 0; n < asked_.size(); ++n, ++start) {
    if (start == asked_.end()) start = asked_.begin();
    if (start->second.empty()) continue;
    ReplyTarget next{start->first, start->second.front()};
    start->second.pop_front();
    return next;
  }
  return std::nullopt;
}

std::optional<ReplyTarget> CommandTurns::holder() {
  std::lock_guard lock(mu_);
  return holder_;
}

size_t CommandTurns::waiting() {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [loop, requests] : asked_) n += requests.size();
  return n;
}

}  // namespace snapwell
