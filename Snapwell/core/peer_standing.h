// How one peer connection of the command server stands: when it last did
// something (greeted, a frame arrived, its peer took bytes), whether its peer
// keeps taking what waits for it, and which connection of a full port gives
// way to a newcomer.
//
// A connection's frames are handled one at a time, each once the peer has
// taken everything sent before, and it is not read meanwhile: TCP holds back
// what the peer sends ahead, so nothing of it needs a bound here. What stays
// is what is queued for the peer; the process bounds it as a whole
// (send_budget.h). A peer is never closed for taking its bytes slowly.
#ifndef SNAPWELL_CORE_PEER_STANDING_H_
#define SNAPWELL_CORE_PEER_STANDING_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace snapwell {

using SteadyTime = std::chrono::steady_clock::time_point;

class PeerStanding {
 public:
  // A peer with bytes waiting that took some this recently is taking them:
  // idle connections give way to a newcomer before it does.
  static constexpr std::chrono::milliseconds kTaking{1000};

  explicit PeerStanding(SteadyTime now) : lastActive_(now) {}

  // A frame arrived from the peer.
  void Arrived(SteadyTime now) { lastActive_ = now; }

  // The peer has taken taken bytes in all (acknowledged by its side of the
  // connection).
  void Measured(uint64_t taken, SteadyTime now);

  // True when bytes wait for the peer (pending: ours or the kernel's) and it
  // took some, or sent a frame, within kTaking.
  bool Taking(bool pending, SteadyTime now) const { return pending && now - lastActive_ < kTaking; }

  SteadyTime lastActive() const { return lastActive_; }

 private:
  SteadyTime lastActive_;
  uint64_t taken_ = 0;
};

// A connection of a full port, as the choice of who gives way sees it.
struct Holder {
  uint64_t connection = 0;
  // A command of it waits or is applied, or it waits for a capture's result:
  // it never gives way.
  bool busy = false;
  SteadyTime lastActive;
  // Its peer is taking what waits for it (PeerStanding::Taking): it gives
  // way only when every other is busy or taking too.
  bool taking = false;
};

// The connection that gives way to a newcomer: of those neither busy nor
// taking, else of those not busy, the one that has done nothing for the
// longest (an idle one, or one whose peer has stopped taking its bytes);
// nothing when all are busy. So a flood of newcomers makes idle connections
// give way, not one whose reply is being read.
std::optional<uint64_t> GivesWay(const std::vector<Holder>& holders);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_PEER_STANDING_H_
