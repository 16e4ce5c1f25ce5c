#include "sdk/notice/notice_memory.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/crypto/sha256.h"
#include "common/json/bounded.h"
#include "common/logger/bounded.h"
#include "common/logger/logger.h"
#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/storage.h"
#include "common/storage/unique_fd.h"
#include "common/strings.h"
#include "sdk/transport/json.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

using nlohmann::json;

constexpr char kDir[] = "notices/";
constexpr char kSeenFile[] = "seen";
constexpr char kMembersFile[] = "members";
constexpr char kHeldFile[] = "held";
constexpr char kQueuedFile[] = "queued";
constexpr size_t kKeyLength = 64;  // hexadecimal SHA-256
// The members file grows with the host's conversations, not with what
// senders send; the bound only keeps a damaged file from being read whole.
constexpr size_t kMembersBytes = size_t{256} << 20;
constexpr size_t kHeldBytes = size_t{4} << 20;
// A held notice's sender is kept only up to this length: a longer one is no
// user id, and senders must not make us keep megabytes per notice.
constexpr size_t kMaxHeldSender = 1024;

struct Memory {
  bool loaded = false;
  std::string dir;  // storage root + kDir; "" when no root was set
  // Remembered ids, least recently seen first, and where each one is.
  std::list<std::string> order;
  std::unordered_map<std::string, std::list<std::string>::iterator> ids;
  size_t seenLines = 0;  // lines of the seen file
  std::unordered_map<std::string, std::vector<std::string>> members;
  std::vector<DeleteNotice> held;
  // The JSON texts of the views waiting for the host, oldest first, each
  // kept at its size; the keys of their ids; and the bytes of their lines
  // in the queued file (each text and its newline).
  std::vector<std::string> queued;
  std::unordered_set<std::string> queuedIds;
  size_t queuedBytes = 0;
};

// What the queued views hold in memory, as the bound counts it.
size_t queuedCost(const Memory& m) { return m.queuedBytes + m.queued.size() * kQueuedEntryBytes; }

std::atomic<size_t> queuedBound{kQueuedNoticeBytes};

std::mutex& memoryLock() {
  static NoDestructor<std::mutex> mu;
  return *mu;
}
Memory& memory() {
  static NoDestructor<Memory> m;
  return *m;
}

// Records key as seen now; false when it was remembered before.
bool see(Memory& m, const std::string& key) {
  if (auto found = m.ids.find(key); found != m.ids.end()) {
    m.order.splice(m.order.end(), m.order, found->second);
    return false;
  }
  m.order.push_back(key);
  m.ids.emplace(key, std::prev(m.order.end()));
  if (m.order.size() > kRememberedNotices) {
    m.ids.erase(m.order.front());
    m.order.pop_front();
  }
  return true;
}

