// The reading exports: the conversation list, unread counts, pages, one
// message, task results and progress.
#include <string>

#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"
#include "sdk/newer.h"
#include "sdk/newest.h"
#include "sdk/page.h"
#include "sdk/task.h"

QUORVEL_EXPORT char* Newest() {
  return frame::Call([] { return sdk::Newest(); });
}

QUORVEL_EXPORT char* Newer() {
  return frame::Call([] { return sdk::Newer(); });
}

QUORVEL_EXPORT char* Get(const char* group, const char* genres, const char* from, const char* to,
                         const char* size) {
  return frame::Call([&] {
    std::string g = frame::Arg(group), k = frame::Arg(genres), f = frame::Arg(from), t = frame::Arg(to),
                s = frame::Arg(size);
    return sdk::Get(g, k, f, t, s);
  });
}

QUORVEL_EXPORT char* GetOne(const char* group, const char* name) {
  return frame::Call([&] {
    std::string g = frame::Arg(group), n = frame::Arg(name);
    return sdk::GetOne(g, n);
  });
}

QUORVEL_EXPORT char* Async(const char* id) {
  return frame::Call([&] { return sdk::Async(frame::Arg(id)); });
}

QUORVEL_EXPORT char* Progress(const char* scope, const char* name) {
  return frame::Call([&] {
    std::string s = frame::Arg(scope), n = frame::Arg(name);
    return sdk::Progress(s, n);
  });
}
