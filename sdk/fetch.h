// Fetching received messages.
//
// `Newer` and `Newest` start a fetch on every poll, on the fetch's own
// thread, one at a time: a poll during a fetch asks for one more after it.
// A fetch asks the server for the pending packets ("get"), checks,
// unpacks and stores each, updates the unread counts and the conversation
// list, acknowledges the accepted ones ("got") and saves the counts. The
// attachment files that views show at once are prefetched afterwards, away
// from the fetch (attach/prefetch.h).
#ifndef QUORVEL_SDK_FETCH_H_
#define QUORVEL_SDK_FETCH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/transport/reply.h"

namespace sdk {

// Starts a fetch on the fetch's own thread and returns at once; while one
// runs, one more runs after it instead (PassThread). Never throws: when no
// thread can be started, the poll answers from the store.
void startFetch();

// The fetch trigger: starts the fetch task when none runs and waits for it
// (every 10 ms, at most 5 s), ending early when it is done or while the
// engine is offline. The task keeps running after the trigger returns.
void fetchNow();

// Consecutive failed "get" calls; 0 after a successful one.
int64_t fetchFailures();

// Processes one batch fetched with `token` in session (the sessionNumber
// taken before the batch was asked for): every packet that has a sum at its
// position, then "got" with the accepted identifiers, then the counts are
// saved. The prefetches it queues belong to session.
void getw(const std::string& token, const StrsData& reply, uint64_t session);

// Processes one base64 packet with its SHA-256 sum, in the current session;
// returns the message identifier when the packet is to be acknowledged,
// else nothing.
std::optional<std::string> getwOne(const std::string& packet, const std::string& sum);

// Fetches and processes the stored message `name` of `group` ("get.one")
// in the current session; nothing is acknowledged.
void fetchStoredOne(const std::string& group, const std::string& name);

// The deepest chain of quotes that a received quote makes the fetch follow.
constexpr int kQuoteDepth = 8;

namespace internal {
// Whether no fetch task runs and none started by startFetch is left.
bool fetchIdleForTesting();
void resetFetchFailuresForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_FETCH_H_
