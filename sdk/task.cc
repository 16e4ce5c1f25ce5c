#include "sdk/task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/crypto/random.h"
#include "common/logger/logger.h"
#include "common/no_destructor.h"
#include "sdk/arenas.h"
#include "sdk/clock.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "sdk/threads.h"

namespace sdk {

namespace {

// One table with a lock held for a single store, load or take.
class TextTable {
 public:
  void Store(std::string key, std::string value) {
    std::lock_guard<std::mutex> hold(mu_);
    map_.insert_or_assign(std::move(key), std::move(value));
  }
  bool Load(const std::string& key, std::string* value) {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    *value = it->second;
    return true;
  }
  bool Take(const std::string& key, std::string* value) {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    *value = std::move(it->second);
    map_.erase(it);
    return true;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::string> map_;
};

class MarkSet {
 public:
  void Set(std::string key) {
    std::lock_guard<std::mutex> hold(mu_);
    set_.insert(std::move(key));
  }
  void Clear(const std::string& key) {
    std::lock_guard<std::mutex> hold(mu_);
    set_.erase(key);
  }
  bool Has(const std::string& key) {
    std::lock_guard<std::mutex> hold(mu_);
    return set_.count(key) != 0;
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::string> set_;
};

TextTable& asyncResults() {
  static NoDestructor<TextTable> table;
  return *table;
}
TextTable& progressTable() {
  static NoDestructor<TextTable> table;
  return *table;
}
MarkSet& cancelFlags() {
  static NoDestructor<MarkSet> marks;
  return *marks;
}

// The background threads: started on demand up to kMaxBackgroundThreads;
// a thread that finds no work for IdleThreadLifetime ends.
struct Pool {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  size_t idle = 0;
  std::atomic<int> threads{0};  // changed under mu; read alone by tests

  void Work() {
    std::unique_lock<std::mutex> hold(mu);
    // While the pool stays idle, when to look at its freed memory again.
    std::chrono::nanoseconds again{0};
    auto hasJob = [&] { return !jobs.empty(); };
    for (;;) {
      ++idle;
      if (again > again.zero()) {
        // An idle lifetime cut below this wait (tests) ends it early, and the
        // thread then ends in the wait below.
        const auto since = std::chrono::steady_clock::now();
        const bool woken = wake.wait_for(hold, again, [&] { return hasJob() || IdleLifetimeOver(since); });
        again = again.zero();
        if (!woken && idle == static_cast<size_t>(threads)) {
          --idle;
          lookAtFreedMemory(hold, again);
          continue;
        }
      }
      if (!WaitWhileIdle(hold, wake, hasJob)) {
        // Idle for a while: the thread is given back. A job queued from
        // now on starts another (runInBackground), and jobs are never left
        // queued without a thread, as a thread only ends with none queued.
        --idle;
        --threads;
        return;
      }
      --idle;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      hold.unlock();
      logger::Recover(job);
      job = nullptr;  // what it holds goes before the thread waits again
      hold.lock();
      // The last busy thread: the pool goes idle.
      if (jobs.empty() && idle + 1 == static_cast<size_t>(threads)) lookAtFreedMemory(hold, again);
    }
  }

