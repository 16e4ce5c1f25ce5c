// The engine's later login steps.
#include "sdk/session_links.h"

#include <thread>

#include "common/crypto/exit_gate.h"
#include "common/logger/logger.h"
#include "sdk/collection/favorite_sync.h"
#include "sdk/collection/note_sync.h"
#include "sdk/history.h"
#include "sdk/work_session.h"

namespace sdk::links {

void startAfterLogin(const std::string& token, bool fresh) {
  // Runs in the session that logged in, and ends with it.
  std::thread(inSessionOfWork([token, fresh] {
    logger::Recover([&] { history(token, fresh); });
    logger::Recover([] { syncFavorite(); });
    logger::Recover([] { syncNote(); });
    crypto::EndThread();
  })).detach();
}

}  // namespace sdk::links
