// What the session calls in other parts of the library: the store core
// (message store, storage root, owner rule), the key derivation, and the
// engine's later login steps. Each is one call, kept behind these names so
// the session reads the same while those parts join the build; the bodies
// in session_links.cc forward to them.
#ifndef QUORVEL_SDK_SESSION_LINKS_H_
#define QUORVEL_SDK_SESSION_LINKS_H_

#include <string>

#include "common/error.h"

namespace sdk::links {

// Opens the message store at dir; true when the store is fresh (cannot be
// listed or holds nothing).
bool openMessageStore(const std::string& dir);
// Makes root the storage root and creates its collection directories.
void setStorageRoot(const std::string& root);
// Switches on the store's owner rule.
void enableOwnerRules();

// The key-derivation prefix that starts every user's seed text.
std::string keyPrefix();
// The public key text of the key pair derived from seed.
Result<std::string> derivePublic(const std::string& seed);

// Loads the outgoing-message table (every entry failed).
void loadPutting();
// Loads the unread counts.
void loadNewer();
// Drops the cached conversation list.
void resetNewest();
// Starts the post-login background task: the read-time history, then the
// favorite and the note synchronisation.
void startAfterLogin(const std::string& token, bool fresh);

}  // namespace sdk::links

#endif  // QUORVEL_SDK_SESSION_LINKS_H_