bool IsKey(std::string_view line) {
  return line.size() == kKeyLength &&
         std::all_of(line.begin(), line.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Rewrites the seen file with the remembered keys alone.
void compactSeen(Memory& m) {
  std::string text;
  text.reserve(m.order.size() * (kKeyLength + 1));
  for (const std::string& key : m.order) text += key + "\n";
  if (Error err = storage::ReplaceFile(m.dir + kSeenFile, text)) {
    logger::Warn("write notices err %v", err);
    return;
  }
  m.seenLines = m.order.size();
}

// Appends key to the seen file; rewrites it once it has grown to twice the
// remembered keys.
void appendSeen(Memory& m, const std::string& key) {
  if (m.dir.empty()) return;
  if (m.seenLines + 1 > 2 * kRememberedNotices) return compactSeen(m);
  const std::string path = m.dir + kSeenFile;
  storage::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  const std::string line = key + "\n";
  if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    logger::Warn("write notices err %v", PathError("write", path, errno));
    return;
  }
  ++m.seenLines;
}

void loadSeen(Memory& m) {
  auto [text, err] = storage::ReadRegularFile(m.dir + kSeenFile, (2 * kRememberedNotices + 1) * (kKeyLength + 1));
  if (err) {
    // A file cut by a killed process, or damaged, is read up to its damage
    // next time; a missing one is a first run.
    if (storage::Exists(m.dir + kSeenFile)) logger::Warn("read notices err %v", err);
    return;
  }
  bool damaged = !text.empty() && text.back() != '\n';
  for (const std::string& line : strings::Split(text, '\n')) {
    if (line.empty()) continue;
    if (!IsKey(line)) {
      damaged = true;
      continue;
    }
    see(m, line);
    ++m.seenLines;
  }
  if (damaged) compactSeen(m);
}

// The key of a queued view's id; "" when it has none.
std::string QueuedKey(const json& view) {
  auto id = view.find("id");
  return id != view.end() && id->is_string() ? crypto::Sha256(id->get_ref<const std::string&>()) : "";
}

// Rewrites the queued file with the queued views alone.
void compactQueued(Memory& m) {
  std::string text;
  for (const std::string& view : m.queued) text += view + "\n";
  if (Error err = storage::ReplaceFile(m.dir + kQueuedFile, text)) {
    logger::Warn("write notices err %v", err);
    return;
  }
  m.queuedBytes = text.size();
}

void loadQueued(Memory& m) {
  const std::string path = m.dir + kQueuedFile;
  auto [text, err] = storage::ReadRegularFile(path, queuedBound.load());
  if (err) {
    if (storage::Exists(path)) logger::Warn("read notices err %v", err);
    return;
  }
  // A line cut by a process killed while appending it is dropped: its
  // notice was not taken, and the server hands it out again.
  bool damaged = !text.empty() && text.back() != '\n';
  for (const std::string& line : strings::Split(text, '\n')) {
    if (line.empty()) continue;
    auto [view, parseErr] = json_bounded::Parse(line, false);
    std::string key = parseErr || !view.is_object() ? "" : QueuedKey(view);
    // Kept as the text the host gets, written anew: an earlier version
    // wrote some characters otherwise. The file then follows.
    auto [text, writeErr] = WriteJSON(view);
    if (key.empty() || writeErr || !m.queuedIds.insert(key).second) {
      damaged = true;
      continue;
    }
    if (text != line) damaged = true;
    text.shrink_to_fit();
    m.queuedBytes += text.size() + 1;
    m.queued.push_back(std::move(text));
  }
  if (damaged) compactQueued(m);
}

Result<json> readJSON(const std::string& path, size_t limit) {
  auto [text, err] = storage::ReadRegularFile(path, limit);
  if (err) return {json(), err};
  return json_bounded::Parse(text, false);
}

void loadMembers(Memory& m) {
  auto [object, err] = readJSON(m.dir + kMembersFile, kMembersBytes);
  if (err || !object.is_object()) return;
  for (auto& [group, list] : object.items()) {
    if (!list.is_array()) continue;
    std::vector<std::string>& members = m.members[group];
    for (const json& member : list) {
      if (member.is_string()) members.push_back(member.get<std::string>());
    }
  }
}

void loadHeld(Memory& m) {
  auto [list, err] = readJSON(m.dir + kHeldFile, kHeldBytes);
  if (err || !list.is_array()) return;
  for (const json& d : list) {
    if (!d.is_object() || !d.contains("group") || !d["group"].is_string() || !d.contains("sender") ||
        !d["sender"].is_string() || !d.contains("time") || !d["time"].is_number_integer()) {
      continue;
    }
    if (m.held.size() == kHeldDeletes) break;
    m.held.push_back({d["group"].get<std::string>(), d["sender"].get<std::string>(), d["time"].get<int64_t>()});
  }
}

// False when the file could not be written.
bool writeJSON(const Memory& m, const char* name, const json& value) {
  if (m.dir.empty()) return true;
  if (Error err = storage::ReplaceFile(m.dir + name, value.dump())) {
    logger::Warn("write notices err %v", err);
    return false;
  }
  return true;
}

bool saveMembers(const Memory& m) {
  json object = json::object();
  for (const auto& [group, members] : m.members) object[group] = members;
  return writeJSON(m, kMembersFile, object);
}

bool saveHeld(const Memory& m) {
  json list = json::array();
  for (const DeleteNotice& d : m.held) list.push_back({{"group", d.group}, {"sender", d.sender}, {"time", d.time}});
  return writeJSON(m, kHeldFile, list);
}

// Remembers the members of every conversation of table.
void mergeMembers(Memory& m, const GroupTable& table) {
  bool changed = false;
  for (const auto& [group, members] : table) {
    auto [known, added] = m.members.try_emplace(group, members);
    if (!added) {
      if (known->second == members) continue;
      known->second = members;
    }
    changed = true;
  }
  if (changed) (void)saveMembers(m);
}

// The memory of the current storage root, read from its files when the
// root changed. Under memoryLock.
Memory& current() {
  Memory& m = memory();
  std::string root = storage::Root();
  std::string dir = root.empty() ? "" : root + kDir;
  if (m.loaded && m.dir == dir) return m;
  m = Memory();
  m.loaded = true;
  m.dir = dir;
  if (dir.empty()) return m;
  if (Error err = storage::MkdirAll(dir)) logger::Warn("write notices err %v", err);
  storage::RemoveStaleTemps(dir);
  loadSeen(m);
  loadMembers(m);
  loadHeld(m);
  loadQueued(m);
  // A table the host gave before the root was set is remembered too.
  mergeMembers(m, *groupMembers());
  return m;
}

bool isMember(const std::vector<std::string>& members, const std::string& sender) {
  return std::find(members.begin(), members.end(), sender) != members.end();
}

}  // namespace

