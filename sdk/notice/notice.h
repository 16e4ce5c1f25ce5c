// Received notices.
//
// A notice carries, in the user's encrypted part of its body, a JSON object
// with a text "type". The type "delete" empties the local store of the
// conversation named by its "group"; every other notice is queued, as a view
// whose body is that object, until the host takes the queue.
#ifndef QUORVEL_SDK_NOTICE_NOTICE_H_
#define QUORVEL_SDK_NOTICE_NOTICE_H_

#include <string>

#include "common/message/message.h"

namespace sdk {

// Takes one received notice (the user's own included). A notice takes effect
// once per message id: one handed out again does nothing. A notice that does
// not decrypt or parse, or has no text "type", only logs a warning. A
// "delete" empties the conversation only when its sender is a member of it,
// or when the conversation is no longer among the host's. The fetch stores
// the record afterwards, whatever happens here.
void putNotice(const message::Message& m);

// {"code":0,"data":[views]} with every queued notice, oldest first, leaving
// the queue empty; "" when nothing is queued.
std::string GetNotice();

namespace internal {
// Empties the queue and forgets the notices handled (tests).
void ResetNoticesForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_NOTICE_NOTICE_H_
