// Notes: the user's own documents (subject, preview, content of any length)
// in two collections ("0" and "1") that the server holds and the engine
// mirrors.
//
// A note's envelope is a message record of genre "note" whose body,
// encrypted for the user alone, holds the note's random key, "subject",
// "preview" and "size". Its content is scrambled with the key (the XOR
// stream) and kept in pieces of 262144 bytes. Files of a note directory:
//   <N>.<U>        the envelope the server holds (N the note's name, its
//                  decimal time; U the time of its index record)
//   <N>.offline    the envelope of a note the server did not accept
//   <I>.<P>        content piece P (1000, 1001, ...) of note identifier I
//   <I>.offline    the whole content of a note the server did not accept
//   <N>.remove     a removal the server did not confirm: holds I
//   times          the index; <name>.downloading a file being fetched
#ifndef QUORVEL_SDK_COLLECTION_NOTE_H_
#define QUORVEL_SDK_COLLECTION_NOTE_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/message/message.h"
#include "sdk/collection/collection.h"

namespace sdk {

// The first content piece's number.
inline constexpr int64_t kFirstPiece = 1000;

// The scrambled content of a note, read piece by piece.
class NoteContent {
 public:
  virtual ~NoteContent() = default;
  // Up to n bytes at offset; fewer only at the end.
  virtual Result<std::string> ReadAt(int64_t offset, size_t n) = 0;
};

// Content read from an open file, which the caller keeps open.
class FileContent final : public NoteContent {
 public:
  explicit FileContent(int fd) : fd_(fd) {}
  Result<std::string> ReadAt(int64_t offset, size_t n) override;

 private:
  int fd_;
};

// Writes or edits a note (name: the note to edit; empty, or a positive
// decimal time, for a new one); returns a task identifier whose result is
// {"code":0,"data":{"id":id,"time":time}} or what putNoteToServer says.
// Saves, resends and removals of one note take turns (NameLock), each
// waiting for its turn without a thread.
std::string PutNote(const std::string& collection, const std::string& subject, const std::string& preview,
                    const std::string& content, const std::string& name);

// Sends the envelope ("note.put") and then the content pieces
// ("note.upload"). The note is kept as its offline copies (the note's other
// local files go) from before the first request until the server has
// accepted the last piece; keptOffline says the copies already hold this
// version (a resend). On success the copies go too: the next
// synchronisation brings the server's files. When the server refuses, the
// index is stamped and the result is the refusing reply and false, or
// failure 1801 when the copies could not be written. Failure 1501 (packing)
// leaves the local files as they were; failure 2001 (reading the content)
// keeps the copies. The caller has the note's turn (NameLock).
std::pair<std::string, bool> putNoteToServer(const std::string& dir, const std::string& collection,
                                             const message::Message& envelope, NoteContent& content,
                                             bool keptOffline);

// One page of the collection's notes, like GetFavorite without a genre;
// an offline envelope is shown before the server's. Starts a note
// synchronisation in the background.
std::string GetNote(const std::string& collection, const std::string& before, const std::string& size,
                    const std::string& word);
// The note directory and its cached index; an unsafe collection gives no
// directory and no records.
std::pair<std::string, TimesCache::Records> getNotePathTimes(const std::string& collection);

// A note found by name: its envelope, decrypted body and key.
struct NoteKey {
  message::Message envelope;
  nlohmann::json body;
  std::string key;
  std::string file;  // the envelope's entry in the directory
};
// The first readable envelope named name + "." in byte-wise order (so the
// server's version before the offline one) whose body has a text "key".
std::optional<NoteKey> getKey(const std::string& dir, const std::string& name);

// The content pieces of note identifier id in dir, in numeric order of
// their numbers; without pieces, its offline copy when there is one.
std::vector<std::string> notePieces(const std::string& dir, const std::string& id);

// The "size" that envelope's body, decrypted for the user, states; none
// when it cannot be decrypted or states no integer size.
std::optional<int64_t> statedSize(const message::Message& envelope);
// The total length of the content pieces of note identifier id in dir (its
// offline copy not counted).
int64_t piecesSize(const std::string& dir, const std::string& id);

// The text of the stored note name; "" when it cannot be had, also when its
// length is not the "size" its envelope states (a piece cut or missing).
std::string GetNoteContent(const std::string& collection, const std::string& name);
// The text of a note received as the message name of group, from the
// message's attachment; "" when it cannot be had (also before download,
// and when its length is not the "size" its body states).
std::string GetNoteMessageContent(const std::string& group, const std::string& name);

// Removes a note on the server and locally in any case, after a save or
// resend of the note under way; without the server's confirmation a marker
// <time>.remove holding id stays for the synchronisation to retry. Returns a task identifier whose result is the
// reply of "note.remove".
std::string RemoveNote(const std::string& collection, const std::string& id, const std::string& time);
// The same on the calling thread, which blocks for the note's turn (a
// synchronisation's own thread); returns the reply.
std::string removeNote(const std::string& collection, const std::string& id, const std::string& time);
// Deletes the entries of dir named exactly name or id, or either followed
// by "." and more, except those in keep.
void removeNoteAll(const std::string& dir, const std::string& name, const std::string& id,
                   const std::set<std::string>& keep = {});

// Sends again a content copy <id>.offline whose envelope copy was never
// written, as an edit of the note's envelope in dir (the server's version,
// whose key scrambled it) with "size" its length. False when dir holds no
// envelope of note id or it cannot be used.
bool resendContentCopy(const std::string& dir, const std::string& collection, const std::string& id);

// Gives envelope, an offline copy, the "size" of its content copy open as
// fd when they differ: a kill between the writes of the two copies leaves
// an edit's content beside the earlier envelope. False when the content
// cannot be examined or the envelope not sealed again; changed says whether
// it was.
bool sizeByContent(message::Message& envelope, int fd, bool* changed);

// Whether name can be a note's name: its decimal time. A note identifier
// (the name of a content copy) never is.
bool isNoteName(std::string_view name);
// Whether entry is a note's envelope as the server holds it:
// <note name>.<time>.
bool isEnvelopeName(std::string_view entry);

// Whether id (an envelope's, which may come from the server) can name a
// note's content files ("<id>.offline", "<id>.<k>"): one safe path
// component that names none of the collection's own files, its index
// "times" and the "<time>" files of notes, so that removing the files of
// id removes no other.
bool isNoteIdName(std::string_view id);

// Lets the word test of search read note contents.
void installNoteSearch();

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_NOTE_H_
