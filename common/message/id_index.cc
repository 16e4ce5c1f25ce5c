#include "common/message/id_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <unordered_map>

#include "common/message/names.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/unique_fd.h"

namespace message::internal {

namespace {

constexpr std::string_view kHeader = "#ids 1\n";
constexpr std::string_view kOldLinkSuffix = ",owner";
constexpr std::string_view kOldMark = ",owners";

// A message name as a number: 19 decimal digits fit in 64 bits.
uint64_t NameNumber(std::string_view name) {
  uint64_t n = 0;
  (void)std::from_chars(name.data(), name.data() + name.size(), n);
  return n;
}

std::string NameText(uint64_t n) { return std::to_string(n); }

// The directory's identity and modification time, as a seal line.
std::string SealOf(const struct stat& st) {
  return "=" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) +
         " " + std::to_string(st.st_mtim.tv_nsec) + "\n";
}

}  // namespace

struct ConversationIndex {
  std::mutex mu;
  enum class State { kUnknown, kReady, kStale } state = State::kUnknown;
  bool has_log = false;  // the log file exists and starts with its header
  std::unordered_map<uint64_t, std::string> id_of;             // message name -> id
  std::unordered_map<std::string, std::vector<uint64_t>> names;  // id -> message names
  size_t lines = 0;     // lines of the log after its header
  std::string sealed;   // the log's last seal line
  // The log file may not hold what this index does: a write of it failed,
  // perhaps partway (leaving a torn line that the next line appended would
  // complete into a wrong one), or it was not written again after the
  // conversation was indexed. No seal is appended until the log was written
  // again whole.
  bool diverged = false;
  storage::UniqueFd log;  // the log, open while an operation holds the index

  void Clear() {
    id_of.clear();
    names.clear();
    lines = 0;
    sealed.clear();
  }
  void Drop(uint64_t name) {
    auto it = id_of.find(name);
    if (it == id_of.end()) return;
    auto n = names.find(it->second);
    if (n != names.end()) {
      std::erase(n->second, name);
      if (n->second.empty()) names.erase(n);
    }
    id_of.erase(it);
  }
  void Add(uint64_t name, const std::string& id) {
    Drop(name);
    id_of.emplace(name, id);
    names[id].push_back(name);
  }

  // Replays the log text; false unless every line parses and the last one
  // is a seal equal to the directory's.
  bool Replay(std::string_view text, const std::string& seal_now) {
    Clear();
    if (!text.starts_with(kHeader)) return false;
    text.remove_prefix(kHeader.size());
    std::string_view last;
    while (!text.empty()) {
      size_t end = text.find('\n');
      if (end == std::string_view::npos) return false;  // a torn last line
      std::string_view line = text.substr(0, end + 1);
      text.remove_prefix(end + 1);
      ++lines;
      last = line;
      std::string_view body = line.substr(1, line.size() - 2);
      if (line[0] == '+') {
        size_t space = body.find(' ');
        if (space != kNameLength || !IsMessageName(body.substr(0, space))) return false;
        std::string id(body.substr(space + 1));
        if (CheckId(id)) return false;
        Add(NameNumber(body.substr(0, space)), id);
      } else if (line[0] == '-') {
        if (!IsMessageName(body)) return false;
        Drop(NameNumber(body));
      } else if (line[0] != '=') {
        return false;
      }
    }
    if (last != seal_now) return false;
    sealed = seal_now;
    return true;
  }
};

namespace {

// The indexes kept in memory, each about 300 bytes a message: those of the
// conversations used last, so that what the process holds does not grow
// with every conversation it ever wrote. One that is let go is loaded from
// its log again when next needed (indexed again, should the log not match).
struct Registry {
  struct Kept {
    std::shared_ptr<ConversationIndex> index;
    uint64_t used = 0;  // when it was last asked for
  };
  std::mutex mu;
  std::unordered_map<std::string, Kept> conversations;
  uint64_t uses = 0;
};

Registry& registry() {
  static NoDestructor<Registry> r;
  return *r;
}

// Lets go of the indexes used longest ago that nobody holds, down to half
// of kKeptIndexes, so that this runs once per kKeptIndexes / 2 new ones.
// Nobody can come to hold one meanwhile: indexes are handed out under mu.
void letGoOfOldest(Registry& r) {
  std::vector<std::pair<uint64_t, const std::string*>> idle;
  for (const auto& [dir, kept] : r.conversations) {
    if (kept.index.use_count() == 1) idle.emplace_back(kept.used, &dir);
  }
  std::sort(idle.begin(), idle.end());
  const size_t excess = r.conversations.size() - kKeptIndexes / 2;
  std::vector<std::string> gone;
  for (size_t i = 0; i < idle.size() && i < excess; ++i) gone.push_back(*idle[i].second);
  for (const std::string& dir : gone) r.conversations.erase(dir);
}

std::shared_ptr<ConversationIndex> indexOf(const std::string& dir) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  Registry::Kept& kept = r.conversations[dir];
  if (!kept.index) kept.index = std::make_shared<ConversationIndex>();
  kept.used = ++r.uses;
  std::shared_ptr<ConversationIndex> index = kept.index;
  if (r.conversations.size() > kKeptIndexes) letGoOfOldest(r);
  return index;
}

