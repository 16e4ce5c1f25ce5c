#include "sdk/newer.h"

#include <mutex>
#include <utility>

#include "common/gob/records.h"
#include "common/logger/logger.h"
#include "common/message/read_times.h"
#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "sdk/fetch.h"
#include "sdk/send_genres.h"
#include "sdk/session_values.h"
#include "sdk/transport/serve.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

std::mutex newerLock;
// Guarded by newerLock.
std::map<std::string, int64_t>& newerCounts() {
  static NoDestructor<std::map<std::string, int64_t>> counts;
  return *counts;
}
std::string& insideGroup() {
  static NoDestructor<std::string> group;
  return *group;
}
bool readPending = false;

// Genres that a message from someone else counts as unread.
bool countsAsUnread(const std::string& genre) {
  return genre == "text" || genre == "image" || genre == "audio" ||
         genre == "video" || genre == "file" || genre == "robot";
}

// The table as the log shows it: map[a:1 b:2], keys in ascending order.
std::string formatCounts(const std::map<std::string, int64_t>& counts) {
  return logger::MapText(counts, [](const std::string&, int64_t count) { return std::to_string(count); });
}

std::string newerPath() { return rootDir() + "newer"; }

}  // namespace

nlohmann::json newerObject() {
  auto groups = groupMembers();
  nlohmann::json data = nlohmann::json::object();
  std::lock_guard lock(newerLock);
  for (const auto& [group, members] : *groups) {
    auto it = newerCounts().find(group);
    data[group] = it == newerCounts().end() ? 0 : it->second;
  }
  return data;
}

std::string Newer() {
  startFetch();
  nlohmann::json result = {{"code", fetchFailures()}, {"data", newerObject()}};
  return map2string(result);
}

void Inside(const std::string& group) {
  std::string leaving;
  bool pending;
  {
    std::lock_guard lock(newerLock);
    leaving = insideGroup();
    pending = readPending;
  }
  if (pending && !leaving.empty()) SendRead(leaving);
  if (!group.empty()) SendRead(group);
  {
    std::lock_guard lock(newerLock);
    insideGroup() = group;
    readPending = false;
    newerCounts().erase(group);
  }
  saveNewer();
}

void readNewer() {
  std::lock_guard lock(newerLock);
  if (rootDir().empty()) return;  // no root yet: nothing to read
  auto [bytes, err] = storage::ReadFile(newerPath());
  if (err) {
    logger::Warn("read newer file err %v", err);
    return;
  }
  auto [counts, decodeErr] = gob::DecodeInt64Map(bytes);
  if (decodeErr) {
    logger::Warn("decode newer err %v", decodeErr);
    return;
  }
  newerCounts() = std::move(counts);
  logger::Info("read newer %v", formatCounts(newerCounts()));
}

void saveNewer() {
  SessionHold held;  // work of an ended session writes nothing
  if (!held) return;
  std::lock_guard lock(newerLock);
  // Before Init the counts stay in memory: no file outside a root.
  if (rootDir().empty()) return;
  auto [bytes, encodeErr] = gob::EncodeInt64Map(newerCounts());
  if (encodeErr) {
    logger::Warn("encode newer %v to file err %v", formatCounts(newerCounts()), encodeErr);
    return;
  }
  if (Error err = storage::ReplaceFile(newerPath(), bytes)) {
    logger::Warn("open newer err %v", err);
  }
}

void forgetNewer() {
  std::lock_guard lock(newerLock);
  newerCounts().clear();
  insideGroup().clear();
  readPending = false;
}

void addNewer(const message::Message& m) {
  SessionHold held;  // a message fetched for an ended session counts nowhere
  if (!held) return;
  const std::string user = currentUser();
  {
    std::lock_guard lock(newerLock);
    if (m.Group == insideGroup()) {
      readPending = m.Sender != user;
      return;
    }
  }
  if (m.Time < message::GetReadTime(m.Group, user)) return;
  if (m.Sender == user || m.Genre == "empty") {
    {
      std::lock_guard lock(newerLock);
      newerCounts().erase(m.Group);
    }
    message::SetReadTime(m.Group, user, m.Time);
    return;
  }
  if (countsAsUnread(m.Genre)) {
    std::lock_guard lock(newerLock);
    ++newerCounts()[m.Group];
  }
}

namespace internal {

std::map<std::string, int64_t> newerCountsForTesting() {
  std::lock_guard lock(newerLock);
  return newerCounts();
}

void resetNewerForTesting() { forgetNewer(); }

}  // namespace internal

}  // namespace sdk
