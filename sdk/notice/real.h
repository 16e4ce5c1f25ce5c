// The call signal: received "real" messages.
//
// Only the newest signal is kept in memory, and handed to the host once.
// After a signal has been handed out, only signals newer than it are kept.
#ifndef QUORVEL_SDK_NOTICE_REAL_H_
#define QUORVEL_SDK_NOTICE_REAL_H_

#include <memory>
#include <mutex>
#include <string>

#include "common/message/message.h"

namespace sdk {

// Guards the kept call signal and its time.
std::mutex& realLock();

// Takes one received call signal: keeps it when it is newer than every
// signal kept before. Returns whether it is to be written to the store:
// false when its "real" part is not a JSON object (then it is not kept
// either) or its "state" is "call" or "pass" (those are only kept in
// memory). A kept signal is the record the fetch then stores, which the
// store does not change.
bool setReal(const std::shared_ptr<message::Message>& m);

// {"code":0,"data": the view of the kept signal}, handing it out; "" when
// there is none or the engine is offline (the signal then stays).
std::string GetReal();

namespace internal {
// Forgets the kept signal and its time (tests).
void ResetRealForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_NOTICE_REAL_H_
