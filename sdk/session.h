// The session: the directory tree, the login, the server clock and the
// known conversations with their members' public keys.
#ifndef QUORVEL_SDK_SESSION_H_
#define QUORVEL_SDK_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "sdk/session_values.h"

namespace sdk {

// Sets up the directory tree under root, remembers the server and the user
// and logs in, in a new session (sessionNumber). Returns the text of the
// last "online" reply, or its failure result; a login that a later Init or
// Offline overtook applies nothing and answers failure 9001 "session
// ended". An empty root answers failure 1801 and changes nothing.
std::string Init(const std::string& root, const std::string& server, const std::string& user,
                 const std::string& token, const std::string& mobile);

// Makes the directory tree under root ("/" appended when missing): the log
// directory "logs", the message store "messages" and the storage root.
// Returns the message store's fresh flag.
bool setRoot(std::string root);

// Logs in with "online" in session (which Init made): up to 3 tries, 1
// second apart. After a successful try, while the session is still the
// current one: the server's user id becomes currentUser, offline is
// cleared, the clock offset is taken, the outgoing table and unread counts
// are loaded, the token is kept and the post-login task starts. Returns the
// text of the last try, or failure 9001 "session ended" once the session
// ended (nothing is then sent or applied).
std::string online(const std::shared_ptr<const SessionStamp>& session, const std::string& token,
                   const std::string& mobile, bool fresh);

// Takes timeOffset from the "status" action; keeps it when that fails.
void status();

// The server-corrected time: local time plus timeOffset, in nanoseconds
// since the Unix epoch.
int64_t newTime();

// Replaces the known conversations with groups, a JSON object from
// conversation id to the array of its members' user ids (non-text members
// are skipped, non-array conversations left out); derives the keys of new
// members and announces the conversations with "parallel". Text that is not
// a JSON object changes nothing.
void Groups(const std::string& groups);

// Derives and keeps the public keys of the ids not yet known, in order.
void setPublics(const std::vector<std::string>& ids);

// The public key text of a member, when known.
std::optional<std::string> publicKeyOf(const std::string& id);

// Sets offline when flag is exactly "true", clears it otherwise.
void Hibernate(const std::string& flag);

// Ends the session (sessionNumber), clears the token and the user and sets
// offline, in that order.
void Offline();

// Builds the session's shared tables (groupsLock, groupMembers,
// publicKeys); part of the load-time start-up.
void BuildSessionTables();

namespace internal {
// Replaces the key derivation (seed -> public key text); an empty function
// restores it.
void SetDeriveForTesting(std::function<Result<std::string>(const std::string& seed)> derive);
// Forgets every public key and resets the session values (tests).
void ResetSessionForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_SESSION_H_
