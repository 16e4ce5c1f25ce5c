// How one peer connection of the command server stands: when it last did
// something (bytes arrived from its peer, it was sent a frame, its peer took
// bytes), and which connection of a full port gives way to a newcomer.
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
  // A connection that has done nothing this long is idle: it gives way to a
  // newcomer on a full port.
  static constexpr std::chrono::milliseconds kIdle{10000};

  explicit PeerStanding(SteadyTime now) : lastActive_(now) {}

  // Bytes arrived from the peer, or it was sent a frame.
  void Active(SteadyTime now) { lastActive_ = now; }

  // The peer has taken taken bytes in all (acknowledged by its side of the
  // connection).
  void Measured(uint64_t taken, SteadyTime now);

  SteadyTime lastActive() const { return lastActive_; }

 private:
  SteadyTime lastActive_;
  uint64_t taken_ = 0;
};

// A connection of a full port, as the choice of who gives way sees it.
struct Holder {
  uint64_t connection = 0;
  // Something of its client is under way: a command of it waits or is
  // applied, it waits for a capture's result, or bytes its client sent wait
  // to be read. It never gives way, so that no command a client sent is lost.
  bool busy = false;
  SteadyTime lastActive;
};

// The connection that gives way to a newcomer at now: of those not busy that
// have done nothing for idle, the one that has done nothing for the longest;
// nothing when there is none. A client between two commands keeps its
// connection.
std::optional<uint64_t> GivesWay(const std::vector<Holder>& holders, SteadyTime now,
                                 std::chrono::milliseconds idle = PeerStanding::kIdle);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_PEER_STANDING_H_
