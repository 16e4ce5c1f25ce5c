/*
 * Runs upload jobs, each wrapped by inSessionOfWork, from one shared queue on at most
 * kUploadWorkers threads. queueUpload appends a job and starts a thread only while fewer than that
 * run. Each thread drains the queue and then lowers running. Both the queue and running change
 * only under mu, so a worker cannot see an empty queue and end while a new job counts on it to
 * stay.
 */
#include "sdk/attach/upload_workers.h"

#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "common/logger/logger.h"
#include "common/no_destructor.h"
#include "sdk/threads.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

struct Workers {
  std::mutex mu;
  // Only touched under mu; running counts started threads that have not yet left Work.
  std::deque<std::function<void()>> jobs;
  int running = 0;

  // Serves the queue until it is empty, then ends.
  void Work() {
    std::unique_lock<std::mutex> hold(mu);
    while (!jobs.empty()) {
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      // Jobs run unlocked, so queueUpload and the other workers can go on while one job runs.
      hold.unlock();
      logger::Recover(job);
      job = nullptr;  // what it holds goes outside the lock
      hold.lock();
    }
    --running;
  }
};

Workers& workers() {
  static NoDestructor<Workers> w;
  return *w;
}

}  // namespace

bool queueUpload(std::function<void()> job) {
  Workers& w = workers();
  std::lock_guard<std::mutex> hold(w.mu);
  try {
    w.jobs.push_back(inSessionOfWork(std::move(job)));
  } catch (const std::exception& e) {
    logger::Warn("upload not queued: %s", e.what());
    return false;
  }
  if (w.running >= kUploadWorkers) return true;
  try {
    // The reference to w stays valid because the NoDestructor is never destroyed.
    startThread("upload", [&w] { w.Work(); });
    ++w.running;
  } catch (const std::exception& e) {
    // The job stays queued: a running worker checks the queue under mu before it ends, so it will
    // take the job.
    if (w.running > 0) return true;  // a running worker serves it
    logger::Warn("upload worker not started: %s", e.what());
    // mu has been held since the push, so the back is still the job just added.
    w.jobs.pop_back();
    return false;
  }
  return true;
}

namespace internal {
int UploadWorkersForTesting() {
  Workers& w = workers();
  std::lock_guard<std::mutex> hold(w.mu);
  return w.running;
}
}  // namespace internal

}  // namespace sdk
