// The session values.
//
// Host calls and background tasks read and replace these values at any
// time. Each accessor takes sessionLock for that one value only, so a reader
// sees either the old or the new value, never a mix; no other lock is taken
// while it is held. Before Init every text is empty, timeOffset is 0,
// offline is false and there are no conversations.
//
// Background work belongs to the session it was asked in (work_session.h):
// on a thread that runs such work, rootDir, serverAddress, currentUser,
// userSecret and sessionToken give that session's values, read together
// with its number when the work was asked for, not the current ones.
#ifndef QUORVEL_SDK_SESSION_VALUES_H_
#define QUORVEL_SDK_SESSION_VALUES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sdk {

// Conversation id -> its members' user ids, in the host's order.
using GroupTable = std::map<std::string, std::vector<std::string>>;

// The root directory given to Init, ending in "/".
std::string rootDir();
void setRootDir(std::string v);

// The server's base address; requests go to it + "/" + action.
std::string serverAddress();
void setServerAddress(std::string v);

// The user identifier: sender of the user's messages.
std::string currentUser();
void setCurrentUser(std::string v);

// The seed text of the user's own key pair.
std::string userSecret();
void setUserSecret(std::string v);

// The "token" form field of every action but "online" and "status".
std::string sessionToken();
void setSessionToken(std::string v);

// Server clock minus local clock, in nanoseconds.
int64_t timeOffset();
void setTimeOffset(int64_t v);

// Set while the host hibernates or after Offline; stops the fetch trigger.
bool isOffline();
void setOffline(bool v);

// The number of the session: Init and Offline each start a new one, so
// work queued in one session can tell that it is not for the next.
uint64_t sessionNumber();
void newSession();

// The values a piece of work takes with it, read together under
// sessionLock: the session's number and what it sends and writes with.
struct SessionStamp {
  uint64_t number = 0;
  std::string root, server, user, secret, token;
};
// The current values, as one stamp (a new one after every change).
std::shared_ptr<const SessionStamp> currentSession();

// The known conversations. The table is replaced whole, never changed in
// place, so a reader keeps using the one table it took.
std::shared_ptr<const GroupTable> groupMembers();
void setGroupMembers(std::shared_ptr<const GroupTable> v);

}  // namespace sdk

#endif  // QUORVEL_SDK_SESSION_VALUES_H_
