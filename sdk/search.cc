#include "sdk/search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "common/gob/records.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/no_destructor.h"
#include "common/storage/path_check.h"
#include "sdk/result.h"
#include "sdk/search_examiners.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/view.h"

namespace sdk {

namespace {

using nlohmann::json;

// The found views of one search.
using ViewList = std::vector<json>;

// searchLock guards which list is the latest and every list's content.
std::mutex& searchLock() {
  static NoDestructor<std::mutex> mu;
  return *mu;
}
std::shared_ptr<ViewList>& latestResults() {
  static NoDestructor<std::shared_ptr<ViewList>> latest(std::make_shared<ViewList>());
  return *latest;
}

std::atomic<NoteMessageContent> noteMessageContent{nullptr};
std::atomic<internal::ListingFault> listingFault{nullptr};
std::atomic<NoteCollectionContent> noteCollectionContent{nullptr};

// The member a word is searched in, per genre beside "text".
const char* searchKey(const std::string& genre) {
  if (genre == "file") return "fileName";
  if (genre == "quote") return "text";
  if (genre == "note") return "subject";
  return nullptr;
}

bool contains(const std::string& text, const std::string& word) {
  return text.find(word) != std::string::npos;
}

// text with every "<...>" markup tag removed: a "<", any characters but
// ">", a ">". A "<" without a later ">" stays.
std::string stripTags(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      size_t close = text.find('>', i + 1);
      if (close == std::string::npos) {
        out.append(text, i, std::string::npos);
        break;
      }
      i = close + 1;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

bool endsWith(const std::string& text, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The content of the note record m, looked up by where it is kept.
std::string noteContent(const message::Message& m, const std::string& dir) {
  const std::string time = std::to_string(m.Time);
  if (dir.empty()) {
    NoteMessageContent lookup = noteMessageContent.load();
    return lookup ? lookup(m.Group, time) : "";
  }
  NoteCollectionContent lookup = noteCollectionContent.load();
  if (!lookup) return "";
  if (endsWith(dir, "/0/")) return lookup("0", time);
  if (endsWith(dir, "/1/")) return lookup("1", time);
  return "";
}

// The view body of a record whose view was built before, or nothing.
std::optional<json> cachedBody(const message::Message& m) {
  const std::string* filled = m.BodyPart("filled");
  if (!filled) return std::nullopt;
  auto [body, err] = gob::DecodeFilled(*filled);
  if (err) return std::nullopt;
  return std::move(body);
}

// What one searched entry gives: nothing, or the view to add.
struct Criteria {
  std::string genres, word, sender, from, upper;
};

// The error number of the first shortage of descriptors or memory met
// reading a candidate; 0 for none. A message read then is not known not to
// match: the search fails.
using Shortage = std::atomic<int>;

bool isShortage(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

std::optional<json> examine(const Criteria& c, const std::string& group, const std::string& name,
                            Shortage& shortage) {
  if (!message::IsMessageName(name) || name < c.from || name > c.upper) return std::nullopt;
  if (!storage::SafeComponent(group) || !storage::SafeComponent(name)) return std::nullopt;
  errno = 0;  // a file that does not decode sets none
  auto [m, err] = message::Read(message::Root() + group + "/" + name);
  if (err) {
    const int reason = errno;
    if (isShortage(reason)) {
      int none = 0;
      shortage.compare_exchange_strong(none, reason);
    }
    return std::nullopt;
  }
  if (c.sender.size() == 36 && !contains(c.sender, m.Sender)) return std::nullopt;
  if (m.BodyPart("delete")) return std::nullopt;  // recalled
  if (!c.genres.empty()) {
    if (!contains(c.genres, m.Genre)) return std::nullopt;
    return pack(m, "");
  }
  if (m.Genre == "robot") {
    const std::string* raw = m.BodyPart("robot");
    if (!raw || !contains(*raw, c.word)) return std::nullopt;
    auto object = message::GetBody(m, "robot");
    if (!object) return std::nullopt;
    return msg2map(m, {{"robot", std::move(*object)}});
  }
  auto body = searchWord(m, c.word, "");
  if (!body) return std::nullopt;
  return msg2map(m, std::move(*body));
}

// Sets the search's progress to "100" on every way out.
class FinalProgress {
 public:
  explicit FinalProgress(const std::string& id) : id_(id) {}
  ~FinalProgress() { setProgress(kSearchScope, id_, 100, 100); }
  FinalProgress(const FinalProgress&) = delete;
  FinalProgress& operator=(const FinalProgress&) = delete;

 private:
  const std::string& id_;
};

// Calls visit with the name of every entry of dir in listed order, "."
// and ".." left out; returns 0, or the error number when dir cannot be
// listed.
template <typename Visit>
int visitDir(const std::string& dir, Visit visit) {
  if (internal::ListingFault fault = listingFault.load()) {
    if (int err = fault(dir)) return err;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return errno;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") visit(name);
  }
  ::closedir(d);
  return err;
}

// A conversation directory removed, or replaced, since it was seen: there
// is nothing to search in it. Any other failure to list it fails the
// search: it is not known what it holds.
bool gone(int err) { return err == ENOENT || err == ENOTDIR; }

// The names of a directory's entries in listed order, or the error number
// of the failure to list it.
struct Listing {
  std::vector<std::string> names;
  int err = 0;
};
Listing listDir(const std::string& dir) {
  Listing listing;
  listing.err = visitDir(dir, [&](std::string_view name) { listing.names.emplace_back(name); });
  if (listing.err) listing.names.clear();
  return listing;
}

// The failure result of a search that could not list dir.
std::string listFailure(const std::string& dir, int err) {
  return failure(kStoreFailure, PathError("open", dir, err).text());
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string Search(const std::string& genres, const std::string& word, const std::string& group,
                   const std::string& sender, const std::string& from, const std::string& to) {
  std::string id = newTaskId();
  startTask(id, [=] { return search(id, genres, word, group, sender, from, to); });
  return id;
}

std::string search(const std::string& id, const std::string& genres, const std::string& word,
                   const std::string& group, const std::string& sender, const std::string& from,
                   const std::string& to) {
  FinalProgress final(id);
  auto results = std::make_shared<ViewList>();
  {
    std::lock_guard<std::mutex> hold(searchLock());
    latestResults() = results;
  }
  if (word.empty() && genres.empty()) return "[]";
  auto stopped = [&] { return canceled(kSearchScope, id); };
  if (stopped()) return "[]";
  const std::string root = message::Root();
  if (root.empty()) return "[]";
  Listing listed = listDir(root);
  // A store that holds no conversation yet has nothing to be found.
  if (listed.err && !gone(listed.err)) return listFailure(root, listed.err);
  std::optional<SearchFiles> files = searchFiles(group, listed.names, stopped);
  if (!files) return "[]";
  if (files->err) return failure(kStoreFailure, files->err.text());
  listed = {};

  // One conversation at a time; the next ones are listed ahead, up to
  // kSearchAhead entries, so that the helpers do not run dry at the end of a
  // conversation. Only these names are held, and a cancel is seen between
  // any two entries.
  const Criteria criteria{genres, word, sender, from, to.empty() ? "a" : to};
  Shortage shortage{0};
  SearchExaminers examiners(
      [&criteria, &shortage](const std::string& conversation, const std::string& name) -> std::optional<json> {
        try {
          return examine(criteria, conversation, name, shortage);
        } catch (const std::bad_alloc&) {
          int none = 0;
          shortage.compare_exchange_strong(none, ENOMEM);
          return std::nullopt;
        }
      },
      static_cast<size_t>(files->total - 1));
  const std::vector<std::string>& conversations = files->conversations;
  std::deque<std::shared_ptr<SearchBatch>> ahead;
  size_t listedUpTo = 0, aheadEntries = 0;
  // Lists the next conversation; the failure result when it cannot be.
  auto listNext = [&]() -> std::string {
    const std::string dir = root + conversations[listedUpTo];
    Listing listing = listDir(dir);
    if (listing.err && !gone(listing.err)) return listFailure(dir, listing.err);
    std::sort(listing.names.begin(), listing.names.end(), std::greater<>());
    auto batch = std::make_shared<SearchBatch>(conversations[listedUpTo++], std::move(listing.names));
    examiners.Add(batch);
    aheadEntries += batch->size();
    ahead.push_back(std::move(batch));
    return "";
  };
  int64_t done = 0;
  while (listedUpTo < conversations.size() || !ahead.empty()) {
    if (stopped()) return "[]";
    if (ahead.empty()) {
      if (std::string failed = listNext(); !failed.empty()) return failed;
    }
    std::shared_ptr<SearchBatch> batch = std::move(ahead.front());
    ahead.pop_front();
    aheadEntries -= batch->size();
    while (listedUpTo < conversations.size() && aheadEntries < kSearchAhead) {
      if (std::string failed = listNext(); !failed.empty()) return failed;
    }
    for (size_t i = 0; i < batch->size(); ++i, ++done) {
      if (stopped()) return "[]";
      // The directory may have grown since it was counted.
      setProgress(kSearchScope, id, files->total, std::min(done, files->total - 1));
      std::optional<json>& view = examiners.Await(*batch, i);
      if (int err = shortage.load()) return failure(kStoreFailure, SysError("read messages", err).text());
      if (!view) continue;
      std::lock_guard<std::mutex> hold(searchLock());
      results->push_back(std::move(*view));
    }
  }
  ViewList found;
  {
    std::lock_guard<std::mutex> hold(searchLock());
    found = *results;
  }
  return map2string({{"code", 0}, {"data", std::move(found)}});
}

std::optional<SearchFiles> searchFiles(const std::string& group, const std::vector<std::string>& entries,
                                       const std::function<bool()>& stopped) {
  SearchFiles files;
  auto known = groupMembers();
  const std::string root = message::Root();
  std::vector<std::string> chosen;
  for (const std::string& name : entries) {
    if (name.size() != 36) continue;
    if (group.size() == 36 && name != group) continue;
    if (!known->count(name)) continue;
    chosen.push_back(name);
  }
  std::sort(chosen.begin(), chosen.end());
  int64_t total = 0;
  for (std::string& name : chosen) {
    if (stopped()) return std::nullopt;
    if (!storage::SafeComponent(name) || !isDir(root + name)) continue;
    int64_t count = 0;
    if (int err = visitDir(root + name, [&](std::string_view) { ++count; })) {
      if (gone(err)) continue;
      files.err = PathError("open", root + name, err);
      return files;
    }
    if (count == 0) continue;
    total += count;
    files.conversations.push_back(std::move(name));
  }
  files.total = total + 1;
  return files;
}

std::optional<json> searchWord(message::Message& record, const std::string& word, const std::string& dir) {
  std::optional<json> cached = cachedBody(record);
  json body = json::object();
  if (cached) {
    body = std::move(*cached);
  } else {
    if (message::Decrypt(currentUser(), userSecret(), record)) return std::nullopt;
    fillBody(record, body, dir);
  }
  if (body.contains("delete")) return std::nullopt;
  if (record.Genre == "text") {
    auto text = body.find("text");
    if (text != body.end() && text->is_string() && contains(text->get_ref<const std::string&>(), word)) {
      return body;
    }
    return std::nullopt;
  }
  const char* key = searchKey(record.Genre);
  if (!key) return std::nullopt;
  auto data = body.find(record.Genre);
  if (data == body.end() || !data->is_object()) return std::nullopt;
  auto member = data->find(key);
  if (member == data->end()) return std::nullopt;
  if (member->is_string() && contains(member->get_ref<const std::string&>(), word)) return body;
  if (record.Genre != "note") return std::nullopt;
  std::string content = noteContent(record, dir);
  if (content.empty() || !contains(stripTags(content), word)) return std::nullopt;
  return body;
}

std::string Searching() {
  ViewList snapshot;
  {
    std::lock_guard<std::mutex> hold(searchLock());
    snapshot = *latestResults();
  }
  return map2string({{"code", 0}, {"data", std::move(snapshot)}});
}

void setNoteContentLookups(NoteMessageContent message, NoteCollectionContent collection) {
  noteMessageContent.store(message);
  noteCollectionContent.store(collection);
}

namespace internal {

void SetListingFaultForTesting(ListingFault fault) { listingFault.store(fault); }

}  // namespace internal

}  // namespace sdk
