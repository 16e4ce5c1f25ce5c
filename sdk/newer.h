// Unread counts and the conversation the host shows.
//
// Every stored message of a conversation that is not shown, from someone
// else, of a counted genre and not older than the user's read time raises
// that conversation's count. The counts persist in the file "newer" under
// the root directory. `Inside` follows the shown conversation and sends the
// read receipts owed when the user enters and leaves it.
//
// Lock order: groupsLock < newestLock < newerLock; nothing here takes
// newestLock, and no other lock is held while newerLock is held.
#ifndef QUORVEL_SDK_NEWER_H_
#define QUORVEL_SDK_NEWER_H_

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/message/message.h"

namespace sdk {

// {"code": fetch failures, "data": known conversation -> unread count}.
// Also starts the fetch trigger in the background. Export `Newer`.
std::string Newer();

// `group` is the conversation now shown, or empty for none. Sends the read
// receipts owed, forgets the count of `group` and saves the counts.
void Inside(const std::string& group);

// Loads the counts from "newer"; called after a successful login.
void readNewer();
// Writes the counts to "newer" (atomically); called after every fetched
// batch and by Inside.
void saveNewer();
// Forgets the counts and the open conversation in memory; the file stays.
// At a change of session, whose next login reads the counts of its root.
void forgetNewer();

// Counts one stored message.
void addNewer(const message::Message& m);

// Every known conversation to its count (0 when it has none), built under
// newerLock.
nlohmann::json newerObject();

namespace internal {
// The counts as they are, for tests.
std::map<std::string, int64_t> newerCountsForTesting();
// Replaces the counts, insideGroup and readPending with empty values.
void resetNewerForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_NEWER_H_
