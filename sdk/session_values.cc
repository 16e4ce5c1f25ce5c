#include "sdk/session_values.h"


#include "common/no_destructor.h"
#include <mutex>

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
  {
    std::lock_guard lock(v.sessionLock);
    std::swap(v.*field, value);
  }
  // The old value (value now) is released after the lock.
}

}  // namespace

std::string rootDir() { return Read(&Values::rootDir); }
void setRootDir(std::string v) { Replace(&Values::rootDir, std::move(v)); }
std::string serverAddress() { return Read(&Values::serverAddress); }
void setServerAddress(std::string v) { Replace(&Values::serverAddress, std::move(v)); }
std::string currentUser() { return Read(&Values::currentUser); }
void setCurrentUser(std::string v) { Replace(&Values::currentUser, std::move(v)); }
std::string userSecret() { return Read(&Values::userSecret); }
void setUserSecret(std::string v) { Replace(&Values::userSecret, std::move(v)); }
std::string sessionToken() { return Read(&Values::sessionToken); }
void setSessionToken(std::string v) { Replace(&Values::sessionToken, std::move(v)); }
int64_t timeOffset() { return Read(&Values::timeOffset); }
void setTimeOffset(int64_t v) { Replace(&Values::timeOffset, v); }
bool isOffline() { return Read(&Values::offline); }
void setOffline(bool v) { Replace(&Values::offline, v); }
uint64_t sessionNumber() { return Read(&Values::session); }
void newSession() {
  Values& v = values();
  std::lock_guard lock(v.sessionLock);
  ++v.session;
}
std::shared_ptr<const GroupTable> groupMembers() { return Read(&Values::groupMembers); }
void setGroupMembers(std::shared_ptr<const GroupTable> v) {
  if (!v) v = std::make_shared<const GroupTable>();
  Replace(&Values::groupMembers, std::move(v));
}

}  // namespace sdk
