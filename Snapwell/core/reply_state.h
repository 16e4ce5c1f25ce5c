// The reply state shared by the two server loops and the main thread.
//
// Every command takes over the reply target; the main thread publishes a
// result; the loop that owns the target sends it once at its next reply step.
// One lock guards the four entries; it is never held while waiting for
// another thread.
#ifndef SNAPWELL_CORE_REPLY_STATE_H_
#define SNAPWELL_CORE_REPLY_STATE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Snapwell/core/result_record.h"

namespace snapwell {

// A connection of one server loop.
struct ReplyTarget {
  int loop = 0;
  uint64_t connection = 0;
  bool operator==(const ReplyTarget&) const = default;
};

class ReplyState {
 public:
  // Sends text as one text frame on a connection of the calling loop.
  using Send = std::function<void(uint64_t connection, std::string_view text)>;
  // Makes a loop run its reply step soon; callable from any thread.
  using Wake = std::function<void()>;

  // How to wake loop: a published result wakes the loop that owns the
  // target, so that its reply leaves at once rather than at the next poll.
  void SetWake(int loop, Wake wake);

  // A command arrived on target: it becomes the reply target, and a
  // published result that was not sent yet is dropped.
  void TakeOver(ReplyTarget target);

  // target closed: it stops being the reply target.
  void Closed(ReplyTarget target);

  // Publishes a finished capture's record with its type (main thread) and
  // wakes the target's loop, outside the lock.
  void Publish(int type, ResultRecord record);

  // The reply step of loop, run after each poll: sends a pending result when
  // the target belongs to loop, drops it when there is no target. Returns true
  // when it sent.
  bool Step(int loop, const Send& send);

  // Runs fn inside the lock (the echo reply is sent so).
  void Locked(const std::function<void()>& fn);

  // Observers for tests.
  std::optional<ReplyTarget> target();
  int pending();

 private:
  std::mutex replyLock_;
  std::optional<ReplyTarget> replyConnection_;
  int pendingResultType_ = CAPTURE_RESULT_NONE;
  ResultRecord resultDictionary_;
  std::string replyText_;
  std::map<int, Wake> wakes_;
};

}  // namespace snapwell

#endif  // SNAPWELL_CORE_REPLY_STATE_H_
