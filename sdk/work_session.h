// The session a piece of background work belongs to.
//
// Work asked for in one session (from Init to Offline or the next Init)
// never acts in another. Each piece takes its session when it is asked for
// (sessionOfWork), and the thread that runs it installs that session
// (WorkSession), so that the session values it reads (session_values.h) are
// that session's: a later Init cannot hand it another account's token or
// root. Every step that writes under the root first holds its session
// (SessionHold): the hold of an ended session fails, and while a hold is
// kept, Init and Offline wait to change the session (SessionSwitch), so a
// write that was let through lands in the root of its own session. A
// request is sent under a hold of its session (http_client.h), so none
// goes out once Init or Offline has changed the session.
#ifndef QUORVEL_SDK_WORK_SESSION_H_
#define QUORVEL_SDK_WORK_SESSION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "common/storage/unique_fd.h"
#include "sdk/session_values.h"

namespace sdk {

// The session of the work running on this thread; null on a thread that
// runs none (a host's call).
const SessionStamp* workSessionOfThread();

// The session new work belongs to: that of the work running on this thread,
// else the current one.
std::shared_ptr<const SessionStamp> sessionOfWork();

// Whether s is no longer the current session.
bool sessionEnded(const SessionStamp& s);
// Whether the session of the work running on this thread has ended (never
// on a thread that runs none).
bool workSessionEnded();

// The failure message of work whose session ended.
inline constexpr char kSessionEnded[] = "session ended";

// Installs s as the session of the work on this thread for its lifetime,
// then restores the one before.
class WorkSession {
 public:
  explicit WorkSession(std::shared_ptr<const SessionStamp> s);
  ~WorkSession();
  WorkSession(const WorkSession&) = delete;
  WorkSession& operator=(const WorkSession&) = delete;

 private:
  std::shared_ptr<const SessionStamp> previous_;
};

// job bound to sessionOfWork() as it is now: it runs in that session.
std::function<void()> inSessionOfWork(std::function<void()> job);

// Holds the session s (by default that of the work on this thread) while it
// is the current one: true when held. Init and Offline wait until no hold
// is kept, so nothing written under a hold can land in the next session's
// root. Hold only around local writes (never across a request or a wait
// for other work). Holds on one thread nest.
class SessionHold {
 public:
  SessionHold();
  explicit SessionHold(const SessionStamp& s);
  // Never waits: fails also while a switch waits or runs, which ends s.
  SessionHold(const SessionStamp& s, std::try_to_lock_t);
  ~SessionHold();
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

  explicit operator bool() const { return held_; }

 private:
  void Take(const SessionStamp& s, bool wait = true);
  bool held_ = false;
  bool outer_ = false;  // this hold took the lock; nested ones do not
};

// Whether s has ended or a switch, which ends it, waits or runs.
bool sessionEnding(const SessionStamp& s);

// message::File of the work's session: opened under a hold, so in that
// session's root, or failing with "session ended". What is written through
// the descriptor afterwards stays in that root.
Result<storage::UniqueFd> openStoreFile(const std::string& group, const std::string& name);

// Removes path under a hold of the work's session; false, removing
// nothing, when the session has ended or the removal fails.
bool unlinkInSession(const std::string& path);

// Kept by Init and Offline while they change the session values: waits
// until no SessionHold is kept, and keeps new ones waiting. While it waits,
// a new outer hold gives way to it for up to a second first.
class SessionSwitch {
 public:
  SessionSwitch();
  ~SessionSwitch();
  SessionSwitch(const SessionSwitch&) = delete;
  SessionSwitch& operator=(const SessionSwitch&) = delete;
};

namespace internal {
// How long a new hold gives way to a waiting switch (tests).
void setGiveWayForTesting(std::chrono::milliseconds pause);
// How many switches wait for the holders to finish (tests).
int switchesWaitingForTesting();
// How many new holds give way to a waiting switch (tests).
int holdsGivingWayForTesting();
}  // namespace internal

}  // namespace sdk

#endif  // QUORVEL_SDK_WORK_SESSION_H_
