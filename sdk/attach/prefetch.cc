#include "sdk/attach/prefetch.h"

#include <deque>
#include <limits>
#include <mutex>
#include <optional>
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

std::shared_ptr<const PrefetchDownloader> currentDownloader() {
  std::lock_guard lock(downloaderLock);
  return downloader();
}

// The prefetches queued and not yet ended, and the turns to work: a
// prefetch holds a turn while it works, never while it waits.
struct Turns {
  std::mutex mu;
  int free = kPrefetchesAtOnce;
  std::deque<std::function<void()>> waiting;  // resumes of prefetches waiting for a turn, in order
  size_t queued = 0;
  int64_t dropped = 0;
};
Turns& turns() {
  static NoDestructor<Turns> t;
  return *t;
}

// One message's prefetch as steps: takes a turn, tries its files in order
// until one is had, and gives the turn back whenever the file's download
// waits.
class MessagePrefetch final : public SteppedTask {
 public:
  MessagePrefetch(std::string group, std::vector<PrefetchFile> files)
      : group_(std::move(group)), files_(std::move(files)) {}
  ~MessagePrefetch() override {
    if (turn_) GiveTurn();
    int64_t dropped = 0;
    {
      std::lock_guard lock(turns().mu);
      --turns().queued;
      dropped = std::exchange(turns().dropped, 0);
    }
    if (dropped > 0) logger::Warn("prefetch queue full: %d dropped", dropped);
  }
  MessagePrefetch(const MessagePrefetch&) = delete;
  MessagePrefetch& operator=(const MessagePrefetch&) = delete;

  // Takes a free turn and returns true, or keeps resume, to be called once
  // the turn is handed over, and returns false.
  bool Enter(std::function<void()> resume) {
    std::lock_guard lock(turns().mu);
    if (turns().free > 0) {
      --turns().free;
      turn_ = true;
      return true;
    }
    turns().waiting.push_back([this, resume = std::move(resume)] {
      turn_ = true;
      resume();
    });
    return false;
  }

  std::optional<Wait> Step() override {
    if (!turn_) return Wait([this](std::function<void()> resume) { return Enter(std::move(resume)); });
    for (;;) {
      if (!file_) {
        if (next_ == files_.size()) return End();
        auto download = currentDownloader();
        if (!download) {
          logger::Debug("prefetch %s/%s not available", group_, files_[next_].name);
          return End();
        }
        outcome_ = -1;
        file_ = (*download)(group_, files_[next_].name, files_[next_].limit, nullptr,
                            [this](int outcome) { outcome_ = outcome; });
        if (!file_) return End();
      }
      if (auto wait = file_->Step()) {
        GiveTurn();
        return wait;
      }
      file_.reset();
      if (outcome_ == 0) return End();
      ++next_;
    }
  }

 private:
  std::nullopt_t End() {
    file_.reset();
    GiveTurn();
    return std::nullopt;
  }
  // Hands the turn to the first waiting prefetch, or frees it.
  void GiveTurn() {
    if (!turn_) return;
    turn_ = false;
    std::function<void()> next;
    {
      std::lock_guard lock(turns().mu);
      if (turns().waiting.empty()) {
        ++turns().free;
      } else {
        next = std::move(turns().waiting.front());
        turns().waiting.pop_front();
      }
    }
    // Dropped when it cannot run, the waiting prefetch gives the turn back.
    if (next) logger::Recover(next);
  }

  const std::string group_;
  const std::vector<PrefetchFile> files_;
  bool turn_ = false;
  size_t next_ = 0;
  std::unique_ptr<SteppedTask> file_;
  int outcome_ = -1;
};

}  // namespace

void setPrefetchDownloader(PrefetchDownloader next) {
  auto shared = next ? std::make_shared<const PrefetchDownloader>(std::move(next)) : nullptr;
  std::lock_guard lock(downloaderLock);
  downloader() = std::move(shared);
}

std::vector<PrefetchFile> prefetchFiles(const message::Message& m) {
  constexpr int64_t kAny = std::numeric_limits<int64_t>::max();
  std::vector<PrefetchFile> files;
  if (m.Genre == "image" || m.Genre == "video") files.push_back({m.ID + ".thumbnail", kAny});
  if (m.Genre == "image" || m.Genre == "audio") files.push_back({m.ID, kAny});
  return files;
}

bool queuePrefetch(std::string group, std::vector<PrefetchFile> files) {
  if (files.empty()) return true;
  {
    std::lock_guard lock(turns().mu);
    if (turns().queued >= kMaxQueuedPrefetches) {
      ++turns().dropped;
      return false;
    }
    ++turns().queued;
  }
  auto task = std::make_shared<MessagePrefetch>(std::move(group), std::move(files));
  try {
    // Entered here, so that prefetches take their turns in the order queued.
    if (task->Enter([task] { runSteps(task); })) runSteps(std::move(task));
  } catch (...) {
    // Not started (no thread): it ended where it was dropped.
    logger::Warn("prefetch not started");
    return false;
  }
  return true;
}

namespace internal {

bool prefetchIdleForTesting() {
  std::lock_guard lock(turns().mu);
  return turns().queued == 0;
}

}  // namespace internal

}  // namespace sdk
