#include "Snapwell/core/peer_standing.h"

#include <utility>

namespace snapwell {

void PeerStanding::Measured(uint64_t taken, SteadyTime now) {
  if (taken > taken_) {
    taken_ = taken;
    lastActive_ = now;
  }
}

std::optional<uint64_t> GivesWay(const std::vector<Holder>& holders) {
  const Holder* oldest = nullptr;
  for (const Holder& h : holders) {
    if (h.busy) continue;
    // One that is not taking goes before any that is; the longest idle first.
    if (!oldest || std::pair(h.taking, h.lastActive) < std::pair(oldest->taking, oldest->lastActive)) oldest = &h;
  }
  if (!oldest) return std::nullopt;
  return oldest->connection;
}

}  // namespace snapwell