bool noticeRemembered(const std::string& id) {
  SessionHold held;  // work of an ended session: the files are another root's
  if (!held) return false;
  std::string key = crypto::Sha256(id);
  std::lock_guard<std::mutex> hold(memoryLock());
  Memory& m = current();
  // Queued and not remembered: a process killed between the two.
  if (!m.ids.contains(key) && !m.queuedIds.contains(key)) return false;
  see(m, key);
  appendSeen(m, key);
  return true;
}

void rememberNotice(const std::string& id) {
  SessionHold held;
  if (!held) return;
  std::string key = crypto::Sha256(id);
  std::lock_guard<std::mutex> hold(memoryLock());
  Memory& m = current();
  see(m, key);
  appendSeen(m, key);
}

QueueVerdict queueNotice(const std::string& id, std::string view) {
  SessionHold held;
  if (!held) return QueueVerdict::kUnwritten;
  view.shrink_to_fit();
  const size_t line = view.size() + 1;  // in the file, with its newline
  std::string key = crypto::Sha256(id);
  std::lock_guard<std::mutex> hold(memoryLock());
  Memory& m = current();
  if (m.queuedIds.contains(key)) return QueueVerdict::kQueued;
  if (queuedCost(m) + line + kQueuedEntryBytes > queuedBound.load()) {
    logger::Warn("notice %s not queued: the host has not taken the %d queued (%d bytes)", logger::Clip(id),
                 m.queued.size(), queuedCost(m));
    return QueueVerdict::kFull;
  }
  if (!m.dir.empty()) {
    const std::string path = m.dir + kQueuedFile;
    storage::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    iovec parts[2] = {{view.data(), view.size()}, {const_cast<char*>("\n"), 1}};
    const ssize_t n = fd ? ::writev(fd.get(), parts, 2) : -1;
    if (n != static_cast<ssize_t>(line)) {
      logger::Warn("write notices err %v", PathError("write", path, n < 0 ? errno : ENOSPC));
      // A line written in part is cut off again, or dropped at the next load.
      if (n > 0 && ::ftruncate(fd.get(), static_cast<off_t>(m.queuedBytes)) != 0) {
        logger::Warn("write notices err %v", PathError("truncate", path, errno));
      }
      return QueueVerdict::kUnwritten;
    }
  }
  m.queued.push_back(std::move(view));
  m.queuedIds.insert(std::move(key));
  m.queuedBytes += line;
  return QueueVerdict::kQueued;
}

