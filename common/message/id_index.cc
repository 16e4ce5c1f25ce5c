#include "common/message/id_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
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
// Names added to a conversation's index past its sorted part before they
// are merged into it.
constexpr size_t kUnsorted = 256;

// A message name as a number: 19 decimal digits fit in 64 bits, and no
// message name is 0.
uint64_t NameNumber(std::string_view name) {
  uint64_t n = 0;
  (void)std::from_chars(name.data(), name.data() + name.size(), n);
  return n;
}

std::string NameText(uint64_t n) { return std::to_string(n); }

uint64_t IdHash(std::string_view id) { return std::hash<std::string_view>{}(id); }

// Spreads a message name over 64 bits, for the seal's sum.
uint64_t Spread(uint64_t x) {
  x += 0x9e3779b97f4a7c15;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  return x ^ (x >> 31);
}

// The message names of a directory as its seal counts them: how many, and
// the sum of a hash of each under a key that the seal carries. Any other
// set of names gives another seal but by a chance of about 2^-64, whatever
// the directory's times; and as the key is drawn at random for each log
// and kept in it alone, nobody can choose messages whose names give the
// seal of another set.
struct NameSet {
  uint64_t key[2] = {0, 0};
  uint64_t count = 0;
  uint64_t sum = 0;

  // An empty set under a new key.
  static NameSet Fresh() {
    NameSet set;
    if (::getrandom(set.key, sizeof set.key, 0) != static_cast<ssize_t>(sizeof set.key)) {
      // No random source: distinct per process and moment still.
      set.key[0] = Spread(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
      set.key[1] = Spread(set.key[0] ^ static_cast<uint64_t>(::getpid()));
    }
    return set;
  }
  // An empty set under the key of seal line line; false when it is none.
  static bool OfSeal(std::string_view line, NameSet* set) {
    size_t space = line.find(' ');
    if (!line.starts_with('=') || space == std::string_view::npos || line.size() < space + 33) return false;
    for (int i = 0; i < 2; ++i) {
      const char* from = line.data() + space + 1 + 16 * i;
      auto [end, ec] = std::from_chars(from, from + 16, set->key[i], 16);
      if (ec != std::errc() || end != from + 16) return false;
    }
    return true;
  }
  uint64_t Hash(uint64_t name) const { return Spread(Spread(name ^ key[0]) + key[1]); }
  void Add(uint64_t name) {
    ++count;
    sum += Hash(name);
  }
  void Remove(uint64_t name) {
    --count;
    sum -= Hash(name);
  }
  std::string Seal() const {
    char text[80];
    std::snprintf(text, sizeof text, "=%llu %016llx%016llx %016llx\n", static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(key[0]), static_cast<unsigned long long>(key[1]),
                  static_cast<unsigned long long>(sum));
    return text;
  }
};

// Lists the message names of dir into names; with all, also collects them
// and removes what an earlier version of the index left.
Error ListNames(const std::string& dir, NameSet* names, std::vector<uint64_t>* all) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PathError("open", dir, errno);
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (IsMessageName(n)) {
      names->Add(NameNumber(n));
      if (all != nullptr) all->push_back(NameNumber(n));
    } else if (all != nullptr && IsOldIndexEntry(n, e->d_type)) {
      ::unlink((dir + e->d_name).c_str());
    }
    errno = 0;
  }
  const int listed = errno;
  ::closedir(d);
  return listed == 0 ? Error() : PathError("readdir", dir, listed);
}

// Every message root set so far: an index loaded under an earlier one is
// checked against its directory again.
std::atomic<uint64_t> rootGeneration{0};

}  // namespace

