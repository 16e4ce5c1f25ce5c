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
#include "sdk/session_values.h"

namespace sdk {

// Takes one received notice (the user's own included); false when it was
// not taken and must not be acknowledged, so that the server hands it out
// again: its view could not be queued on disk. A notice takes effect once
// per message id, also across runs: one handed out again does nothing. A
// queued notice stays on disk until GetNotice hands it over. One that finds
// the queue at its bound (notice_memory.h) is taken without being queued,
// with a warning: the host sees it in its conversation only.
// A notice that does not decrypt or parse, or has no text "type", only logs
// a warning. A "delete" is judged by the conversation's members as the host
// last gave them, in this run or an earlier one (notice_memory.h): from a
// member it empties the conversation up to the notice's time, keeping later
// messages and those of the outgoing table; from anyone else it is refused;
// for a conversation the host never described it is held until the host
// does. The fetch stores the record afterwards, whatever happens here.
bool putNotice(const message::Message& m);

// Remembers the members of the host's conversations and applies the held
// "delete" notices of those conversations that members sent. Called by
// Groups with the host's table.
void describeGroups(const GroupTable& table);

// {"code":0,"data":[views]} with every queued notice, oldest first, leaving
// the queue empty; "" when nothing is queued.
std::string GetNotice();

namespace internal {
// Forgets what the process holds of the notices handled and queued, as a
// new process would; the store keeps its part (tests).
void ResetNoticesForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_NOTICE_NOTICE_H_
