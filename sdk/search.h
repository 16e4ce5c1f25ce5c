// Search of the local message history.
//
// `Search` scans the stored conversations in a background task: by genre,
// or by a word in the decrypted content, in one conversation or every known
// one, optionally for one sender and within a range of message names (both
// bounds inclusive). Progress and the cancel mark live under the scope
// "search" and the task identifier. The views found so far can be read at
// any time with `Searching`; each search keeps its own list, and `Searching`
// shows the list of the latest search started.
//
// `searchWord` is the word test, also used by the favorite and note
// listings on their own directories.
#ifndef QUORVEL_SDK_SEARCH_H_
#define QUORVEL_SDK_SEARCH_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/message/message.h"

namespace sdk {

// The scope of a search's progress and cancel mark.
inline constexpr char kSearchScope[] = "search";

// Starts a search in a background task and returns its task identifier.
// The task's result is {"code":0,"data":[views]}, or "[]" when there was
// nothing to search (empty genres and word, no store root) or the search
// was cancelled, or the failure result 1801 with the error when a directory
// of the store could not be listed (a conversation removed meanwhile has
// nothing to be found) or a message could not be read for want of
// descriptors or memory: what was not looked at is not known to hold
// nothing. A message file that does not decode is passed over.
std::string Search(const std::string& genres, const std::string& word, const std::string& group,
                   const std::string& sender, const std::string& from, const std::string& to);

// The whole search of task id; returns the task's result text. Progress
// reads "100" when it returns, on every path.
std::string search(const std::string& id, const std::string& genres, const std::string& word,
                   const std::string& group, const std::string& sender, const std::string& from,
                   const std::string& to);

// The conversations to search: every directory of the store root (given as
// the names of its entries) named by a known conversation id of 36
// characters, only `group` when that has 36 characters, in the order of
// their ids; empty directories, and those gone meanwhile, are left out.
// Each directory is only counted here, not kept, and stopped() is asked
// before each: nothing when it says so. err: one could not be listed.
struct SearchFiles {
  int64_t total = 1;  // every entry counted, plus 1
  std::vector<std::string> conversations;
  Error err;
};
std::optional<SearchFiles> searchFiles(const std::string& group, const std::vector<std::string>& entries,
                                       const std::function<bool()>& stopped);

// The word test on a record just read: decrypts the user's part (changing
// the record), builds its view body with `dir` as in pack, and returns that
// body when word occurs in the genre's searched member ("text" of a text,
// "fileName" of a file, "text" of a quote, "subject" of a note, or the
// note's content with its markup tags removed). Plain, case-sensitive
// substring tests; nothing when there is no match or the body is recalled.
std::optional<nlohmann::json> searchWord(message::Message& record, const std::string& word,
                                         const std::string& dir);

// {"code":0,"data":[views]} of the latest search started; "data" is empty
// before any search.
std::string Searching();

// The note contents the word test reads, provided by the notes code:
//   message(group, name)       the content of a note received as message
//                              `name` (decimal time) of `group`;
//   collection(parallel, name) the content of the stored note `name` of
//                              note collection "0" or "1".
// Each returns "" when there is no content. Until they are set, a note is
// found by its subject only. Set once at start-up, before any search.
using NoteMessageContent = std::string (*)(const std::string& group, const std::string& name);
using NoteCollectionContent = std::string (*)(const std::string& parallel, const std::string& name);
void setNoteContentLookups(NoteMessageContent message, NoteCollectionContent collection);

namespace internal {
// Called before every listing of a directory of the store with its path:
// an error number fails the listing with it, 0 lets it list; nullptr
// removes the seam (tests).
using ListingFault = int (*)(const std::string& dir);
void SetListingFaultForTesting(ListingFault fault);

// Examines candidates on n threads; 0 restores one per core (benchmarks).
void SetSearchThreadsForTesting(size_t n);

// The most entry names that running searches held at once, and the most
// helper threads (beside each search's own) that examined for them at once,
// since the last reset.
struct SearchPeaks {
  size_t entries = 0;
  size_t helpers = 0;
};
SearchPeaks SearchPeaksForTesting();
void ResetSearchPeaksForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_SEARCH_H_