struct ConversationIndex {
  std::mutex mu;
  enum class State { kUnknown, kReady, kStale } state = State::kUnknown;
  uint64_t generation = 0;  // of the message root it was loaded under
  bool has_log = false;     // the log file exists and starts with its header
  // The log file holds every line of this index. When a write of it fails,
  // perhaps partway (leaving a torn line that the next line appended would
  // complete into a wrong one), nothing more is appended nor sealed, and
  // the index is let go at the end of the hold: the conversation is
  // indexed again from its messages, and its log written again whole, when
  // an owner is next needed.
  bool log_matches = true;
  // Let go after a write of its log failed: until indexed again, a message
  // is stored only when its line can still be appended (unsealed).
  bool failed = false;
  // (id hash, message name), sorted in [0, sorted); a removed name is 0.
  struct Entry {
    uint64_t id;
    uint64_t name;
    bool operator<(const Entry& o) const { return id < o.id || (id == o.id && name < o.name); }
  };
  std::vector<Entry> entries;
  size_t sorted = 0;
  NameSet names;            // the directory's message names
  bool writing_new = false;  // the name WillWrite announced did not exist
  size_t lines = 0;         // lines of the log after its header
  std::string sealed;       // the log's last seal line
  storage::UniqueFd log;    // the log, open while an operation holds the index
  size_t counted = 0;       // the bytes the registry counts for it

  size_t Bytes() const { return sizeof(*this) + entries.capacity() * sizeof(Entry); }

  void Clear() {
    std::vector<Entry>().swap(entries);
    sorted = 0;
    names = NameSet();
    lines = 0;
    sealed.clear();
  }
  // Calls f(entry) for each entry under id hash h.
  template <typename F>
  void Each(uint64_t h, F f) {
    const auto end = entries.begin() + static_cast<ptrdiff_t>(sorted);
    auto it = std::lower_bound(entries.begin(), end, h, [](const Entry& e, uint64_t id) { return e.id < id; });
    for (; it != end && it->id == h; ++it) f(*it);
    for (size_t i = sorted; i < entries.size(); ++i) {
      if (entries[i].id == h) f(entries[i]);
    }
  }
  void Add(uint64_t h, uint64_t name) {
    bool known = false;
    Each(h, [&](const Entry& e) { known = known || e.name == name; });
    if (known) return;
    entries.push_back({h, name});
    if (entries.size() - sorted > kUnsorted) Merge();
  }
  void Drop(uint64_t h, uint64_t name) {
    Each(h, [&](Entry& e) {
      if (e.name == name) e.name = 0;
    });
  }
  // Sorts what was added since into the rest, dropping removed names.
  void Merge() {
    const auto removed = [](const Entry& e) { return e.name == 0; };
    const size_t kept_sorted = sorted - static_cast<size_t>(std::count_if(
                                            entries.begin(), entries.begin() + static_cast<ptrdiff_t>(sorted), removed));
    entries.erase(std::remove_if(entries.begin(), entries.end(), removed), entries.end());
    const auto mid = entries.begin() + static_cast<ptrdiff_t>(kept_sorted);
    std::sort(mid, entries.end());
    std::inplace_merge(entries.begin(), mid, entries.end());
    sorted = entries.size();
  }

  // Replays the log text; false unless every line parses and the last one
  // equals seal_now.
  bool Replay(std::string_view text, const std::string& seal_now) {
    Clear();
    if (!text.starts_with(kHeader)) return false;
    text.remove_prefix(kHeader.size());
    std::unordered_map<uint64_t, uint64_t> id_of;  // message name -> id hash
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
        id_of[NameNumber(body.substr(0, space))] = IdHash(id);
      } else if (line[0] == '-') {
        if (!IsMessageName(body)) return false;
        id_of.erase(NameNumber(body));
      } else if (line[0] != '=') {
        return false;
      }
    }
    if (last != seal_now) return false;
    sealed = seal_now;
    entries.reserve(id_of.size());
    for (const auto& [name, h] : id_of) entries.push_back({h, name});
    std::sort(entries.begin(), entries.end());
    sorted = entries.size();
    return true;
  }
};

