// The bytes the whole process holds for its peers, over both server loops:
// for each connection, the pieces of its replies not yet handed to its socket
// and what the socket has not yet handed to the kernel, each piece allocated
// until it is handed over.
//
// A reply always goes out whole, however large the screen: the largest
// backlog is never counted against the bound. What the others hold together
// stays within kLimit: when a connection's backlog grows beyond it, the
// connections whose peers take the least (bytes taken per second since their
// backlog began) give way, closed by their own loops, until it fits again.
// The one whose backlog grew never gives way for it. Taken bytes are those
// the kernel took for the peer, which it takes more of only as the peer reads.
#ifndef SNAPWELL_CORE_SEND_BUDGET_H_
#define SNAPWELL_CORE_SEND_BUDGET_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Snapwell/core/peer_standing.h"
#include "Snapwell/core/reply_state.h"

namespace snapwell {

class SendBudget {
 public:
  // What the backlogs beside the largest may hold together.
  static constexpr uint64_t kLimit = uint64_t{128} << 20;

  // Tells a loop that its connection gives way; callable from any thread,
  // called outside the lock.
  using GiveWay = std::function<void(uint64_t connection)>;

  explicit SendBudget(uint64_t limit = kLimit) : limit_(limit) {}

  // How to tell loop that one of its connections gives way.
  void SetGiveWay(int loop, GiveWay giveWay);

  // The process holds unsent bytes for target, and its peer has taken taken
  // bytes in all. When its backlog grew beyond the bound, those
  // that take the least are told to give way (and are no longer counted).
  void Update(ReplyTarget target, uint64_t unsent, uint64_t taken, SteadyTime now);

  // target closed: its bytes are no longer held.
  void Gone(ReplyTarget target);

  // Observers for tests.
  uint64_t total();
  size_t holders();

 private:
  struct Backlog {
    uint64_t unsent = 0;
    uint64_t takenAtStart = 0;  // taken when the backlog began
    uint64_t taken = 0;
    SteadyTime start;
  };
  using Key = std::pair<int, uint64_t>;

  // Bytes taken per second since the backlog began, over a second at least.
  static double Rate(const Backlog& b, SteadyTime now);

  const uint64_t limit_;
  std::mutex mu_;
  std::map<int, GiveWay> giveWays_;
  std::map<Key, Backlog> backlogs_;
  uint64_t total_ = 0;
};

}  // namespace snapwell

#endif  // SNAPWELL_CORE_SEND_BUDGET_H_