  // Gives memory freed by the work back (GiveBackWhenIdle), outside the lock.
  static void lookAtFreedMemory(std::unique_lock<std::mutex>& hold, std::chrono::nanoseconds& again) {
    hold.unlock();
    again = GiveBackWhenIdle();
    hold.lock();
  }
};

Pool& backgroundPool() {
  static NoDestructor<Pool> pool;
  return *pool;
}

std::string Key(std::string_view scope, std::string_view name) {
  std::string key;
  key.reserve(scope.size() + name.size());
  key.append(scope);
  key.append(name);
  return key;
}

}  // namespace

std::string newTaskId() {
  unsigned char b[16];
  crypto::RandomBytes(b, sizeof b);
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[b[i] >> 4]);
    id.push_back(kHex[b[i] & 0xf]);
  }
  return id;
}

void async(const std::string& id, std::string result) {
  // Results carry decrypted message content: only their length is logged.
  logger::Debug("async %s length %d", id, result.size());
  asyncResults().Store(id, std::move(result));
}

std::string Async(const std::string& id) {
  std::string result;
  asyncResults().Take(id, &result);
  return result;
}

namespace internal {
int PoolThreadsForTesting() { return backgroundPool().threads.load(); }

void WakeIdlePoolForTesting() {
  Pool& pool = backgroundPool();
  std::lock_guard<std::mutex> hold(pool.mu);
  pool.wake.notify_all();
}
}  // namespace internal

void runInBackground(std::function<void()> job) {
  job = inSessionOfWork(std::move(job));
  Pool& pool = backgroundPool();
  std::lock_guard<std::mutex> hold(pool.mu);
  pool.jobs.push_back(std::move(job));
  if (pool.jobs.size() <= pool.idle) {
    pool.wake.notify_one();
    return;
  }
  if (pool.threads >= kMaxBackgroundThreads) return;  // waits for a free thread
  try {
    startThread("pool", [&pool] { pool.Work(); });
    ++pool.threads;
  } catch (...) {
    if (pool.threads > 0) return;  // a running thread takes it later
    pool.jobs.pop_back();
    throw;
  }
}

namespace {

// Ends task whose next step or wait could not be started.
void EndUnstarted(SteppedTask& task, const std::exception& e) {
  logger::Warn("task not continued: %s", e.what());
  logger::Recover([&] { task.Abandon(e.what()); });
}

// Whether task belongs to a session that has ended.
bool outlived(const SteppedTask& task) { return sessionEnded(*task.session()); }

// Ends task, whose session has ended, before its next step: true when so.
bool endIfOutlived(SteppedTask& task) {
  if (!outlived(task)) return false;
  logger::Recover([&] { task.Abandon(kSessionEnded); });
  return true;
}

// The next step of task, in its session; nothing when the task has ended.
std::optional<Wait> nextStep(SteppedTask& task) {
  if (endIfOutlived(task)) return std::nullopt;
  WorkSession in(task.session());
  return task.Step();
}

// Waits for wait before task's next step: true when the step may run at
// once (the event has already happened), false when it runs on resume or
// the task was abandoned.
bool readyNow(const std::shared_ptr<SteppedTask>& task, Wait& wait) {
  auto resume = [task] { runSteps(task); };
  try {
    if (!wait.until) {
      AfterPause(wait.pause, std::move(resume), [task] { return task->Stopped() || outlived(*task); });
      return false;
    }
    return wait.until(std::move(resume));
  } catch (const std::exception& e) {
    EndUnstarted(*task, e);
    return false;
  }
}

}  // namespace

void runSteps(std::shared_ptr<SteppedTask> task) {
  try {
    runInBackground([task] {
      for (;;) {
        std::optional<Wait> wait;
        // A fault in a step (memory ran out) ends the task with its failure.
        if (!logger::Recover([&] { wait = nextStep(*task); })) {
          logger::Recover([&] { task->Abandon("task fault"); });
          return;
        }
        if (!wait || !readyNow(task, *wait)) return;
      }
    });
  } catch (const std::exception& e) {
    EndUnstarted(*task, e);
  }
}

void runFirstStepHere(std::shared_ptr<SteppedTask> task) {
  auto wait = nextStep(*task);
  if (wait && readyNow(task, *wait)) runSteps(std::move(task));
}

void runStepsHere(SteppedTask& task) {
  while (auto wait = nextStep(task)) {
    if (!wait->until) {
      SleepUnless(wait->pause, [&task] { return task.Stopped() || outlived(task); });
      continue;
    }
    auto happened = std::make_shared<std::promise<void>>();
    if (!wait->until([happened] { happened->set_value(); })) happened->get_future().wait();
  }
}

void startTask(const std::string& id, std::function<std::string()> op) {
  runInBackground([id, op = std::move(op)] {
    std::string result;
    // Queued in a session that has ended, op would act in the next one; one
    // that ended while op ran may have read the next one's store. A fault
    // (memory ran out among them) ends the task with a failure result, so
    // that its result is never missing.
    if (!workSessionEnded() && !logger::Recover([&] { result = op(); })) result = failure(kTaskFault, "task fault");
    if (workSessionEnded()) result = failure(kServeFailure, kSessionEnded);
    async(id, std::move(result));
  });
}

std::string startTask(std::function<std::string()> op) {
  std::string id = newTaskId();
  startTask(id, std::move(op));
  return id;
}

int progressPercent(int64_t total, int64_t done) {
  if (total <= 0) return 0;
  __int128 p = static_cast<__int128>(done) * 100 / total;  // done * 100 cannot overflow in 128 bits
  if (p < 0) return 0;
  if (p == 100 && done < total) return 99;
  return p > 100 ? 100 : static_cast<int>(p);
}

void setProgress(std::string_view scope, std::string_view name, int64_t total, int64_t done) {
  progressTable().Store(Key(scope, name), std::to_string(progressPercent(total, done)));
}

std::string Progress(std::string_view scope, std::string_view name) {
  std::string value;
  if (!progressTable().Load(Key(scope, name), &value)) return "0";
  return value;
}

void Cancel(std::string_view scope, std::string_view name) {
  // The mark first: a task that sees the changed state also sees the mark.
  cancelFlags().Set(Key(scope, name));
  WakeSleepers();  // a transfer waiting out a retry pause ends now
  setPuttingState(std::string(name), kPuttingCancelled);
}

bool canceled(std::string_view scope, std::string_view name) {
  return cancelFlags().Has(Key(scope, name));
}

void uncancel(std::string_view scope, std::string_view name) {
  cancelFlags().Clear(Key(scope, name));
}

}  // namespace sdk
