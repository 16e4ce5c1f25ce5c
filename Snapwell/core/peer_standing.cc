/*
 * Tracks a connection's last activity and picks which idle connection of a full port gives way to
 * a newcomer.
 */
#include "Snapwell/core/peer_standing.h"


namespace snapwell {

void PeerStanding::Measured(uint64_t taken, SteadyTime now) {
  // Only a growing total counts as activity; a repeated or smaller total leaves the time.
  if (taken > taken_) {
    taken_ = taken;
    lastActive_ = now;
  }
}

std::optional<uint64_t> GivesWay(const std::vector<Holder>& holders, SteadyTime now,
                                 std::chrono::milliseconds idle) {
  const Holder* oldest = nullptr;
  for (const Holder& h : holders) {
    // A holder idle exactly the idle time qualifies.
    if (h.busy || now - h.lastActive < idle) continue;
    // On equal times the earlier holder in the list is kept.
    if (!oldest || h.lastActive < oldest->lastActive) oldest = &h;
  }
  if (!oldest) return std::nullopt;
  return oldest->connection;
}

}  // namespace snapwell
