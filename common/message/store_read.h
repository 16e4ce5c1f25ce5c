// Reading the message store: one stored message, one page of a
// conversation, and the conversation heads.
//
// Nothing here fails a call: unreadable directories and files give an empty
// page, no newest message or no head, with a log line.
#ifndef QUORVEL_COMMON_MESSAGE_STORE_READ_H_
#define QUORVEL_COMMON_MESSAGE_STORE_READ_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "common/message/message.h"
#include "common/message/queue.h"

namespace message {

// The record stored in the file at path; bytes after its value are ignored.
Result<Message> Read(const std::string& path);
// As Read; *open_errno gets the failure of opening the file (errno), or 0
// when it opened: a file that cannot be opened now (missing, or descriptors
// or memory short) is told from one that holds no readable record.
Result<Message> Read(const std::string& path, int* open_errno);

namespace internal {
// How many records Read has been asked for since the process started (tests).
int64_t RecordReadsForTesting();
}  // namespace internal

// Message names that a caller has already been given.
using SeenSet = std::unordered_set<std::string>;

// Appends one page of conversation group to queue. The page holds the
// stored messages whose names lie strictly between from and to (an empty
// from: no lower bound; an empty to: none either), oldest first when
// ascending, else newest first, skipping: names in seen (every name looked
// at is added to seen first, also when a later test rejects it), unreadable
// files, stored "read" receipts (removed on the way), records without a
// body part for user unless "real" or "robot", and, when genres is not
// empty, records whose genre is not a substring of genres. Stops after
// limit records; the limit is tested after an append, so a limit of 0 or
// less still yields one record.
void Reads(Queue& queue, const std::string& user, const std::string& group, const std::string& genres,
           const std::string& from, const std::string& to, bool ascending, SeenSet& seen, int limit);

// The latest stored message of the conversation whose genre weight is at
// least 2, or nothing.
std::optional<Message> newestOf(const std::string& group);

// The engine's known conversations: conversation identifier to members.
using Groups = std::map<std::string, std::vector<std::string>>;

struct Heads {
  // Per known conversation with a directory, its latest message of genre
  // weight above 0; newest first.
  std::vector<Message> heads;
  // Conversation identifier to the greatest message name stored in it.
  std::map<std::string, std::string> names;
};

// The heads of the known conversations. Waits until Path has set the
// message root.
Heads Newest(const Groups& groups);

}  // namespace message

#endif  // QUORVEL_COMMON_MESSAGE_STORE_READ_H_
