/*
 * Tracks, for each loop and connection, the bytes held unsent and the bytes its peer has taken,
 * and keeps the sum over all backlogs but the largest within limit_. Update does the work under
 * mu_: it adjusts total_ and, when a backlog grew, drops the slowest other backlogs. It collects
 * their give-way calls and makes them only after the lock is released, so a loop's callback may
 * call back into the budget. Gone is Update with nothing unsent.
 */
#include "Snapwell/core/send_budget.h"

#include <algorithm>

namespace snapwell {

void SendBudget::SetGiveWay(int loop, GiveWay giveWay) {
  std::lock_guard lock(mu_);
  giveWays_[loop] = std::move(giveWay);
}

double SendBudget::Rate(const Backlog& b, SteadyTime now) {
  // Over at least one second, so a backlog begun just now is not given a high rate from a few
  // bytes; 10 MiB taken over 10 s is 1 MiB/s.
  const double seconds = std::max(std::chrono::duration<double>(now - b.start).count(), 1.0);
  return static_cast<double>(b.taken - b.takenAtStart) / seconds;
}

void SendBudget::Update(ReplyTarget target, uint64_t unsent, uint64_t taken, SteadyTime now) {
  std::vector<std::function<void()>> tell;
  {
    std::lock_guard lock(mu_);
    const Key key{target.loop, target.connection};
    auto it = backlogs_.find(key);
    // Nothing unsent removes the entry; an unknown target is ignored, so a connection already
    // given way may report again.
    if (unsent == 0) {
      if (it != backlogs_.end()) {
        total_ -= it->second.unsent;
        backlogs_.erase(it);
      }
      return;
    }
    // A new backlog starts with taken as its base, so its rate starts at 0.
    if (it == backlogs_.end()) it = backlogs_.emplace(key, Backlog{0, taken, taken, now}).first;
    Backlog& b = it->second;
    const bool grew = unsent > b.unsent;
    total_ += unsent;
    total_ -= b.unsent;
    b.unsent = unsent;
    b.taken = std::max(b.taken, taken);
    // Only growth makes others give way.
    if (!grew) return;
    for (;;) {
      uint64_t largest = 0;
      for (const auto& [k, other] : backlogs_) largest = std::max(largest, other.unsent);
      // The largest is left out: with backlogs 50, 29, 25, 28 and 60 MiB the rest hold 132 MiB, so
      // the slowest (0.1 MiB/s) goes, then 103 MiB is still over 100 and the next goes, leaving
      // 75.
      if (total_ - largest <= limit_) break;
      auto least = backlogs_.end();
      for (auto o = backlogs_.begin(); o != backlogs_.end(); ++o) {
        if (o->first == key) continue;
        if (least == backlogs_.end() || Rate(o->second, now) < Rate(least->second, now) ||
            (Rate(o->second, now) == Rate(least->second, now) && o->second.start < least->second.start)) {
          least = o;
        }
      }
      // Only the growing backlog is left; it stays even over the bound.
      if (least == backlogs_.end()) break;
      auto g = giveWays_.find(least->first.first);
      // A loop without a callback still has its backlog dropped.
      if (g != giveWays_.end()) tell.push_back([giveWay = g->second, c = least->first.second] { giveWay(c); });
      total_ -= least->second.unsent;
      backlogs_.erase(least);
    }
  }
  for (auto& t : tell) t();
}

void SendBudget::Gone(ReplyTarget target) { Update(target, 0, 0, SteadyTime{}); }

uint64_t SendBudget::total() {
  std::lock_guard lock(mu_);
  return total_;
}

size_t SendBudget::holders() {
  std::lock_guard lock(mu_);
  return backlogs_.size();
}

}  // namespace snapwell
