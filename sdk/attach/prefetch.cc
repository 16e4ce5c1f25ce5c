#include "sdk/attach/prefetch.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/logger/logger.h"
#include "common/no_destructor.h"

namespace sdk {

namespace {

std::mutex downloaderLock;
// Guarded by downloaderLock; replaced whole, so a prefetch keeps the one it
// took even when it is replaced meanwhile.
std::shared_ptr<const PrefetchDownloader>& downloader() {
  static NoDestructor<std::shared_ptr<const PrefetchDownloader>> current;
  return *current;
}

}  // namespace

void setPrefetchDownloader(PrefetchDownloader next) {
  auto shared = next ? std::make_shared<const PrefetchDownloader>(std::move(next)) : nullptr;
  std::lock_guard lock(downloaderLock);
  downloader() = std::move(shared);
}

int prefetch(const std::string& group, const std::string& name) {
  std::shared_ptr<const PrefetchDownloader> current;
  {
    std::lock_guard lock(downloaderLock);
    current = downloader();
  }
  if (!current) {
    logger::Debug("prefetch %s/%s not available", group, name);
    return kPrefetchNotAvailable;
  }
  return (*current)(group, name);
}

namespace {

// The queued work and whether the prefetch thread runs; guarded by queueLock.
std::mutex queueLock;
struct PrefetchQueue {
  std::deque<std::function<void()>> work;
  bool running = false;
  int64_t dropped = 0;
};
PrefetchQueue& queue() {
  static NoDestructor<PrefetchQueue> q;
  return *q;
}

// The prefetch thread: runs the queued work in order and ends when none is
// left.
void drainPrefetches() {
  for (;;) {
    std::function<void()> work;
    int64_t dropped = 0;
    {
      std::lock_guard lock(queueLock);
      PrefetchQueue& q = queue();
      dropped = std::exchange(q.dropped, 0);
      if (q.work.empty()) {
        q.running = false;
      } else {
        work = std::move(q.work.front());
        q.work.pop_front();
      }
    }
    if (dropped > 0) logger::Warn("prefetch queue full: %d dropped", dropped);
    if (!work) return;
    logger::Recover(work);
  }
}

}  // namespace

bool queuePrefetch(std::function<void()> work) {
  {
    std::lock_guard lock(queueLock);
    PrefetchQueue& q = queue();
    if (q.work.size() >= kMaxQueuedPrefetches) {
      ++q.dropped;
      return false;
    }
    q.work.push_back(std::move(work));
    if (q.running) return true;
    q.running = true;
  }
  try {
    std::thread(drainPrefetches).detach();
  } catch (...) {
    // No thread took the queue: the next call tries again.
    std::lock_guard lock(queueLock);
    queue().running = false;
    throw;
  }
  return true;
}

namespace internal {

bool prefetchIdleForTesting() {
  std::lock_guard lock(queueLock);
  return !queue().running && queue().work.empty();
}

}  // namespace internal

}  // namespace sdk
