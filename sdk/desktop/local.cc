// The exports of the local store: Exists and Empty.
#include <string>

#include "common/message/store.h"
#include "common/storage/storage.h"
#include "sdk/desktop/frame.h"
#include "sdk/desktop/quorvel.h"

QUORVEL_EXPORT char* Exists(const char* path) {
  return frame::Call([&] { return std::string(storage::Exists(frame::Arg(path)) ? "true" : "false"); });
}

QUORVEL_EXPORT void Empty(const char* group) { frame::ForwardVoid(message::Empty, group); }
