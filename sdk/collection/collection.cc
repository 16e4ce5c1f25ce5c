/*
 * Provides the shared steps of favorite and note synchronisation. It finds a collection's
 * directory under the storage root and parses the server's "name:size" listings. It downloads one
 * file into a temporary file ending in kDownloading, which is renamed into place only when the
 * reply is complete. markPresent marks listed files already on disk with size -1, which syncFile
 * treats as done. fetchInto writes a reply through FileWriter and undoes partial writes on
 * failure. Each kind has its own PassThread that requestSync asks for a pass.
 */
#include "sdk/collection/collection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/logger/bounded.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/path_check.h"
#include "common/storage/storage.h"
#include "common/storage/unique_fd.h"
#include "sdk/collection/favorite_sync.h"
#include "sdk/collection/note_sync.h"
#include "sdk/pass_thread.h"
#include "sdk/session_values.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

// Writes a reply into a file at its current offset, up to a limit on the
// file's size; wrote (when given) gets the new size after each write.
class FileWriter final : public Writer {
 public:
  // wrote is held by reference, so the caller's function must outlive the writer; in fetchInto
  // both live for the one call.
  FileWriter(int fd, int64_t offset, int64_t limit, const std::function<void(int64_t)>& wrote)
      : fd_(fd), end_(offset), limit_(limit), wrote_(wrote) {}

  Error Write(std::string_view bytes) override {
    // Checked before any byte is written: with limit 100 and end 90, a 20-byte chunk is refused
    // whole and the file is left at 90.
    if (static_cast<int64_t>(bytes.size()) > limit_ - end_) return Error::New("reply larger than the file");
    // Loops over short writes and retries after EINTR.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::New(std::string("write: ") + std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
      end_ += n;
    }
    if (wrote_) wrote_(end_);
    return {};
  }

 private:
  int fd_;
  int64_t end_;
  int64_t limit_;
  const std::function<void(int64_t)>& wrote_;
};

int64_t fileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

// For root "R", kind "favorite" and collection "c", the result is "Rfavorite/c/", joined directly.
// A name that is not one safe component, or a missing root, gives "" with an error.
Result<std::string> collectionDir(std::string_view kind, const std::string& collection) {
  if (Error err = storage::CheckComponent("collection", collection)) return {"", err};
  std::string root = storage::Root();
  if (root.empty()) return {"", Error::New("no storage root")};  // before Init: nothing in the working directory
  std::string dir = root + std::string(kind) + "/" + collection + "/";
  (void)storage::MkdirAll(dir);  // a failure shows in the steps that use it
  return {dir, {}};
}

// A textual test: a reply with "code":0 followed by a comma anywhere in it matches, while codes
// like 01 or 0.5 do not.
bool confirmed(std::string_view reply) { return reply.find("\"code\":0,") != std::string_view::npos; }

// Takes an optional sign and at least one digit, with nothing else allowed. On failure *value is
// left as it was.
bool parseDecimal(std::string_view text, int64_t* value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // Accumulated as a negative number, which reaches the one value more.
  int64_t n = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // Truncation toward zero makes this the exact bound. With n = -922337203685477580, digit 8
    // gives kMin and is kept, while digit 9 has a bound of -922337203685477579 and is refused.
    if (n < (kMin + digit) / 10) return false;
    n = n * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" reaches kMin here and is refused, since it has no positive form.
    if (n == kMin) return false;
    n = -n;
  }
  *value = n;
  return true;
}

// Only unparsable text falls back; zero and negative values pass through unchanged.
int64_t pageSize(const std::string& size) {
  int64_t n = 0;
  return parseDecimal(size, &n) ? n : kDefaultPageSize;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool keptBySync(std::string_view name) { return endsWith(name, kDownloading) || storage::IsTempName(name); }

// The list is cleared first and sorted by name; false only when the directory cannot be opened.
bool listDir(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names->emplace_back(name);
  }
  ::closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

void removeExact(const std::string& dir, std::string_view name) {
  // Without this, an empty name would match every entry starting with a dot.
  if (name.empty()) return;
  std::vector<std::string> names;
  if (!listDir(dir, &names)) return;
  for (const std::string& entry : names) {
    std::string_view e = entry;
    // For name "a", this removes "a", "a.favorite" and "a.x.y", but not "ab".
    if (e == name || (e.size() > name.size() && e.substr(0, name.size()) == name && e[name.size()] == '.')) {
      ::unlink((dir + entry).c_str());
    }
  }
}

bool favoriteAttachmentName(std::string_view name) {
  if (!storage::SafeComponent(name) || name == "times") return false;
  // One ".favorite" suffix is stripped, so "x.favorite" is judged as "x".
  if (endsWith(name, ".favorite")) name.remove_suffix(std::string_view(".favorite").size());
  return !message::IsMessageName(name);
}

TimesCache::Records TimesCache::Get(const std::string& collection, const std::string& dir) {
  std::lock_guard lock(mu_);
  Records& entry = table_[collection];
  // The times file is read once per collection until Clear, and callers share the same immutable
  // snapshot.
  if (!entry) entry = std::make_shared<const std::vector<storage::TimesRecord>>(storage::ReadTimes(dir));
  return entry;
}

void TimesCache::Reload(const std::string& collection, const std::string& dir) {
  // Read outside the lock; readers holding the old snapshot keep it after the swap.
  auto records = std::make_shared<const std::vector<storage::TimesRecord>>(storage::ReadTimes(dir));
  std::lock_guard lock(mu_);
  table_[collection] = std::move(records);
}

void TimesCache::Clear() {
  std::lock_guard lock(mu_);
  table_.clear();
}

// Never destroyed: background synchronisations may still run at exit.
TimesCache& favoriteTimes() {
  static auto* cache = new TimesCache;
  return *cache;
}

TimesCache& noteTimes() {
  static auto* cache = new TimesCache;
  return *cache;
}

// For "a:3,b:x,:4,c:5" the result is {a:3, c:5}. Entries without a colon, with an empty name or
// with a bad size are dropped silently. For a repeated name, the last entry wins.
RemoteTable parseList(std::string_view list) {
  logger::WarningSummary warnings("listing");
  RemoteTable table;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    int64_t size = 0;
    if (!parseDecimal(entry.substr(colon + 1), &size)) continue;
    std::string name(entry.substr(0, colon));
    if (!storage::SafeComponent(name)) {
      warnings.Warn("sync skips unsafe name", "sync skips unsafe name %s", logger::Clip(name));
      continue;
    }
    table[std::move(name)] = size;
  }
  return table;
}

