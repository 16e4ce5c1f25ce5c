// The conversation list: one head message per known conversation, cached
// between calls and rebuilt from the store when it has been dropped.
#ifndef QUORVEL_SDK_NEWEST_H_
#define QUORVEL_SDK_NEWEST_H_

#include <string>

#include "common/message/message.h"

namespace sdk {

// {"code": fetch failures, "data": views of the heads, newest first,
//  "times": conversation -> newest file name, "newer": unread counts}.
// Also starts the fetch trigger in the background. Export `Newest`.
std::string Newest();

// Drops the cached list when m is newer than its conversation's cached head
// (or the conversation has none).
void setNewest(const message::Message& m);

// Drops the cached list; called when the known conversations change.
void resetNewest();

namespace internal {
// Whether the cached list holds any record.
bool newestCachedForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_NEWEST_H_
