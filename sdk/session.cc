#include "sdk/session.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/crypto/ecc.h"
#include "common/crypto/key.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/no_destructor.h"
#include "common/storage/storage.h"
#include "sdk/clock.h"
#include "sdk/duration.h"
#include "sdk/newer.h"
#include "sdk/newest.h"
#include "sdk/notice/notice.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "sdk/transport/serve.h"
#include "sdk/session_links.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

constexpr int kOnlineTries = 3;
constexpr auto kOnlinePause = std::chrono::seconds(1);

// Times the clock accepts, in nanoseconds since the epoch: those written
// with 19 digits, as message names are (2001-09-09 on), up to 2255, which
// leaves decades before the 64-bit limit.
constexpr int64_t kEarliestTime = 1'000'000'000'000'000'000;
constexpr int64_t kLatestTime = 9'000'000'000'000'000'000;

bool IsTime(__int128 t) { return t >= kEarliestTime && t <= kLatestTime; }

// groupsLock serialises Groups; publicKeys is guarded for one lookup or one
// insertion at a time, never across a derivation.
struct Tables {
  std::mutex groupsLock;
  std::mutex publicKeyTableLock;
  std::unordered_map<std::string, std::string> publicKeys;
  std::mutex deriveLock;
  std::function<Result<std::string>(const std::string&)> derive;
};

Tables& tables() {
  static NoDestructor<Tables> t;
  return *t;
}

Result<std::string> Derive(const std::string& seed) {
  std::function<Result<std::string>(const std::string&)> derive;
  {
    std::lock_guard lock(tables().deriveLock);
    derive = tables().derive;
  }
  return derive ? derive(seed) : crypto::EccPublic(seed);
}

std::string Join(const std::vector<std::string>& list, char sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += sep;
    out += list[i];
  }
  return out;
}

// Under a SessionSwitch: forgets what the old session kept in memory for
// its root and account (the outgoing table, the unread counts; with
// forgetGroups the conversations and their members), so
// that none of it is written under another root or sent for another
// account; each is read again at login from the new root.
void ForgetSession(bool forgetGroups) {
  setSessionToken("");
  forgetOutgoing();
  forgetNewer();
  resetNewest();
  if (forgetGroups) setGroupMembers(nullptr);
}

// root as the directory it names, ending with "/".
std::string asDirectory(std::string root) {
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// The user the last Init was given. Read and written under a SessionSwitch.
std::string& lastInitUser() {
  static NoDestructor<std::string> user;
  return *user;
}

// The server clock minus the local one, from the "status" action; nothing
// when the call fails or its timestamp cannot be a time.
std::optional<int64_t> serverOffset() {
  int64_t start = MonotonicNanos();
  StatusData record;
  auto [text, err] = serveJSONChecked("status", {}, record);
  if (err || record.Code != 0) return std::nullopt;
  int64_t arrival = NowNanos();
  int64_t elapsed = MonotonicNanos() - start;
  // The server stamped its time about half a round trip before the reply
  // arrived. Computed wide: outside values must not overflow it.
  __int128 server = static_cast<__int128>(record.Data.Timestamp) + elapsed / 2;
  if (!IsTime(server) || !IsTime(arrival)) {
    logger::Warn("status timestamp %d ignored", record.Data.Timestamp);
    return std::nullopt;
  }
  return static_cast<int64_t>(server - arrival);  // both in range: fits
}

void setOffset(int64_t offset) {
  setTimeOffset(offset);
  logger::Info("set time offset %s", FormatDuration(offset));
}

}  // namespace

void BuildSessionTables() { tables(); }

std::string Init(const std::string& root, const std::string& server, const std::string& user,
                 const std::string& token, const std::string& mobile) {
  // An empty root would make "/" the store.
  if (root.empty()) return failure(kStoreFailure, "init root is empty");
  bool fresh;
  std::shared_ptr<const SessionStamp> session;
  {
    // Work of the old session writing now finishes under its own root;
    // what it tries after this finds its session ended.
    SessionSwitch change;
    // The conversations the host gave stay for a login of the same user
    // under the same root, as they stay across Offline; another account's
    // are forgotten, so that none of them is written under its root. A
    // table the host gave before the first Init is this session's.
    const std::string previous = rootDir();
    const bool sameAccount = previous == asDirectory(root) && lastInitUser() == user;
    ForgetSession(/*forgetGroups=*/!previous.empty() && !sameAccount);
    lastInitUser() = user;
    fresh = setRoot(root);
    setServerAddress(server);
    setCurrentUser(user);
    setUserSecret(crypto::KeyPrefix() + user);
    // Last: work that takes the new number finds the new root in place.
    newSession();
    session = currentSession();
  }
  WakeSleepers();  // paused work of the old session ends now
  return online(session, token, mobile, fresh);
}