void markPresent(const std::string& dir, RemoteTable::value_type& entry) {
  struct stat st;
  if (::stat((dir + entry.first).c_str(), &st) == 0 && static_cast<int64_t>(st.st_size) == entry.second) {
    // -1 marks the file as already present at the listed size, and syncFile then skips it.
    entry.second = -1;
  }
}

bool syncLists(const std::string& action, std::vector<std::string>* lists) {
  // Without a login (after Offline, or before the login's reply) there is
  // nothing to ask: the pass ends without a request.
  const std::string token = sessionToken();
  if (token.empty()) return false;
  StrsData reply;
  if (serveJSONChecked(action, {{"token", token}}, reply).err) return false;
  // A failed request, a nonzero code or other than two lists leaves lists untouched.
  if (reply.Code != 0 || reply.Data.size() != 2) return false;
  *lists = std::move(reply.Data);
  return true;
}

// limit bounds the file's final size, counted from offset zero. Writing starts at the current
// offset.
Error fetchInto(int fd, const std::string& action, const Form& form, int64_t limit,
                const std::function<void(int64_t size)>& wrote) {
  off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return Error::New(std::string("seek: ") + std::strerror(errno));
  FileWriter writer(fd, start, limit, wrote);
  Error err = serve(action, form, writer);
  if (err) {
    // Drop what the failed request wrote; nothing of it counts.
    if (::ftruncate(fd, std::max<off_t>(start, 0)) != 0 || ::lseek(fd, start, SEEK_SET) < 0) {
      logger::Warn("fetch %s cannot drop a failed reply: %s", action, std::strerror(errno));
    }
  }
  return err;
}

bool syncFile(const std::string& action, const std::string& collection, const std::string& dir,
              const std::string& name, int64_t size, const std::function<bool(const std::string&)>& ready) {
  // Already present, as set by markPresent.
  if (size == -1) return true;
  std::string temp = dir + name + std::string(kDownloading);
  storage::UniqueFd fd;
  {
    SessionHold held;  // a synchronisation of an ended session writes nothing
    if (!held) return false;
    fd = storage::UniqueFd(::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777));
  }
  if (!fd) return false;
  Error err = fetchInto(fd.get(), action, {{"token", sessionToken()}, {"parallel", collection}, {"name", name}},
                        std::max<int64_t>(size, 0));
  int64_t got = fileSize(fd.get());
  fd.reset();
  // The file is renamed only with no error, exactly the listed size, ready's approval and a
  // still-held session; every other path deletes the temporary file.
  if (!err && got == size && (!ready || ready(temp))) {
    SessionHold held;
    if (held && ::rename(temp.c_str(), (dir + name).c_str()) == 0) return true;
  }
  ::unlink(temp.c_str());
  return false;
}

namespace {

// Never destroyed: a synchronisation may run at exit.
PassThread& syncThread(std::string_view kind) {
  static NoDestructor<PassThread> favorites("favorite sync", syncFavorite);
  static NoDestructor<PassThread> notes("note sync", syncNote);
  // Any kind other than kFavoriteKind selects the note thread.
  return kind == kFavoriteKind ? *favorites : *notes;
}

}  // namespace

void requestSync(std::string_view kind) { syncThread(kind).Request(); }

namespace internal {
// True while either kind's pass thread is busy.
bool SyncsRunning() { return syncThread(kFavoriteKind).Busy() || syncThread(kNoteKind).Busy(); }
}  // namespace internal

}  // namespace sdk
