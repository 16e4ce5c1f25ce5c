// Whose turn it is to have a command applied.
//
// One command at a time over both server loops: a command takes over the
// reply target, is applied and gets its reply step before the next one
// starts. A connection asks for the turn for one command at a time and asks
// again for its next one only once that is done. The turn goes to the loops
// in alternation and, within a loop, to its connections in the order they
// asked: a connection that sends a burst gets one command in each round,
// never ahead of the commands the others already wait with. Nobody waits on
// a thread for the turn: it is handed over through the loop's grant.
#ifndef SNAPWELL_CORE_COMMAND_TURNS_H_
#define SNAPWELL_CORE_COMMAND_TURNS_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "Snapwell/core/reply_state.h"

namespace snapwell {

class CommandTurns {
 public:
  // Tells a loop that its connection now holds the turn; callable from any
  // thread, called outside the lock.
  using Grant = std::function<void(uint64_t connection)>;

  // How to tell loop that one of its connections holds the turn.
  void SetGrant(int loop, Grant grant);

  // target asks for the turn for its next command: granted at once when
  // nobody holds it, else it waits behind those that asked before. A
  // connection asks again only after it has been granted or forgotten.
  void Ask(ReplyTarget target);

  // The loop of target has received its grant: true when target still holds
  // the turn, and its command is applied now (Done follows); false when it was
  // forgotten since, and the turn has gone on without it.
  bool Begin(ReplyTarget target);

  // The holder has been served: the turn goes to the next in turn. Called
  // once for every grant that began, and for one whose connection has closed
  // without being forgotten.
  void Done();

  // target closed, or is being closed: a request it still waits with is
  // dropped, and a turn granted to it that has not begun goes to the next in
  // turn, so that none of its commands is applied.
  void Forget(ReplyTarget target);

  // Observers for tests.
  std::optional<ReplyTarget> holder();
  size_t waiting();

 private:
  // Picks the next holder: the first loop after the last served one that
  // has a request, its oldest request.
  std::optional<ReplyTarget> NextLocked();
  // Makes next the holder; returns the call that tells its loop, to be made
  // outside the lock (empty when the loop has no grant).
  std::function<void()> HandOverLocked(ReplyTarget next);

  std::mutex mu_;
  std::map<int, Grant> grants_;
  std::map<int, std::deque<uint64_t>> asked_;  // per loop, oldest first
  std::optional<ReplyTarget> holder_;
  bool begun_ = false;  // the holder's loop has received its grant
  int lastLoop_ = -1;
};

}  // namespace snapwell

#endif  // SNAPWELL_CORE_COMMAND_TURNS_H_