bool setRoot(std::string root) {
  root = asDirectory(std::move(root));
  setRootDir(root);
  logger::Path(root + "logs");
  bool fresh = message::Path(root + "messages");
  storage::Path(root);
  return fresh;
}

std::string online(const std::shared_ptr<const SessionStamp>& session, const std::string& token,
                   const std::string& mobile, bool fresh) {
  const auto ended = [&session] { return sessionEnded(*session); };
  StrData record;
  record.Code = kServeFailure;  // a try that fails before decoding leaves it
  std::string text;
  std::optional<int64_t> offset;
  {
    // The requests of a session that has ended are not sent.
    WorkSession in(session);
    for (int attempt = 0;; ++attempt) {
      text = serveJSON("online", {{"token", token}, {"mobile", mobile}}, record);
      if (record.Code == 0) break;
      if (attempt == kOnlineTries - 1) return text;
      // A later Init or Offline ends the pause at once.
      if (SleepUnless(kOnlinePause, ended)) return failure(kServeFailure, kSessionEnded);
    }
    offset = serverOffset();
  }
  // Applied only while the session is still the current one, and without a
  // later Init or Offline in between; a login that did not take effect is a
  // failure for its caller.
  SessionHold held(*session);
  if (!held) return failure(kServeFailure, kSessionEnded);
  setCurrentUser(record.Data);
  setOffline(false);
  if (offset) setOffset(*offset);
  unserializePutting();
  readNewer();
  setSessionToken(token);
  links::startAfterLogin(token, fresh);
  return text;
}

void status() {
  if (std::optional<int64_t> offset = serverOffset()) setOffset(*offset);
}

int64_t newTime() {
  __int128 t = static_cast<__int128>(NowNanos()) + timeOffset();
  return static_cast<int64_t>(std::clamp<__int128>(t, 0, std::numeric_limits<int64_t>::max()));
}

void Groups(const std::string& groups) {
  std::lock_guard lock(tables().groupsLock);
  nlohmann::json parsed = nlohmann::json::parse(groups, nullptr, false);
  if (!parsed.is_object()) return;  // also a parse failure (discarded)
  auto table = std::make_shared<GroupTable>();
  std::vector<std::string> ids;
  for (const auto& [id, members] : parsed.items()) {
    if (!members.is_array()) continue;
    std::vector<std::string> list;
    for (const auto& m : members) {
      if (m.is_string()) list.push_back(m.get<std::string>());
    }
    setPublics(list);
    (*table)[id] = std::move(list);
    ids.push_back(id);
  }
  setGroupMembers(table);
  describeGroups(*table);
  resetNewest();
  serveString("parallel", {{"token", sessionToken()}, {"groups", Join(ids, ',')}});
}

void setPublics(const std::vector<std::string>& ids) {
  Tables& t = tables();
  std::string prefix = crypto::KeyPrefix();
  for (const auto& id : ids) {
    {
      std::lock_guard lock(t.publicKeyTableLock);
      if (t.publicKeys.contains(id)) continue;
    }
    auto [key, err] = Derive(prefix + id);
    if (err) {
      logger::Warn("derive public key of %s err %v", id, err);
      continue;
    }
    std::lock_guard lock(t.publicKeyTableLock);
    t.publicKeys.emplace(id, std::move(key));
  }
}

std::optional<std::string> publicKeyOf(const std::string& id) {
  Tables& t = tables();
  std::lock_guard lock(t.publicKeyTableLock);
  auto it = t.publicKeys.find(id);
  if (it == t.publicKeys.end()) return std::nullopt;
  return it->second;
}

void Hibernate(const std::string& flag) { setOffline(flag == "true"); }

// Offline keeps every table (the conversations, the outgoing table, the
// unread counts): a login of another account forgets them, one of the same
// account goes on with them. The session ends, so its work ends too.
void Offline() {
  {
    SessionSwitch change;
    setSessionToken("");
    setCurrentUser("");
    setOffline(true);
    newSession();
  }
  WakeSleepers();  // paused work of the ended session ends now
}

namespace internal {

void SetDeriveForTesting(std::function<Result<std::string>(const std::string& seed)> derive) {
  std::lock_guard lock(tables().deriveLock);
  tables().derive = std::move(derive);
}

void ResetSessionForTesting() {
  {
    std::lock_guard lock(tables().publicKeyTableLock);
    tables().publicKeys.clear();
  }
  setRootDir("");
  setServerAddress("");
  setCurrentUser("");
  setUserSecret("");
  setSessionToken("");
  setTimeOffset(0);
  setOffline(false);
  setGroupMembers(nullptr);
}

}  // namespace internal

}  // namespace sdk
