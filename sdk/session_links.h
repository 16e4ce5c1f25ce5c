// The engine's later login steps, started by the session.
#ifndef QUORVEL_SDK_SESSION_LINKS_H_
#define QUORVEL_SDK_SESSION_LINKS_H_

#include <string>

namespace sdk::links {

// Starts the post-login background task: the read-time history, then asks
// for the favorite and the note synchronisation (requestSync).
void startAfterLogin(const std::string& token, bool fresh);

}  // namespace sdk::links

#endif  // QUORVEL_SDK_SESSION_LINKS_H_
