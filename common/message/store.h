// The message store: one file per message, one directory per conversation.
//
// Under the message root (root + "messages/"):
//   group/                      the conversation's directory
//   group/<19-digit time>       one message: its packet, named by its Time
//   group/<id>                  the attachment of message id
//   group/<id>.thumbnail        its thumbnail
//   group/<name>.<k>            piece k of a downloaded attachment
//   group/,ids                  the index of message ids (id_index.h)
//   reads                       the read-time table (read_times.h)
// Only names of exactly 19 characters are messages.
//
// Conversation identifiers, message names and body parts that name files
// come from packets, the server or the host; each is checked to be a single
// path component (storage/path_check.h) before it is used, and an unsafe
// one fails the call before anything is read, written or removed.
#ifndef QUORVEL_COMMON_MESSAGE_STORE_H_
#define QUORVEL_COMMON_MESSAGE_STORE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/message/message.h"
#include "common/storage/unique_fd.h"

namespace message {

// Length of a stored message's name: the decimal Time of 10^18 up to 10^19.
inline constexpr size_t kNameLength = 19;

// Whether name can name a stored message: exactly kNameLength decimal
// digits. Every other file of a conversation belongs to attachments,
// downloads or temporaries and is never read as a message.
bool IsMessageName(std::string_view name);

// Makes dir (with a "/" appended when missing) the message root, creates it,
// removes the temporary files that killed processes left in it and its
// conversations, and starts loading the read-time table in the background. Returns fresh:
// true when the root cannot be listed or holds no entry.
bool Path(std::string dir);

// The message root, ending with "/"; empty before Path.
std::string Root();

// Blocks until Path has set the message root, then returns it.
std::string WaitRoot();

// Switches on the owner rule: a "clear" purges and a "hide" removes only
// when the sender's identifier is, whole, one of the directories the
// message root lies in (the store's own directory aside). Off at load.
void EnableOwnerRules();

// Stores m under the genre rules:
//   "read"    raises the read time of (Group, Sender); nothing is stored;
//   "empty"   first removes every message of the conversation up to m's
//             time, with attachments and thumbnails;
//   "erase"   the same for the sender's own messages only;
//   "clear"   like "empty", under the owner rule;
//   "real"    with "prev": replaces that earlier signal when it is a "real"
//             of the same sender, and otherwise leaves it;
//   "delete"  with "prev": marks that message's body "delete" with m's time;
//             fails with "not message owner" for another sender's message
//             that is not "real";
//   "hide"    with "prev": removes that message, under the owner rule;
// and copies a forwarded attachment named by the body part "file". Then m
// itself is stored as packet, or packed anew when packet is empty. m is
// never changed.
Error Write(std::string_view packet, const Message& m);
// The text of Write's failure for a recall of another sender's message.
inline constexpr char kNotMessageOwner[] = "not message owner";

// Reads the stored message name of conversation group, lets change alter
// it and stores it again as Write does (packed anew, under the genre rules)
// under the same name, with the time that name gives (a message's name is
// its time; any other name fails with "unsafe name"),
// holding the lock that every Write holds from the read to the write, so
// that a write of the fetch (a recall, a hide) is never undone. Fails as
// reading or writing fails.
Error Update(const std::string& group, const std::string& name, const std::function<void(Message&)>& change);

// Moves the stored message name of conversation group to the name of time:
// the file, read under the write lock so that no write (an Update) comes
// between, is renamed and then rewritten with time packed in it; when the
// rewrite fails it keeps its content. There is one copy at every step.
// Returns the record with the new time; fails as reading or the rename
// fails, the file then staying where it was.
Result<Message> Move(const std::string& group, const std::string& name, int64_t time);

// Checks the names of m that the store could never store: a conversation
// that is no single path component, longer than a directory entry may be,
// or named like a file of the message root ("reads", temporaries); a
// message id that fails CheckId (for a "read" receipt, which stores nothing,
// one that is no safe path component within CheckId's length bound); and
// every other text that Write uses as a path component.
// Fails with "unsafe <what>"; Write fails with this failure, whatever the
// store holds, before anything is written or removed.
Error CheckPaths(const Message& m);

// Fails with "unsafe message id" unless id can be stored: one safe path
// component (storage/path_check.h), without ",", not of the 19 characters
// of a message name, and leaving room for the names made from it
// ("<id>.thumbnail.<k>"). Every id that becomes part of a path passes it.
Error CheckId(const std::string& id);

// Fails with "unsafe group" unless group can name a conversation of the
// store (the conversation rule of CheckPaths).
Error CheckGroup(const std::string& group);

// Fails with "unsafe message id" when conversation m.Group holds a message
// of another sender under m.ID, or one under it that holds no readable
// record: m's id would name that message's attachment; and when the name
// m's time gives holds a message of another id or sender, or no readable
// record, which m would replace (a "read" stores nothing there). Fails with
// kOwnerUnknown when that cannot be told now (the conversation cannot be
// indexed or listed, a message under the id cannot be opened: descriptors
// or memory short), which a later try may pass. Received messages are checked
// before they are stored. The check applies only when a file already has
// the id's name (an attachment or thumbnail) or m forwards an attachment
// (body part "file"), which the store would put under that name; otherwise
// the id names no file of another message. The store keeps an index from
// id to the messages under it (id_index.h), so a check reads those messages
// alone whatever the conversation's size; a conversation whose index cannot
// be trusted is indexed again first, holding that conversation alone, and
// one that cannot be indexed fails with kOwnerUnknown.
Error CheckIdOwner(const Message& m);
inline constexpr char kOwnerUnknown[] = "message id owner unknown";

// Removes the stored message name of conversation group (a file of any
// other kind is never removed here: name must be a message's). Fails as the
// removal fails.
Error Remove(const std::string& group, const std::string& name);

// Opens the file name of conversation group for reading and writing,
// creating the directory and the file when missing; the content is kept.
Result<storage::UniqueFd> File(const std::string& group, const std::string& name);

// True when the file name of conversation group exists and is not empty.
bool Exists(const std::string& group, const std::string& name);

// Joins the pieces name.0, name.1, ... of conversation group into name;
// removes the pieces afterwards when remove is set. Fails with
// "illegal sub file count %d!=%d" unless pieces 0 to the largest are there.
Result<bool> Merge(const std::string& group, const std::string& name, bool remove);

// Joins exactly the pieces name.0 to name.(count - 1) of conversation group
// into name, whatever else the directory holds; removes them afterwards
// when remove is set. name is replaced only by a whole join; a missing
// piece fails with the failure to open it.
Result<bool> Join(const std::string& group, const std::string& name, int64_t count, bool remove);

// Removes the conversation's directory with everything in it and logs the
// outcome. Does nothing for an empty group.
void Empty(const std::string& group);

// Removes the messages of conversation group stored up to time, with their
// attachments and thumbnails, except those keep holds, and logs the
// outcome. When no message is left, the directory goes with everything in
// it, as with Empty. Holds the write lock throughout.
void EmptyUntil(const std::string& group, int64_t time, const std::function<bool(const Message&)>& keep);

namespace internal {
// Whether the owner rule lets sender purge or hide.
bool OwnerTest(const std::string& sender);
// How many callers wait for the store's write lock at the moment.
int WriteWaitersForTesting();
// Runs hook inside each Move, between its two writes; an empty one removes
// it (tests).
void SetMoveHookForTesting(std::function<void()> hook);
// How many callers WaitRoot holds at the moment.
int RootWaitersForTesting();
// Forgets the message root, switches the owner rule off and clears the
// read-time table, after waiting for loads that Path started (tests).
void ResetForTesting();
}  // namespace internal

}  // namespace message

#endif  // QUORVEL_COMMON_MESSAGE_STORE_H_
