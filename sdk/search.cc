#include "sdk/search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/gob/records.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/no_destructor.h"
#include "common/storage/path_check.h"
#include "sdk/result.h"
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

std::atomic<size_t> threadsOverride{0};

std::atomic<NoteMessageContent> noteMessageContent{nullptr};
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

std::optional<json> examine(const Criteria& c, const std::string& group, const std::string& name) {
  if (name.size() != message::kNameLength || name < c.from || name > c.upper) return std::nullopt;
  if (!storage::SafeComponent(group) || !storage::SafeComponent(name)) return std::nullopt;
  auto [m, err] = message::Read(message::Root() + group + "/" + name);
  if (err) return std::nullopt;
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

// One searched entry: its conversation, its name, and once examined, what
// it gave.
struct Slot {
  const std::string* group = nullptr;
  const std::string* name = nullptr;
  std::optional<json> view;
  std::atomic<bool> ready{false};
};

// Examines the slots on every core: one thread per core, the scan's own
// included, each claiming a few entries at a time in list order. The scan
// hands out the views in list order; while the slot it needs is not ready
// it examines the next unclaimed entries itself instead of waiting, and it
// waits only once every entry is claimed. Stops early when told to; joins
// on destruction.
class Examiners {
 public:
  Examiners(const Criteria& criteria, std::vector<Slot>& slots) : criteria_(criteria), slots_(slots) {
    size_t cores = threadsOverride.load();
    if (cores == 0) cores = std::max(1u, std::thread::hardware_concurrency());
    size_t wanted = std::min(cores, (slots.size() + kClaim - 1) / kClaim);
    for (size_t i = 1; i < wanted; ++i) {
      try {
        workers_.emplace_back([this] {
          while (claim()) {
          }
        });
      } catch (const std::system_error&) {
        break;  // fewer workers; the scan examines more itself
      }
    }
  }
  ~Examiners() {
    stop_.store(true);
    for (auto& w : workers_) w.join();
  }
  Examiners(const Examiners&) = delete;
  Examiners& operator=(const Examiners&) = delete;

  // The view slot i gave, once it has been examined.
  std::optional<json>& await(size_t i) {
    Slot& slot = slots_[i];
    while (!slot.ready.load()) {
      if (!claim()) slot.ready.wait(false);
    }
    return slot.view;
  }

 private:
  static constexpr size_t kClaim = 8;

  // Examines the next unclaimed entries; false when none is left.
  bool claim() {
    size_t begin = next_.fetch_add(kClaim);
    if (begin >= slots_.size()) return false;
    size_t end = std::min(begin + kClaim, slots_.size());
    for (size_t i = begin; i < end; ++i) {
      // A stopped scan waits for no more slots, but each claimed one is
      // still marked, so that nothing is left half done.
      if (!stop_.load(std::memory_order_relaxed)) examineSlot(slots_[i]);
      slots_[i].ready.store(true);
      slots_[i].ready.notify_one();
    }
    return true;
  }

  void examineSlot(Slot& slot) {
    logger::Recover([&] { slot.view = examine(criteria_, *slot.group, *slot.name); });
  }

  const Criteria& criteria_;
  std::vector<Slot>& slots_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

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

// The names of a directory's entries in listed order, "." and ".." left out.
std::optional<std::vector<std::string>> listDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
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
  const std::string root = message::Root();
  auto listed = root.empty() ? std::nullopt : listDir(root);
  if (!listed) return "[]";
  SearchFiles files = searchFiles(group, *listed);

  std::vector<Slot> slots(static_cast<size_t>(files.total - 1));
  size_t n = 0;
  for (const auto& [conversation, names] : files.entries) {
    for (const std::string& name : names) {
      slots[n].group = &conversation;
      slots[n].name = &name;
      ++n;
    }
  }
  Criteria criteria{genres, word, sender, from, to.empty() ? "a" : to};
  Examiners examiners(criteria, slots);
  for (size_t done = 0; done < slots.size(); ++done) {
    if (canceled(kSearchScope, id)) return "[]";
    setProgress(kSearchScope, id, files.total, static_cast<int64_t>(done));
    std::optional<json>& view = examiners.await(done);
    if (!view) continue;
    std::lock_guard<std::mutex> hold(searchLock());
    results->push_back(std::move(*view));
  }
  ViewList found;
  {
    std::lock_guard<std::mutex> hold(searchLock());
    found = *results;
  }
  return map2string({{"code", 0}, {"data", std::move(found)}});
}

SearchFiles searchFiles(const std::string& group, const std::vector<std::string>& entries) {
  SearchFiles files;
  auto known = groupMembers();
  const std::string root = message::Root();
  int64_t total = 0;
  for (const std::string& name : entries) {
    if (name.size() != 36) continue;
    if (group.size() == 36 && name != group) continue;
    if (!known->count(name)) continue;
    if (!storage::SafeComponent(name) || !isDir(root + name)) continue;
    auto listed = listDir(root + name);
    if (!listed || listed->empty()) continue;
    std::sort(listed->begin(), listed->end(), std::greater<>());
    total += static_cast<int64_t>(listed->size());
    files.entries.insert_or_assign(name, std::move(*listed));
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

void SetSearchThreadsForTesting(size_t n) { threadsOverride.store(n); }

}  // namespace internal

}  // namespace sdk
