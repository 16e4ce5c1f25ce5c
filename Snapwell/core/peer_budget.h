// What one peer connection of the command server may make Snapwell hold.
//
// A connection's frames are handled one at a time, each only once the peer
// has taken everything sent to it before (the kernel accepted it); what it
// sends meanwhile waits, up to kMaxWaitingBytes. What is queued for it and
// not taken (a reply, echo replies, the pongs the WebSocket layer answers
// pings with, a closing frame) may exceed the largest frame queued since it
// last took everything by at most kMaxUnreadBytes: a reply is never cut for
// its own size, however large the screen, while a peer that keeps sending
// and never reads is found out within a mebibyte. Both bounds count only what
// the peer controls; the caller closes the connection when one is exceeded.
#ifndef SNAPWELL_CORE_PEER_BUDGET_H_
#define SNAPWELL_CORE_PEER_BUDGET_H_

#include <algorithm>
#include <cstdint>

namespace snapwell {

class PeerBudget {
 public:
  // Frames that may wait for their turn: two of the largest a peer may send.
  static constexpr uint64_t kMaxWaitingBytes = uint64_t{2} << 20;
  // What a waiting frame costs beside its payload, so that empty frames count.
  static constexpr uint64_t kFrameCost = 64;
  // What may be queued and not taken beyond the largest frame in flight.
  static constexpr uint64_t kMaxUnreadBytes = uint64_t{1} << 20;

  // A frame of bytes arrived and waits; false when the waiting frames are
  // now beyond the bound.
  bool Arrived(uint64_t bytes) {
    waiting_ += bytes + kFrameCost;
    peak_ = std::max(peak_, waiting_);
    return waiting_ <= kMaxWaitingBytes;
  }
  // A waiting frame of bytes has been handled.
  void Handled(uint64_t bytes) { waiting_ -= std::min(waiting_, bytes + kFrameCost); }

  // A frame of bytes is queued for the peer.
  void Queued(uint64_t bytes) {
    largest_ = std::max(largest_, bytes);
    peak_ = std::max(peak_, bytes);
  }
  // unsent bytes queued for the peer have not been taken: false when that is
  // beyond the bound. Nothing unsent ends the allowance of the frames sent.
  bool Unsent(uint64_t unsent) {
    if (unsent == 0) largest_ = 0;
    peak_ = std::max(peak_, unsent);
    return unsent <= largest_ + kMaxUnreadBytes;
  }

  // The most this connection has made us hold for it at once.
  uint64_t peak() const { return peak_; }

 private:
  uint64_t waiting_ = 0;  // frames arrived and not yet handled, with their cost
  uint64_t largest_ = 0;  // the largest frame queued since the peer took everything
  uint64_t peak_ = 0;
};

}  // namespace snapwell

#endif  // SNAPWELL_CORE_PEER_BUDGET_H_