namespace {

// The indexes kept in memory: those of the conversations used last, within
// kKeptIndexes and a byte budget, so that what the process holds does not
// grow with every conversation it ever wrote nor with their sizes. One that
// is let go is loaded from its log again when next needed (indexed again,
// should the log not match).
struct Registry {
  struct Kept {
    std::shared_ptr<ConversationIndex> index;
    uint64_t used = 0;  // when it was last asked for
  };
  std::mutex mu;
  std::unordered_map<std::string, Kept> conversations;
  uint64_t uses = 0;
  size_t bytes = 0;  // the counted bytes of the kept indexes, under mu
  size_t budget = kKeptBytes;
};

Registry& registry() {
  static NoDestructor<Registry> r;
  return *r;
}

// What one kept conversation costs besides its index.
size_t KeptCost(const std::string& dir) { return sizeof(Registry::Kept) + 2 * sizeof(void*) + dir.capacity(); }

// Lets go of the indexes used longest ago that nobody holds (but leaving,
// whose hold is ending), down to half of the bounds, so that this runs
// seldom. Nobody can come to hold one meanwhile: indexes are handed out
// under mu.
void letGoOfOldest(Registry& r, const ConversationIndex* leaving = nullptr) {
  if (r.conversations.size() <= kKeptIndexes && r.bytes <= r.budget) return;
  std::vector<std::pair<uint64_t, const std::string*>> idle;
  for (const auto& [dir, kept] : r.conversations) {
    const long holders = kept.index.get() == leaving ? 2 : 1;
    if (kept.index.use_count() == holders) idle.emplace_back(kept.used, &dir);
  }
  std::sort(idle.begin(), idle.end());
  std::vector<std::string> gone;
  size_t count = r.conversations.size(), bytes = r.bytes;
  for (const auto& [used, dir] : idle) {
    if (count <= kKeptIndexes / 2 && bytes <= r.budget / 2) break;
    --count;
    bytes -= r.conversations[*dir].index->counted + KeptCost(*dir);
    gone.push_back(*dir);
  }
  for (const std::string& dir : gone) r.conversations.erase(dir);
  r.bytes = bytes;
}

std::shared_ptr<ConversationIndex> indexOf(const std::string& dir) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  Registry::Kept& kept = r.conversations[dir];
  if (!kept.index) {
    kept.index = std::make_shared<ConversationIndex>();
    kept.index->counted = kept.index->Bytes();
    r.bytes += kept.index->counted + KeptCost(dir);
  }
  kept.used = ++r.uses;
  std::shared_ptr<ConversationIndex> index = kept.index;
  letGoOfOldest(r);
  return index;
}

// Counts what index c of dir takes now, after a hold of it, letting go of
// others when that is over the budget.
void recount(const std::string& dir, ConversationIndex& c, size_t now) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.conversations.find(dir);
  if (it == r.conversations.end() || it->second.index.get() != &c) return;  // let go meanwhile (tests)
  r.bytes = r.bytes - c.counted + now;
  c.counted = now;
  letGoOfOldest(r, &c);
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

// Appends a line to the log; a failure, which may have written part of it,
// leaves the log not matching the index.
Error appendLog(ConversationIndex& c, const std::string& dir, std::string_view line) {
  if (!c.log_matches) return Error::New("id log not written");
  Error err = appendLogBytes(c, dir, line);
  if (err) {
    c.log_matches = false;
  } else if (!line.empty()) {
    ++c.lines;
  }
  return err;
}

// Writes lines, the whole index of c, as a new log in place of the old
// one, sealed. When it cannot, the log no longer matches the index.
void rewriteLog(ConversationIndex& c, const std::string& dir, std::string text, size_t lines) {
  const std::string seal = c.names.Seal();
  text.insert(0, kHeader);
  text += seal;
  c.log.reset();  // the file it names is replaced
  if (!takeLogSpace(text.size()) || storage::ReplaceFile(dir + kIdIndexFile, text)) {
    c.log_matches = false;
    return;
  }
  c.has_log = true;
  c.log_matches = true;
  c.failed = false;
  c.lines = lines + 1;
  c.sealed = seal;
}

// Writes the log again without the lines of removed messages.
void compactLog(ConversationIndex& c, const std::string& dir) {
  auto [text, err] = storage::ReadFile(dir + kIdIndexFile);
  if (err || !text.starts_with(kHeader)) {
    c.log_matches = false;
    return;
  }
  std::unordered_map<uint64_t, std::string_view> id_of;  // message name -> id
  std::string_view rest(text);
  rest.remove_prefix(kHeader.size());
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.size() > kNameLength + 2 && line[0] == '+') {
      id_of[NameNumber(line.substr(1, kNameLength))] = line.substr(kNameLength + 2);
    } else if (line.size() == kNameLength + 1 && line[0] == '-') {
      id_of.erase(NameNumber(line.substr(1)));
    }
  }
  std::string live;
  for (const auto& [name, id] : id_of) live.append("+").append(NameText(name)).append(" ").append(id).append("\n");
  rewriteLog(c, dir, std::move(live), id_of.size());
}

