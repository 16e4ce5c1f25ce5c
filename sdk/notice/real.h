// The call signal: received "real" messages.
#ifndef QUORVEL_SDK_NOTICE_REAL_H_
#define QUORVEL_SDK_NOTICE_REAL_H_

#include <memory>
#include <mutex>

#include "common/message/message.h"

namespace sdk {

// Guards the kept call signal; the fetch also holds it while it stores a
// "real" record, whose sender the store may change.
std::mutex& realLock();

// Takes one received call signal; returns whether it is to be written to
// the store: false when its "real" part is not a JSON object or its "state"
// is "call" or "pass" (those are only kept in memory). A kept signal is the
// record the fetch then stores under realLock, so it sees the sender the
// store gives it.
bool setReal(const std::shared_ptr<message::Message>& m);

}  // namespace sdk

#endif  // QUORVEL_SDK_NOTICE_REAL_H_
