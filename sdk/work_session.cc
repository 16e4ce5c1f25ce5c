#include "sdk/work_session.h"

#include <unistd.h>

#include <chrono>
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

// A new hold gives way to a switch that waits, so that holds taken one
// after another on several threads never keep Init or Offline out; but only
// for a while (giveWay), since its thread may keep a lock that a holder
// waits for, and the switch must not stop that holder from finishing.
// While a switch runs, every new hold waits.
struct Holds {
  std::mutex mu;
  std::condition_variable changed;
  int holders = 0;
  int waiting = 0;  // switches waiting for the holders to finish
  int giving = 0;   // new holds giving way to them (tests)
  bool switching = false;
  std::chrono::milliseconds giveWay{1000};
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

SessionHold::SessionHold(const SessionStamp& s, std::try_to_lock_t) { Take(s, /*wait=*/false); }

void SessionHold::Take(const SessionStamp& s, bool wait) {
  if (holdDepth > 0) {
    // Held already on this thread: no switch can come between.
    held_ = heldSession == s.number;
    if (held_) ++holdDepth;
    return;
  }
  Holds& h = holds();
  std::unique_lock lock(h.mu);
  if (!wait && (h.waiting > 0 || h.switching)) return;
  if (h.waiting > 0) {
    ++h.giving;
    h.changed.wait_for(lock, h.giveWay, [&h] { return h.waiting == 0; });
    --h.giving;
  }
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

bool sessionEnding(const SessionStamp& s) {
  Holds& h = holds();
  std::lock_guard lock(h.mu);
  return h.waiting > 0 || h.switching || sessionEnded(s);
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
  ++h.waiting;
  h.changed.wait(lock, [&h] { return !h.switching && h.holders == 0; });
  --h.waiting;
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

namespace internal {

void setGiveWayForTesting(std::chrono::milliseconds pause) {
  Holds& h = holds();
  std::lock_guard lock(h.mu);
  h.giveWay = pause;
}

int switchesWaitingForTesting() {
  Holds& h = holds();
  std::lock_guard lock(h.mu);
  return h.waiting;
}

int holdsGivingWayForTesting() {
  Holds& h = holds();
  std::lock_guard lock(h.mu);
  return h.giving;
}

}  // namespace internal

}  // namespace sdk
