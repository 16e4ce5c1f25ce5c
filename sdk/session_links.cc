// The engine's later login steps.
#include "sdk/session_links.h"

#include <thread>

#include "common/logger/logger.h"
#include "sdk/collection/collection.h"
#include "sdk/history.h"
#include "sdk/work_session.h"

namespace sdk::links {

void startAfterLogin(const std::string& token, bool fresh) {
  // Runs in the session that logged in, and ends with it.
  std::thread(inSessionOfWork([token, fresh] {
    logger::Recover([&] { history(token, fresh); });
    // On the synchronisations' own threads, as a listing asks for them: a
    // pass still running for an earlier session is followed by one for
    // this session, where a call of its own here would find it running and
    // synchronise nothing.
    requestSync(kFavoriteKind);
    requestSync(kNoteKind);
  })).detach();
}

}  // namespace sdk::links
