/*
 * Keeps the process-wide session values in one Values record, built on first use and guarded by a
 * single mutex. Getters copy a field under the lock. Setters swap the new value in and, for any
 * text field, rebuild the const SessionStamp, so currentSession always hands out a consistent
 * snapshot. The five stamped texts come from the calling thread's work stamp when there is one.
 * Replaced values are destroyed after the lock is released.
 */
#include "sdk/session_values.h"

#include <mutex>
#include <type_traits>

#include "common/no_destructor.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

struct Values {
  std::mutex sessionLock;
  std::string rootDir;
  std::string serverAddress;
  std::string currentUser;
  std::string userSecret;
  std::string sessionToken;
  int64_t timeOffset = 0;
  bool offline = false;
  uint64_t session = 0;
  std::shared_ptr<const GroupTable> groupMembers = std::make_shared<const GroupTable>();
  std::shared_ptr<const SessionStamp> stamp = std::make_shared<const SessionStamp>();

  // Under sessionLock, after a change of a value the stamp holds.
  void Restamp() {
    // A new stamp is built rather than the old one changed, because readers may still hold the old
    // one through its shared_ptr.
    stamp = std::make_shared<const SessionStamp>(
        SessionStamp{session, rootDir, serverAddress, currentUser, userSecret, sessionToken});
  }
};

Values& values() {
  static NoDestructor<Values> v;
  return *v;
}

template <typename T>
T Read(T Values::*field) {
  Values& v = values();
  std::lock_guard lock(v.sessionLock);
  return v.*field;
}

template <typename T>
void Replace(T Values::*field, T value) {
  Values& v = values();
  std::shared_ptr<const SessionStamp> old;
  {
    std::lock_guard lock(v.sessionLock);
    // After the swap, the parameter holds the old value, which is destroyed when the function
    // returns, outside the lock.
    std::swap(v.*field, value);
    // Only text fields feed the stamp, so timeOffset, offline and groupMembers leave it unchanged.
    if constexpr (std::is_same_v<T, std::string>) {
      old = std::move(v.stamp);
      v.Restamp();
    }
  }
  // The old values (value, old) are released after the lock.
}

// A value of the work running on this thread, else the current one.
std::string Stamped(std::string SessionStamp::*field, std::string Values::*current) {
  // Work running on this thread reads its own stamp, without the lock, even if the current values
  // have changed since.
  if (const SessionStamp* work = workSessionOfThread()) return work->*field;
  return Read(current);
}

}  // namespace

std::string rootDir() { return Stamped(&SessionStamp::root, &Values::rootDir); }
void setRootDir(std::string v) { Replace(&Values::rootDir, std::move(v)); }
std::string serverAddress() { return Stamped(&SessionStamp::server, &Values::serverAddress); }
void setServerAddress(std::string v) { Replace(&Values::serverAddress, std::move(v)); }
std::string currentUser() { return Stamped(&SessionStamp::user, &Values::currentUser); }
void setCurrentUser(std::string v) { Replace(&Values::currentUser, std::move(v)); }
std::string userSecret() { return Stamped(&SessionStamp::secret, &Values::userSecret); }
void setUserSecret(std::string v) { Replace(&Values::userSecret, std::move(v)); }
std::string sessionToken() { return Stamped(&SessionStamp::token, &Values::sessionToken); }
void setSessionToken(std::string v) { Replace(&Values::sessionToken, std::move(v)); }
int64_t timeOffset() { return Read(&Values::timeOffset); }
void setTimeOffset(int64_t v) { Replace(&Values::timeOffset, v); }
bool isOffline() { return Read(&Values::offline); }
void setOffline(bool v) { Replace(&Values::offline, v); }
uint64_t sessionNumber() { return Read(&Values::session); }
void newSession() {
  Values& v = values();
  std::shared_ptr<const SessionStamp> old;
  // The lock is declared after old, so it is released first and the old stamp is freed unlocked.
  std::lock_guard lock(v.sessionLock);
  ++v.session;
  old = std::move(v.stamp);
  v.Restamp();
}
std::shared_ptr<const SessionStamp> currentSession() { return Read(&Values::stamp); }
std::shared_ptr<const GroupTable> groupMembers() { return Read(&Values::groupMembers); }
void setGroupMembers(std::shared_ptr<const GroupTable> v) {
  // A null table becomes an empty one, so groupMembers() never returns null.
  if (!v) v = std::make_shared<const GroupTable>();
  Replace(&Values::groupMembers, std::move(v));
}

}  // namespace sdk
