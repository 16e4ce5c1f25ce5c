// The outgoing-message table.
//
// Every message the user sends (all genres but "real") has an entry from the
// moment its local copy is written until the server hands it back in a
// fetch. The table is persisted whole as the record file "putting" after
// every change that persists, and read back at login with every entry
// failed.
#ifndef QUORVEL_SDK_PUTTING_H_
#define QUORVEL_SDK_PUTTING_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/gob/records.h"
#include "common/message/message.h"

namespace sdk {

enum PuttingState : int64_t {
  kPuttingNone = 0,
  kPuttingSending = 1,
  kPuttingCancelled = 2,
  kPuttingFailed = 3,
};

// One outgoing message: Group (conversation id), Time (the message's time in
// decimal, which names its local copy), State.
using putting = gob::PuttingEntry;

// Message id -> entry.
using OutgoingTable = std::map<std::string, putting>;

// Loads the file "putting" into the table, every loaded entry failed.
// A missing or unreadable file only logs a warning. An entry this process
// did not make whose local copy is gone for certain (a process killed
// before it wrote the copy) is dropped, with the store's copies of its
// attachment and thumbnail.
void unserializePutting();
// What addPutting made of a record.
struct Entered {
  // The packet of the stamped record, so that it is packed once; "" when it
  // could not be packed, or when nothing was done.
  std::string packet;
  // A failure result when the message could not be entered: nothing of it
  // stays, and it must not be sent.
  std::string failed;
};
// Empties the table in memory; the file stays. At a change of session,
// whose next login reads the table of its own root.
void forgetOutgoing();
// Stamps the record with the user and the server-corrected time, enters it
// as sending and writes its local copy into the store, in that order and
// each on disk before the next: a process killed between them leaves an
// entry without a copy, which shows nothing, never a copy without an entry,
// which would look sent. When the entry or the copy cannot be written (a
// full disk), the entry goes again and failed is failure 1801; a copy the
// store refuses by its rules (a recall of another sender's message) does
// not stop the send. Work whose session has ended (work_session.h) gets
// failure 9001 "session ended" and enters nothing. Does nothing at all, and returns an empty packet, when
// the record's id already has an entry.
Entered addPutting(message::Message& record);
// Changes the state of an existing entry and persists; nothing otherwise.
void setPuttingState(const std::string& id, int64_t state);
// The entry's state, or 0 when there is none.
int64_t isPutting(const std::string& id);
// Takes the entry out of the table and, when there was one, persists.
std::optional<putting> getPutting(const std::string& id);
// The same, for an entry of conversation group only: an entry of another
// conversation stays.
std::optional<putting> getPutting(const std::string& id, const std::string& group);
// Writes the whole table to the file "putting"; a write error is ignored.
// Returns once a write that began after the call has ended, so the caller's
// change is on disk; calls made during a write share the next one.
void serializePutting();
// A copy of the whole table.
OutgoingTable snapshotPutting();

// The right to send message id, held by one task for the task's whole
// life, so that a message is never posted by two tasks at once. A re-send
// asked for while another task holds it is run when that task lets go.
class SendClaim {
 public:
  // Claims id; held() is false when another task has it. With resendAfter,
  // that task then starts a re-send of id when it lets go.
  explicit SendClaim(std::string id, bool resendAfter = false);
  ~SendClaim();
  SendClaim(const SendClaim&) = delete;
  SendClaim& operator=(const SendClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::string id_;
  bool held_ = false;
};

// Sends the outgoing message id again in a background task.
void ReSend(const std::string& id);
// Sends the outgoing message id again: new time, local copy rewritten under
// it, state sending, cancel marks cleared, uploads resumed, then the send.
// A copy that is not under the entry's name (a process killed between the
// move and the entry's write) is looked for among the conversation's later
// messages. Does nothing without an entry, without a local copy, or while the
// entry is sending (posted and not yet seen back). While another task sends
// the message, the re-send waits for that task's end.
void resendOutgoing(const std::string& id);

// Marks a step of a send for the hook tests set: of a new message "entered"
// (its entry is on disk), "stored" (its local copy too) and "handed" (its
// attachments' uploads started and the host's files deleted); of a re-send
// "moved" (its local copy is under the new time, the entry not yet).
void sendStep(const char* step);

namespace internal {
// Runs hook at each sendStep (tests); an empty one removes it.
void SetSendStepHookForTesting(std::function<void(const char* step)> hook);
// Runs hook before each write of the file (tests); an empty one removes it.
void SetPuttingWriteHookForTesting(std::function<void()> hook);
// Empties the table in memory; the file stays (tests).
void ResetPuttingForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_PUTTING_H_
