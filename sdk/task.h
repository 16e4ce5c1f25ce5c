// Task results, progress and cancel marks.
//
// Long operations return a task identifier at once and leave their result
// text under it; the host collects it once with Async. Transfers report a
// percentage under a key and test a cancel mark under the same key. A key is
// the scope text immediately followed by the name text, without a separator,
// so ("ab", "c") and ("a", "bc") name the same entry.
//
// The three tables live in memory for the life of the process; every
// function may run on any thread.
#ifndef QUORVEL_SDK_TASK_H_
#define QUORVEL_SDK_TASK_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/work_session.h"

namespace sdk {

// A new random UUID version 4: 36 lower-case characters, groups of 8-4-4-4-12.
std::string newTaskId();

// Stores result under id, replacing an earlier one.
void async(const std::string& id, std::string result);
// Takes the result of id out of the table; the empty text when there is none.
std::string Async(const std::string& id);

// Runs job on one of the engine's background threads. At most
// kMaxBackgroundThreads run at once; beyond that, jobs wait in order for a
// free thread, so a flood of sends cannot take every thread of the host.
// The job runs in the session of the work that queued it (sessionOfWork,
// work_session.h).
// A job must never wait for another job of this pool: work that a job waits
// for (an attachment upload behind the upload gate, a fetch) runs on threads
// of its own (the upload workers, the fetch's thread), so that it cannot be
// queued behind its waiters. Throws std::system_error, keeping nothing,
// when the pool has no thread and none can be started.
// A job that must pause before a retry, wait for uploads or wait its turn on
// a file another task holds (turns.h), runs as a SteppedTask instead of
// blocking. When the pool goes idle, its last busy
// thread gives memory freed by the work back (GiveBackWhenIdle, arenas.h).
// A thread that finds no job for IdleThreadLifetime (threads.h) ends.
inline constexpr int kMaxBackgroundThreads = 64;
void runInBackground(std::function<void()> job);

namespace internal {
// The number of the pool's threads now; may be called from a thread
// refusal seam (threads.h).
int PoolThreadsForTesting();
// Wakes the pool's idle threads, so that they look at their lifetime again
// (SetIdleThreadLifetimeForTesting, threads.h).
void WakeIdlePoolForTesting();
}  // namespace internal

// What a stepped task waits for before its next step: a pause, or an event
// (an upload gate opening). until(resume) returns true when the event has
// already happened (resume is dropped), else it keeps resume and calls it
// once when the event happens.
struct Wait {
  template <typename Rep, typename Period>
  Wait(std::chrono::duration<Rep, Period> d) : pause(d) {}  // NOLINT: a pause converts
  explicit Wait(std::function<bool(std::function<void()> resume)> event) : until(std::move(event)) {}

  std::chrono::nanoseconds pause{0};
  std::function<bool(std::function<void()> resume)> until;
};

// A background task that waits out its pauses (retries after a failure)
// and events without holding a thread: it is written as steps, and each
// step works until the task ends or must wait. A job that sleeps or blocks
// instead would keep its pool thread, and a crowd of them would keep new
// work off the pool.
class SteppedTask {
 public:
  virtual ~SteppedTask() = default;
  // Works on; returns what to wait for before the next step, or nothing
  // when the task has ended.
  virtual std::optional<Wait> Step() = 0;
  // Whether the next step would end the task at once (it was cancelled): a
  // pause ends early when this holds at a WakeSleepers (clock.h).
  virtual bool Stopped() const { return false; }
  // Ends the task with a failure because its next step or wait cannot be
  // started (no thread for it), or a step ended by a fault (memory ran
  // out); why says what failed. Runs on the thread that tried, instead of
  // any further step.
  virtual void Abandon(std::string_view why) { (void)why; }

  // The session the task belongs to: that of the work that made it. Its
  // steps run in it; once it has ended the task takes no further step and
  // is abandoned with "session ended", and its pauses end early.
  const std::shared_ptr<const SessionStamp>& session() const { return session_; }

 private:
  const std::shared_ptr<const SessionStamp> session_ = sessionOfWork();
};
// Runs task's steps on the background pool; between steps it holds no
// thread of the pool (pauses wait with AfterPause, clock.h). When a step or
// wait cannot be started, the task is abandoned (SteppedTask::Abandon).
void runSteps(std::shared_ptr<SteppedTask> task);
// Runs task's first step on the calling thread (one that only asks for a
// turn, so that turns come in the order of the calls), then its other steps
// as runSteps does.
void runFirstStepHere(std::shared_ptr<SteppedTask> task);
// Runs task's steps on the calling thread, sleeping (SleepFor) or blocking
// between them.
void runStepsHere(SteppedTask& task);

// Runs op in a background task (runInBackground) whose result text is stored
// under a new task identifier; returns that identifier at once. When a fault
// ends op (memory ran out), the crash guard logs it and the result is the
// failure kTaskFault. When the session has ended before op runs, op does not
// run; when it has ended before op returns, op's result is dropped. The
// result is then failure 9001 "session ended".
std::string startTask(std::function<std::string()> op);
// Same, under the given identifier.
void startTask(const std::string& id, std::function<std::string()> op);

// Stores the percentage of done out of total under scope + name: truncated
// toward zero, at least 0, 99 while done < total, at most 100. A total of 0
// or less stores "0".
void setProgress(std::string_view scope, std::string_view name, int64_t total, int64_t done);
// The percentage setProgress stores for done out of total.
int progressPercent(int64_t total, int64_t done);
// The stored percentage text of scope + name, or "0".
std::string Progress(std::string_view scope, std::string_view name);

// Sets the cancel mark of scope + name and wakes the retry pauses
// (SleepUnless, AfterPause) to test it, then marks the outgoing message `name`, if
// there is one, cancelled and persists the outgoing table.
void Cancel(std::string_view scope, std::string_view name);
// Whether the cancel mark of scope + name is set.
bool canceled(std::string_view scope, std::string_view name);
// Removes the cancel mark of scope + name (operations that start over).
void uncancel(std::string_view scope, std::string_view name);

}  // namespace sdk

#endif  // QUORVEL_SDK_TASK_H_
