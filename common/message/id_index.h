// The index of message ids: for each conversation, which stored message
// holds each id, so that the owner of an id is found by reading one message
// instead of the whole conversation.
//
// It is one file per conversation, group/",ids" (no stored id or message
// name holds ","), adding no directory entry per message. The file is a
// log of lines:
//   "#ids 1"                its first line
//   "+<name> <id>"          message name is being written under id
//   "-<name>"               message name was removed
//   "=<count> <key> <sum>"  a seal: how many message names the directory
//                           held once the lines before it were done, and a
//                           sum over those names keyed by a random key that
//                           the log alone keeps
// Every message this process writes is logged before its file exists, so a
// log whose last line is a seal matching the message names the directory
// holds now knows every message there. The seal depends on the names
// alone, never on a time: a message that another program or version added
// or removed changes it however the directory's times were set, and a
// change of any other entry (an attachment, a piece, a partial download)
// leaves it as it was. A kill at any point, a line that does not parse or a
// log that cannot be written leaves no matching seal, and the conversation
// is indexed again from its messages when an owner is next needed, holding
// only that conversation's lock. A name the log gives is read before it is
// believed, so a line left by a failed or killed write names nothing.
//
// In memory a conversation keeps 16 bytes per id and name (a hash of the
// id and the name as a number); a hash that two ids share only costs a
// read. The kept indexes together stay within a byte budget, those used
// longest ago being let go and loaded from their logs again when needed.
// What is kept is checked against the directory again after the message
// root was set anew, since another process may have changed it meanwhile.
#ifndef QUORVEL_COMMON_MESSAGE_ID_INDEX_H_
#define QUORVEL_COMMON_MESSAGE_ID_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace message::internal {

// The index file's name in a conversation directory.
inline constexpr char kIdIndexFile[] = ",ids";

// How many conversations' indexes the process keeps in memory at most, and
// how many bytes they may take together (beyond those in use).
inline constexpr size_t kKeptIndexes = 1024;
inline constexpr size_t kKeptBytes = size_t{64} << 20;

struct ConversationIndex;

// One conversation's index, held (its lock taken) for the life of the
// object. Every change of a conversation's messages is made under it, and
// the store's write lock, when taken as well, is taken after it.
class HeldIndex {
 public:
  // dir is the conversation's directory, ending with "/". Loads the log the
  // first time the process needs the conversation, and again the first time
  // after the message root was set, before it changes the directory.
  explicit HeldIndex(const std::string& dir);
  ~HeldIndex();
  HeldIndex(const HeldIndex&) = delete;
  HeldIndex& operator=(const HeldIndex&) = delete;

  // Loads the log unless the process knows the conversation already; done
  // before this process changes the directory, so that the seal is judged
  // against the directory as another program left it.
  void Ensure();
  // Forgets what the process knows of the conversation, after its
  // directory was removed with everything in it.
  void Forget();
  // Logs that message name is about to be written under id. When it cannot
  // be logged the write must not happen: fails with the failure.
  Error WillWrite(std::string_view name, const std::string& id);
  // The outcome of the write that WillWrite announced.
  void Wrote(std::string_view name, const std::string& id, bool ok);
  // Message name, which held id ("" when not known), is gone.
  void Removed(std::string_view name, const std::string& id);
  // Records the directory's message names as they are now (the seal),
  // after this process changed them; rewrites the log without removed
  // messages' lines when they outnumber the others.
  void Seal();
  // Indexes the conversation from its messages unless the index can be
  // trusted; fails when that cannot be done.
  Error Build();
  // Whether a message is stored under id, as far as the index knows (each
  // name read); true when that cannot be told (to keep what may be
  // another's).
  bool AnyUnder(const std::string& id);
  // The names of the messages stored under id as the index knows them
  // (each to be read before it is believed). Indexes the conversation
  // from its messages first when the log cannot be trusted; fails when
  // that cannot be done.
  Result<std::vector<std::string>> NamesOf(const std::string& id);

 private:
  std::string dir_;
  std::shared_ptr<ConversationIndex> index_;
  std::unique_lock<std::mutex> hold_;
};

// The message root was set (again): every kept index is checked against
// its directory before it is used next.
void RootSet();

// Whether the entry name of a conversation directory, of type d_type (as
// readdir gives it), is what an earlier version of the index left there: a
// symbolic link "<id>,owner" per id, or the mark ",owners". They are never
// read, and removed where the store lists a conversation anyway (at start
// and when it indexes one).
bool IsOldIndexEntry(std::string_view name, unsigned char d_type);

// Forgets every conversation (tests).
void ResetIndexesForTesting();
// Lets writes of logs write at most bytes more, then fail as on a full
// disk (a whole log that does not fit is not written); negative: no bound
// (tests).
void SetLogSpaceForTesting(int64_t bytes);
// How many conversations' indexes are in memory, and the bytes they take
// (tests).
size_t KeptIndexesForTesting();
size_t KeptBytesForTesting();
// Sets the byte budget of the kept indexes; 0: kKeptBytes (tests).
void SetKeptBytesForTesting(size_t bytes);

}  // namespace message::internal

#endif  // QUORVEL_COMMON_MESSAGE_ID_INDEX_H_
