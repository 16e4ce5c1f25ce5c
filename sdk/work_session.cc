#include "sdk/work_session.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/message/store.h"
#include "common/no_destructor.h"

namespace sdk {

namespace {

thread_local std::shared_ptr<const SessionStamp> threadWork;

// The holds of this thread: how deep, and of which session.
thread_local int holdDepth = 0;
thread_local uint64_t heldSession = 0;

// Holders wait only while a switch runs, never for one that waits: a
// holder may wait for a lock that another holder keeps, and a waiting
// switch must not stop that other holder from finishing.
struct Holds {
  std::mutex mu;
  std::condition_variable changed;
  int holders = 0;
  bool switching = false;
};

Holds& holds() {
  static NoDestructor<Holds> h;
  return *h;
}

}  // namespace

const SessionStamp* workSessionOfThread() { return threadWork.get(); }

std::shared_ptr<const SessionStamp> sessionOfWork() { return threadWork ? threadWork : currentSession(); }

bool sessionEnded(const SessionStamp& s) { return s.number != sessionNumber(); }

bool workSessionEnded() { return threadWork && sessionEnded(*threadWork); }

WorkSession::WorkSession(std::shared_ptr<const SessionStamp> s) : previous_(std::move(threadWork)) {
  threadWork = std::move(s);
}

WorkSession::~WorkSession() { threadWork = std::move(previous_); }

std::function<void()> inSessionOfWork(std::function<void()> job) {
  return [session = sessionOfWork(), job = std::move(job)] {
    WorkSession in(session);
    job();
  };
}

SessionHold::SessionHold() {
  if (const SessionStamp* work = workSessionOfThread()) {
    Take(*work);
  } else {
    Take(*currentSession());
  }
}

SessionHold::SessionHold(const SessionStamp& s) { Take(s); }

void SessionHold::Take(const SessionStamp& s) {
  if (holdDepth > 0) {
    // Held already on this thread: no switch can come between.
    held_ = heldSession == s.number;
    if (held_) ++holdDepth;
    return;
  }
  Holds& h = holds();
  std::unique_lock lock(h.mu);
  h.changed.wait(lock, [&h] { return !h.switching; });
  if (sessionEnded(s)) return;
  ++h.holders;
  held_ = outer_ = true;
  holdDepth = 1;
  heldSession = s.number;
}

SessionHold::~SessionHold() {
  if (!held_) return;
  --holdDepth;
  if (!outer_) return;
  Holds& h = holds();
  std::lock_guard lock(h.mu);
  if (--h.holders == 0) h.changed.notify_all();
}

Result<storage::UniqueFd> openStoreFile(const std::string& group, const std::string& name) {
  SessionHold held;
  if (!held) return {storage::UniqueFd(), Error::New(kSessionEnded)};
  return message::File(group, name);
}

bool unlinkInSession(const std::string& path) {
  SessionHold held;
  return held && ::unlink(path.c_str()) == 0;
}

SessionSwitch::SessionSwitch() {
  Holds& h = holds();
  std::unique_lock lock(h.mu);
  h.changed.wait(lock, [&h] { return !h.switching && h.holders == 0; });
  h.switching = true;
}

SessionSwitch::~SessionSwitch() {
  Holds& h = holds();
  {
    std::lock_guard lock(h.mu);
    h.switching = false;
  }
  h.changed.notify_all();
}

}  // namespace sdk