std::vector<std::string> takeQueuedNotices() {
  std::vector<std::string> taken;
  std::lock_guard<std::mutex> hold(memoryLock());
  Memory& m = current();
  if (m.queued.empty()) return taken;
  taken.swap(m.queued);
  m.queuedIds.clear();
  m.queuedBytes = 0;
  if (m.dir.empty()) return taken;
  const std::string path = m.dir + kQueuedFile;
  // Removing a file needs no room on the disk; should it fail, a restart
  // hands these notices out again rather than never.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    logger::Warn("write notices err %v", PathError("remove", path, errno));
  }
  return taken;
}

DeleteVerdict judgeDelete(const DeleteNotice& d, const GroupTable& table) {
  if (auto given = table.find(d.group); given != table.end()) {
    return isMember(given->second, d.sender) ? DeleteVerdict::kApply : DeleteVerdict::kRefuse;
  }
  SessionHold held;
  if (!held) return DeleteVerdict::kRefuse;
  std::lock_guard<std::mutex> hold(memoryLock());
  Memory& m = current();
  if (auto known = m.members.find(d.group); known != m.members.end()) {
    return isMember(known->second, d.sender) ? DeleteVerdict::kApply : DeleteVerdict::kRefuse;
  }
  if (d.sender.size() > kMaxHeldSender) return DeleteVerdict::kRefuse;
  // Held before by a process killed before it remembered the notice.
  if (std::find(m.held.begin(), m.held.end(), d) != m.held.end()) return DeleteVerdict::kHeld;
  std::vector<DeleteNotice> before = m.held;
  if (m.held.size() == kHeldDeletes) m.held.erase(m.held.begin());
  m.held.push_back(d);
  if (!saveHeld(m)) {
    // Not kept: the server hands it out again.
    m.held = std::move(before);
    return DeleteVerdict::kUnheld;
  }
  if (before.size() == kHeldDeletes) {
    logger::Warn("notice delete of %s from %s dropped: too many held", logger::Clip(before.front().group),
                 logger::Clip(before.front().sender));
  }
  return DeleteVerdict::kHeld;
}

std::vector<DeleteNotice> describeConversations(const GroupTable& table) {
  std::vector<DeleteNotice> apply;
  SessionHold held;
  if (!held) return apply;
  std::lock_guard<std::mutex> hold(memoryLock());
  Memory& m = current();
  mergeMembers(m, table);
  if (m.held.empty()) return apply;
  // Judged by the members as remembered, which now hold the table's: also
  // a notice held by a process killed after the members were written.
  bool dropped = false;
  std::vector<DeleteNotice> still;
  for (DeleteNotice& d : m.held) {
    auto known = m.members.find(d.group);
    if (known == m.members.end()) {
      still.push_back(std::move(d));
    } else if (isMember(known->second, d.sender)) {
      apply.push_back(d);
      still.push_back(std::move(d));
    } else {
      logger::Warn("notice delete of %s from %s refused: not a member", logger::Clip(d.group), logger::Clip(d.sender));
      dropped = true;
    }
  }
  m.held = std::move(still);
  if (dropped) (void)saveHeld(m);
  return apply;
}

void releaseHeld(const std::vector<DeleteNotice>& applied) {
  if (applied.empty()) return;
  SessionHold held;
  if (!held) return;
  std::lock_guard<std::mutex> hold(memoryLock());
  Memory& m = current();
  auto took = [&](const DeleteNotice& d) { return std::find(applied.begin(), applied.end(), d) != applied.end(); };
  if (std::erase_if(m.held, took) > 0) (void)saveHeld(m);
}

namespace internal {

void ForgetNoticeMemoryForTesting() {
  std::lock_guard<std::mutex> hold(memoryLock());
  memory() = Memory();
}

void SetQueuedNoticeBytesForTesting(size_t bytes) { queuedBound.store(bytes != 0 ? bytes : kQueuedNoticeBytes); }

}  // namespace internal

}  // namespace sdk
