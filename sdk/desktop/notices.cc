// The exports of notices, the call signal, forwarding and search.
#include <string>

#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"
#include "sdk/forward.h"
#include "sdk/notice/notice.h"
#include "sdk/notice/real.h"
#include "sdk/search.h"

// With no arguments, Forward calls sdk::GetReal directly, and an empty answer still comes back as
// a one-byte malloc block, not NULL.
QUORVEL_EXPORT char* GetReal() { return frame::Forward(sdk::GetReal); }

QUORVEL_EXPORT char* GetNotice() { return frame::Forward(sdk::GetNotice); }

QUORVEL_EXPORT char* SendFileTo(const char* group, const char* meta, const char* name, const char* targets) {
  return frame::Forward(sdk::SendFileTo, group, meta, name, targets);
}

// The six texts go to sdk::Search in order, and a NULL from or to arrives there as the empty text.
QUORVEL_EXPORT char* Search(const char* genres, const char* word, const char* group, const char* sender,
                            const char* from, const char* to) {
  return frame::Forward(sdk::Search, genres, word, group, sender, from, to);
}

QUORVEL_EXPORT char* Searching() { return frame::Forward(sdk::Searching); }