// How many more bytes appends to logs may write (tests); negative: no bound.
std::atomic<int64_t> logSpace{-1};

// Whether size bytes more fit in logSpace, taking them when they do.
bool takeLogSpace(size_t size) {
  int64_t space = logSpace.load();
  if (space < 0) return true;
  if (static_cast<uint64_t>(space) < size) return false;
  logSpace.fetch_sub(static_cast<int64_t>(size));
  return true;
}

// Writes bytes to fd, as far as logSpace lets it.
ssize_t writeLog(int fd, const char* bytes, size_t size) {
  int64_t space = logSpace.load();
  if (space >= 0) {
    if (space == 0) {
      errno = ENOSPC;
      return -1;
    }
    size = std::min(size, static_cast<size_t>(space));
  }
  ssize_t n = ::write(fd, bytes, size);
  if (n > 0 && space >= 0) logSpace.fetch_sub(n);
  return n;
}

// Appends text to the log of dir, creating it with its header when it does
// not exist yet. The whole text is written or the failure returned.
Error appendLogBytes(ConversationIndex& c, const std::string& dir, std::string_view text) {
  const std::string path = dir + kIdIndexFile;
  std::string bytes;
  if (!c.has_log) bytes = kHeader;
  bytes += text;
  if (!c.log) c.log = storage::UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  const storage::UniqueFd& fd = c.log;
  if (!fd) return PathError("open", path, errno);
  if (!c.has_log) {
    // A log that is not ours from its first byte (left by a killed
    // rewrite, say) is started again.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
    if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return PathError("truncate", path, errno);
  }
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = writeLog(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return PathError("write", path, n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  c.has_log = true;
  return Error();
}

// As appendLogBytes; a failure, which may have written part of the text,
// leaves the log diverged.
Error appendLog(ConversationIndex& c, const std::string& dir, std::string_view text) {
  Error err = appendLogBytes(c, dir, text);
  if (err) c.diverged = true;
  return err;
}

// The seal of dir as it is now, or "" when it cannot be had.
std::string sealNow(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return "";
  return SealOf(st);
}

// Writes the whole index of c as a new log in place of the old one, then
// seals it. False when it cannot: the index is then not to be trusted by a
// later process.
bool rewriteLog(ConversationIndex& c, const std::string& dir) {
  std::string text(kHeader);
  for (const auto& [name, id] : c.id_of) text += "+" + NameText(name) + " " + id + "\n";
  c.log.reset();  // the file it names is replaced
  c.diverged = true;  // until the new log is in place
  if (!takeLogSpace(text.size())) return false;
  if (storage::ReplaceFile(dir + kIdIndexFile, text)) return false;
  c.has_log = true;
  c.diverged = false;
  c.lines = c.id_of.size();
  c.sealed.clear();
  const std::string seal = sealNow(dir);
  if (seal.empty() || appendLog(c, dir, seal)) return false;
  c.sealed = seal;
  ++c.lines;
  return true;
}

// Indexes dir from its messages, removing what the earlier index left.
Error rebuild(ConversationIndex& c, const std::string& dir) {
  c.Clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PathError("open", dir, errno);
  std::vector<uint64_t> messages;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (IsMessageName(n)) {
      messages.push_back(NameNumber(n));
    } else if (IsOldIndexEntry(n, e->d_type)) {
      ::unlink((dir + e->d_name).c_str());
    }
  }
  ::closedir(d);
  for (uint64_t name : messages) {
    auto [m, err] = Read(dir + NameText(name));
    // An unreadable record holds no id; a missing one has gone meanwhile.
    if (!err && !CheckId(m.ID)) c.Add(name, m.ID);
  }
  c.state = ConversationIndex::State::kReady;
  (void)rewriteLog(c, dir);  // a log that cannot be written is indexed again next time
  return Error();
}

void load(ConversationIndex& c, const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // No conversation yet: its first message starts the log.
    c.Clear();
    c.has_log = false;
    c.state = ConversationIndex::State::kReady;
    return;
  }
  auto [text, err] = storage::ReadFile(dir + kIdIndexFile);
  c.diverged = false;  // one not trusted is written again when indexed
  c.has_log = !err && text.starts_with(kHeader);
  c.state = !err && c.Replay(text, SealOf(st)) ? ConversationIndex::State::kReady : ConversationIndex::State::kStale;
  if (c.state == ConversationIndex::State::kStale) c.Clear();
}

}  // namespace

