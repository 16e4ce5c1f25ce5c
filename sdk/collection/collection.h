// What the favorite and note collections share.
//
// Each kind ("favorite", "note") has two collections, "0" and "1", each
// mirrored in the directory storageRoot + kind + "/" + collection + "/" with
// its "times" index. The server is the master copy: the synchronisations
// fetch what it lists ("name:size" texts) into the directory, through a
// ".downloading" file that takes its name once complete.
//
// Names from the host or the server become paths here only after the
// store's path check; an unsafe one is refused (and logged where the server
// sent it).
#ifndef QUORVEL_SDK_COLLECTION_COLLECTION_H_
#define QUORVEL_SDK_COLLECTION_COLLECTION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/storage/times.h"
#include "sdk/transport/serve.h"

namespace sdk {

inline constexpr char kFavoriteKind[] = "favorite";
inline constexpr char kNoteKind[] = "note";
// Files larger than this move in pieces of this size.
inline constexpr int64_t kPieceSize = 262144;
// Listings without a usable size give this many entries.
inline constexpr int64_t kDefaultPageSize = 20;

// The directory of collection of kind, ending with "/", created with its
// parents (permissions 0777; a failure to create is ignored). Fails, and
// creates nothing, when collection is not a safe path component or there is
// no storage root yet.
Result<std::string> collectionDir(std::string_view kind, const std::string& collection);

// Whether a reply confirms a favorite or note change: it holds "code":0
// followed by a comma.
bool confirmed(std::string_view reply);

// An optionally signed decimal integer of 64 bits; false for anything else.
bool parseDecimal(std::string_view text, int64_t* value);

// The page size of a listing: size as a decimal integer, 20 when it is not
// one.
int64_t pageSize(const std::string& size);

// Removes every entry of dir named exactly name, or name followed by "."
// and anything. An empty name removes nothing. Failures are ignored.
void removeExact(const std::string& dir, std::string_view name);

// Whether name (a message id from a peer, or such an id with ".thumbnail")
// can name an attachment file of a favorite collection: one safe path
// component that is none of the collection's own files, its index "times",
// a favorite "<time>" or a quoted one "<time>.favorite".
bool favoriteAttachmentName(std::string_view name);

// The parsed "times" index of each collection of one kind, shared by the
// listings and the synchronisation. A cached list is never changed: the
// synchronisation replaces it whole, and a reader keeps the one it took.
class TimesCache {
 public:
  using Records = std::shared_ptr<const std::vector<storage::TimesRecord>>;

  // The cached index of collection, read from dir + "times" on first use.
  Records Get(const std::string& collection, const std::string& dir);
  // Parses dir + "times" and makes it the cached index of collection.
  void Reload(const std::string& collection, const std::string& dir);
  // Forgets every entry (tests).
  void Clear();

 private:
  std::mutex mu_;
  std::map<std::string, Records> table_;
};

TimesCache& favoriteTimes();
TimesCache& noteTimes();

// Keeps to one synchronisation at a time: the first Start of a free flag
// wins, and the winner's guard frees it on every way out.
class SyncFlag {
 public:
  class Guard {
   public:
    explicit Guard(SyncFlag* flag) : flag_(flag) {}
    ~Guard() {
      if (flag_) flag_->busy_.clear();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    explicit operator bool() const { return flag_ != nullptr; }

   private:
    SyncFlag* flag_;
  };

  // A guard that holds the flag, or an empty one when a synchronisation runs.
  Guard Start() { return Guard(busy_.test_and_set() ? nullptr : this); }

 private:
  std::atomic_flag busy_;
};

// One collection's list in a "sync" reply: file name -> listed size.
using RemoteTable = std::map<std::string, int64_t>;

// Parses a list of "name:size" entries joined by ",": each entry is split at
// its first ":"; an entry without one, with an empty name or a size that is
// no decimal integer is ignored; of a name listed twice the later size
// counts. Names that are no safe path component are skipped and logged, the
// first few of a listing one by one and the rest as one count.
RemoteTable parseList(std::string_view list);

// Marks a listed name present (size -1, not fetched) when the local file
// dir + name has the listed size; a file of another size, changed on the
// server by another device, is fetched again.
void markPresent(const std::string& dir, RemoteTable::value_type& entry);

// The two lists of a "sync" reply (action "favorite.sync" or "note.sync"):
// false unless it decodes with "code" 0 and exactly two texts.
bool syncLists(const std::string& action, std::vector<std::string>* lists);

// Posts action with form and appends the reply bytes to fd at its current
// offset. A request that fails (transport, status other than 200, more
// than limit bytes in the file) leaves the file as it was before it.
// wrote, when given, gets the file's new size after each write.
Error fetchInto(int fd, const std::string& action, const Form& form, int64_t limit,
                const std::function<void(int64_t size)>& wrote = nullptr);

// Fetches the file name of collection with action ("favorite.download" or
// "note.download") into dir + name + ".downloading", written from its start
// without cutting it, and renames that to dir + name when the request
// succeeded, the file holds size bytes and ready (when given) accepts the
// complete file at the path it is given; otherwise deletes it. Size -1
// means present: nothing is fetched and the result is true.
bool syncFile(const std::string& action, const std::string& collection, const std::string& dir,
              const std::string& name, int64_t size,
              const std::function<bool(const std::string& temp)>& ready = nullptr);

// The suffix of files being fetched.
inline constexpr std::string_view kDownloading = ".downloading";
bool endsWith(std::string_view text, std::string_view suffix);
// Whether a synchronisation keeps a local name the server does not list: a
// file being fetched, or a temporary file that a save is writing.
bool keptBySync(std::string_view name);

// The names of dir's entries in byte-wise order; false when dir cannot be
// listed.
bool listDir(const std::string& dir, std::vector<std::string>* names);

// Starts the synchronisation of kind (kFavoriteKind or kNoteKind), as a
// listing does, on a thread of its own; while one runs, one more runs after
// it instead (PassThread). Never throws: when no thread can be started the
// listing answers from the store alone.
void requestSync(std::string_view kind);

namespace internal {
// Whether a synchronisation runs or is asked for (tests).
bool SyncsRunning();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_COLLECTION_COLLECTION_H_