// Indexes dir from its messages, removing what the earlier index left.
Error rebuild(ConversationIndex& c, const std::string& dir) {
  c.Clear();
  c.names = NameSet::Fresh();
  std::vector<uint64_t> messages;
  if (Error err = ListNames(dir, &c.names, &messages)) {
    c.Clear();
    return err;
  }
  std::string text;
  size_t lines = 0;
  for (uint64_t name : messages) {
    int open_errno = 0;
    auto [m, err] = Read(dir + NameText(name), &open_errno);
    // An unreadable record holds no id; a missing one has gone meanwhile.
    // One that cannot be opened now (descriptors short) may hold any.
    if (err && open_errno != 0 && open_errno != ENOENT) {
      c.Clear();
      return PathError("open", dir + NameText(name), open_errno);
    }
    if (err || CheckId(m.ID)) continue;
    text.append("+").append(NameText(name)).append(" ").append(m.ID).append("\n");
    c.entries.push_back({IdHash(m.ID), name});
    ++lines;
  }
  std::sort(c.entries.begin(), c.entries.end());
  c.entries.shrink_to_fit();
  c.sorted = c.entries.size();
  c.state = ConversationIndex::State::kReady;
  // A log that cannot be written is indexed again next time.
  rewriteLog(c, dir, std::move(text), lines);
  return Error();
}

// The last line of text, a log.
std::string_view lastLine(std::string_view text) {
  if (text.size() < 2) return {};
  const size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string_view::npos ? 0 : start + 1);
}

void load(ConversationIndex& c, const std::string& dir) {
  c.Clear();
  c.log_matches = true;
  c.failed = false;
  c.has_log = false;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // No conversation yet: its first message starts the log.
    c.names = NameSet::Fresh();
    c.state = ConversationIndex::State::kReady;
    return;
  }
  auto [text, err] = storage::ReadFile(dir + kIdIndexFile);
  NameSet names;
  if (err || !NameSet::OfSeal(lastLine(text), &names)) names = NameSet::Fresh();
  if (ListNames(dir, &names, nullptr)) {
    c.state = ConversationIndex::State::kStale;
    return;
  }
  const bool trusted = !err && c.Replay(text, names.Seal());
  c.has_log = trusted;
  if (trusted) {
    c.names = names;
    c.state = ConversationIndex::State::kReady;
  } else if (names.count == 0) {
    // A directory without messages needs no log to be known: one that is
    // not ours is started again with the first message.
    c.Clear();
    c.names = NameSet::Fresh();
    c.state = ConversationIndex::State::kReady;
  } else {
    c.Clear();
    c.state = ConversationIndex::State::kStale;
  }
}

}  // namespace

HeldIndex::HeldIndex(const std::string& dir) : dir_(dir), index_(indexOf(dir)), hold_(index_->mu) {
  const uint64_t generation = rootGeneration.load();
  if (index_->generation != generation) {
    index_->generation = generation;
    index_->state = ConversationIndex::State::kUnknown;
  }
  Ensure();
}

void HeldIndex::Ensure() {
  if (index_->state == ConversationIndex::State::kUnknown) load(*index_, dir_);
}

void HeldIndex::Forget() {
  ConversationIndex& c = *index_;
  c.Clear();
  c.has_log = false;
  c.log_matches = true;
  c.failed = false;
  c.state = ConversationIndex::State::kUnknown;
}

HeldIndex::~HeldIndex() {
  ConversationIndex& c = *index_;
  c.log.reset();
  if (!c.log_matches) {
    // Indexed again, and its log written again whole, when next needed.
    c.Clear();
    c.log_matches = true;
    c.failed = true;
    c.state = ConversationIndex::State::kStale;
  }
  const size_t bytes = c.Bytes();
  hold_.unlock();
  recount(dir_, c, bytes);
}