HeldIndex::HeldIndex(const std::string& dir) : dir_(dir), index_(indexOf(dir)), hold_(index_->mu) { Ensure(); }

void HeldIndex::Ensure() {
  if (index_->state == ConversationIndex::State::kUnknown) load(*index_, dir_);
}

void HeldIndex::Forget() {
  ConversationIndex& c = *index_;
  c.Clear();
  c.has_log = false;
  c.diverged = false;
  c.state = ConversationIndex::State::kUnknown;
}

HeldIndex::~HeldIndex() { index_->log.reset(); }

Error HeldIndex::WillWrite(std::string_view name, const std::string& id) {
  Ensure();
  ConversationIndex& c = *index_;
  // A log that cannot be trusted is rebuilt from the messages, this one
  // among them, when it is next needed.
  if (c.state != ConversationIndex::State::kReady) return Error();
  if (Error err = appendLog(c, dir_, "+" + std::string(name) + " " + id + "\n")) {
    c.sealed.clear();
    return err;
  }
  ++c.lines;
  c.sealed.clear();
  return Error();
}

void HeldIndex::Wrote(std::string_view name, const std::string& id, bool ok) {
  Ensure();
  ConversationIndex& c = *index_;
  if (c.state != ConversationIndex::State::kReady) return;
  const uint64_t n = NameNumber(name);
  if (ok) {
    c.Add(n, id);
    return;
  }
  // The file keeps what it held: the log says so again.
  auto it = c.id_of.find(n);
  std::string line = it == c.id_of.end() ? "-" + std::string(name) + "\n" : "+" + std::string(name) + " " + it->second + "\n";
  if (appendLog(c, dir_, line)) return;  // the log then ends unsealed
  ++c.lines;
}

void HeldIndex::Removed(std::string_view name) {
  Ensure();
  ConversationIndex& c = *index_;
  if (c.state != ConversationIndex::State::kReady) return;
  if (!IsMessageName(name)) return;
  const uint64_t n = NameNumber(name);
  if (c.id_of.count(n) == 0) return;
  c.Drop(n);
  c.sealed.clear();
  if (!appendLog(c, dir_, "-" + std::string(name) + "\n")) ++c.lines;
}

void HeldIndex::Seal() {
  Ensure();
  ConversationIndex& c = *index_;
  // A conversation the process saw made starts its log here at the latest,
  // whatever made it (a message, a receipt, a download).
  if (c.state != ConversationIndex::State::kReady) return;
  // Removed messages' lines are dropped once they outnumber the others; a
  // diverged log is sealed only once written again whole.
  if (c.diverged || c.lines > 3 * c.id_of.size() + 64) {
    (void)rewriteLog(c, dir_);
    return;
  }
  // Making the log changes the directory: it is made before the seal.
  if (!c.has_log && appendLog(c, dir_, "")) return;
  const std::string seal = sealNow(dir_);
  if (seal.empty() || seal == c.sealed) return;
  if (appendLog(c, dir_, seal)) return;
  c.sealed = seal;
  ++c.lines;
}

Error HeldIndex::Build() {
  Ensure();
  ConversationIndex& c = *index_;
  return c.state == ConversationIndex::State::kReady ? Error() : rebuild(c, dir_);
}

bool HeldIndex::AnyUnder(const std::string& id) {
  Ensure();
  ConversationIndex& c = *index_;
  if (c.state != ConversationIndex::State::kReady) return true;  // not known: kept
  auto it = c.names.find(id);
  if (it == c.names.end()) return false;
  struct stat st;
  for (uint64_t n : it->second) {
    if (::lstat((dir_ + NameText(n)).c_str(), &st) == 0) return true;
  }
  return false;
}

Result<std::vector<std::string>> HeldIndex::NamesOf(const std::string& id) {
  ConversationIndex& c = *index_;
  if (Error err = Build()) return {{}, err};
  std::vector<std::string> out;
  auto it = c.names.find(id);
  if (it != c.names.end()) {
    for (uint64_t n : it->second) out.push_back(NameText(n));
  }
  return {std::move(out), Error()};
}

void BeforeChange(const std::string& dir) { HeldIndex(dir).Ensure(); }

void AfterChange(const std::string& dir) { HeldIndex(dir).Seal(); }

bool IsOldIndexEntry(std::string_view name, unsigned char d_type) {
  if (name == kOldMark) return true;
  return d_type == DT_LNK && name.ends_with(kOldLinkSuffix) && name.size() > kOldLinkSuffix.size();
}

void SetLogSpaceForTesting(int64_t bytes) { logSpace.store(bytes); }

size_t KeptIndexesForTesting() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.conversations.size();
}

void ResetIndexesForTesting() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.conversations.clear();
}

}  // namespace message::internal
