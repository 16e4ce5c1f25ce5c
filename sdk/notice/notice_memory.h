// What received notices leave behind across runs, kept under the storage
// root in the directory "notices":
//   seen     the notices that took effect, by the SHA-256 of their message
//            id, one per line, appended each time one is seen (the least
//            recently seen first); rewritten with the remembered ones alone
//            once it holds twice as many lines
//   members  conversation id -> its members, as the host last gave them
//   held     "delete" notices of conversations the host never described,
//            kept until they took effect
//   queued   the views of notices waiting for the host, one JSON object a
//            line, appended as they come; removed once handed over
// What a sender can make us keep is bounded: kRememberedNotices ids (the
// least recently seen forgotten first), kHeldDeletes held notices (the
// oldest dropped first) and kQueuedNoticeBytes of queued views. The views
// are held in memory as the JSON text the host gets, and the bound counts
// that text and kQueuedEntryBytes for each view's bookkeeping: what the
// queue holds, not what a sender's text would cost once parsed. A notice
// beyond the bound is not queued: the host has left the queue full, and
// holding the notice back from the server would hold back every message
// after it. The files are read on first use after the storage root
// changed; before a root is set nothing is written. Every call is safe from
// any thread; one made by work whose session has ended (work_session.h)
// reads and writes nothing (a "delete" is then refused, a view not queued).
#ifndef QUORVEL_SDK_NOTICE_NOTICE_MEMORY_H_
#define QUORVEL_SDK_NOTICE_NOTICE_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/session_values.h"

namespace sdk {

constexpr size_t kRememberedNotices = 16384;
constexpr size_t kHeldDeletes = 256;
constexpr size_t kQueuedNoticeBytes = size_t{16} << 20;
// What one queued view holds in memory beside its text: the text's own
// header, its place in the list and the key of its id.
constexpr size_t kQueuedEntryBytes = 256;

// Whether the notice id took effect before, or waits in the queue; one that
// did is seen anew, so that other notices cannot push it out between two
// fetches that bring it.
bool noticeRemembered(const std::string& id);
// Remembers that the notice id took effect.
void rememberNotice(const std::string& id);

enum class QueueVerdict {
  kQueued,     // on disk and in memory until GetNotice (or queued before)
  kFull,       // the queue holds its bound: not queued, a warning says so
  kUnwritten,  // it could not be written to disk: not queued, not taken
};

// Queues view, the JSON text of notice id's view, for the host: on disk
// first, so that it outlives a kill until GetNotice hands it over.
QueueVerdict queueNotice(const std::string& id, std::string view);
// Takes the text of every queued view, oldest first, and removes them from
// disk.
std::vector<std::string> takeQueuedNotices();

// A "delete" notice: sender asks to empty group up to time.
struct DeleteNotice {
  std::string group, sender;
  int64_t time = 0;
  bool operator==(const DeleteNotice&) const = default;
};

enum class DeleteVerdict {
  kApply,   // the sender is a member: the notice takes effect
  kRefuse,  // the sender is no member
  kHeld,    // the host never described the conversation: kept until it does
  kUnheld,  // it should be held, but could not be kept on disk: not taken
};

// Judges d by the conversation's members as the host last gave them: in
// current (the host's table of this run) or, for a conversation it leaves
// out, as remembered from an earlier table, of this run or an earlier one.
// A conversation never described holds d, on disk before the verdict.
DeleteVerdict judgeDelete(const DeleteNotice& d, const GroupTable& current);

// Remembers the members of every conversation of the host's table. Returns
// the held notices of the conversations now described whose senders are
// members: they take effect now, and stay held until releaseHeld says they
// did, so that a process killed meanwhile applies them at the next call.
// The others of those conversations are dropped.
std::vector<DeleteNotice> describeConversations(const GroupTable& table);
// Forgets the held notices that took effect.
void releaseHeld(const std::vector<DeleteNotice>& applied);

namespace internal {
// Forgets what the process holds, as a new process would; the files stay
// (tests).
void ForgetNoticeMemoryForTesting();
// Replaces kQueuedNoticeBytes; 0 restores it (tests).
void SetQueuedNoticeBytesForTesting(size_t bytes);
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_NOTICE_NOTICE_MEMORY_H_