Error HeldIndex::WillWrite(std::string_view name, const std::string& id) {
  Ensure();
  ConversationIndex& c = *index_;
  const std::string line = "+" + std::string(name) + " " + id + "\n";
  // After a failed write of the log, a message is stored only when the log
  // can be written again; it stays unsealed until written again whole.
  if (c.state == ConversationIndex::State::kStale && c.failed) return appendLogBytes(c, dir_, line);
  // A log that cannot be trusted is rebuilt from the messages, this one
  // among them, when it is next needed.
  if (c.state != ConversationIndex::State::kReady) return Error();
  struct stat st;
  c.writing_new = ::lstat((dir_ + std::string(name)).c_str(), &st) != 0 && errno == ENOENT;
  c.sealed.clear();
  return appendLog(c, dir_, line);
}

void HeldIndex::Wrote(std::string_view name, const std::string& id, bool ok) {
  Ensure();
  ConversationIndex& c = *index_;
  if (c.state != ConversationIndex::State::kReady || !c.log_matches) return;
  const uint64_t n = NameNumber(name);
  if (ok) {
    c.Add(IdHash(id), n);
    if (c.writing_new) c.names.Add(n);
    return;
  }
  // The file keeps what it held, if anything: the log says so again.
  if (c.writing_new) {
    (void)appendLog(c, dir_, "-" + std::string(name) + "\n");
    return;
  }
  auto [old, err] = Read(dir_ + std::string(name));
  if (err || CheckId(old.ID)) {
    c.log_matches = false;  // indexed again when next needed
    return;
  }
  (void)appendLog(c, dir_, "+" + std::string(name) + " " + old.ID + "\n");
}

void HeldIndex::Removed(std::string_view name, const std::string& id) {
  Ensure();
  ConversationIndex& c = *index_;
  if (c.state != ConversationIndex::State::kReady || !IsMessageName(name)) return;
  const uint64_t n = NameNumber(name);
  c.names.Remove(n);
  if (!id.empty()) c.Drop(IdHash(id), n);
  c.sealed.clear();
  (void)appendLog(c, dir_, "-" + std::string(name) + "\n");
}

void HeldIndex::Seal() {
  Ensure();
  ConversationIndex& c = *index_;
  if (c.state != ConversationIndex::State::kReady || !c.log_matches) return;
  // Removed messages' lines are dropped once they outnumber the others.
  if (c.lines > 3 * c.names.count + 64) {
    compactLog(c, dir_);
    return;
  }
  // A conversation the process saw made starts its log here at the latest,
  // whatever made it (a message, a receipt).
  if (!c.has_log && appendLog(c, dir_, "")) return;
  const std::string seal = c.names.Seal();
  if (seal == c.sealed) return;
  if (appendLog(c, dir_, seal)) return;
  c.sealed = seal;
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
  bool any = false;
  c.Each(IdHash(id), [&](const ConversationIndex::Entry& e) {
    if (any || e.name == 0) return;
    const std::string path = dir_ + NameText(e.name);
    auto [m, err] = Read(path);
    struct stat st;
    // One that cannot be read may be the id's: its files are kept.
    any = err ? ::lstat(path.c_str(), &st) == 0 || errno != ENOENT : m.ID == id;
  });
  return any;
}

Result<std::vector<std::string>> HeldIndex::NamesOf(const std::string& id) {
  ConversationIndex& c = *index_;
  if (Error err = Build()) return {{}, err};
  std::vector<std::string> out;
  c.Each(IdHash(id), [&](const ConversationIndex::Entry& e) {
    if (e.name != 0) out.push_back(NameText(e.name));
  });
  return {std::move(out), Error()};
}

void RootSet() { rootGeneration.fetch_add(1); }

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

size_t KeptBytesForTesting() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.bytes;
}

void SetKeptBytesForTesting(size_t bytes) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.budget = bytes == 0 ? kKeptBytes : bytes;
}

void ResetIndexesForTesting() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.conversations.clear();
  r.bytes = 0;
}

}  // namespace message::internal
