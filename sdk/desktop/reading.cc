// The reading exports: the conversation list, unread counts, pages, one
// message, task results and progress.
#include <string>

#include "sdk/desktop/frame.h"
#include "sdk/task.h"

QUORVEL_EXPORT char* Async(const char* id) {
  return frame::Call([&] { return sdk::Async(frame::Arg(id)); });
}

QUORVEL_EXPORT char* Progress(const char* scope, const char* name) {
  return frame::Call([&] {
    std::string s = frame::Arg(scope), n = frame::Arg(name);
    return sdk::Progress(s, n);
  });
}
