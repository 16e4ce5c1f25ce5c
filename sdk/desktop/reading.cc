// The reading exports: the conversation list, unread counts, pages, one
// message, task results and progress.
#include <string>

#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"
#include "sdk/newer.h"
#include "sdk/newest.h"
#include "sdk/page.h"
#include "sdk/task.h"

// Newest and Newer take no arguments, so Forward adds only the start-up wait, the crash guard and
// the malloc copy.
QUORVEL_EXPORT char* Newest() { return frame::Forward(sdk::Newest); }

QUORVEL_EXPORT char* Newer() { return frame::Forward(sdk::Newer); }

QUORVEL_EXPORT char* Get(const char* group, const char* genres, const char* from, const char* to,
                         const char* size) {
  return frame::Forward(sdk::Get, group, genres, from, to, size);
}

QUORVEL_EXPORT char* GetOne(const char* group, const char* name) {
  return frame::Forward(sdk::GetOne, group, name);
}

// Pass the id a sender returned unchanged; a NULL id reaches sdk::Async as the empty text.
QUORVEL_EXPORT char* Async(const char* id) { return frame::Forward(sdk::Async, id); }

// scope comes before name, the same pair that Cancel takes.
QUORVEL_EXPORT char* Progress(const char* scope, const char* name) {
  return frame::Forward(sdk::Progress, scope, name);
}
