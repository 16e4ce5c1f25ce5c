#include "sdk/attach/prefetch.h"

#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/no_destructor.h"
#include "sdk/session_values.h"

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

// The size the decrypted body of m gives its attachment, when it is a whole
// number of bytes from 1 to kMaxPrefetchFileBytes.
std::optional<int64_t> BoundedBodySize(const message::Message& m) {
  message::Message copy = m;  // the stored record keeps its encrypted body
  if (message::Decrypt(currentUser(), userSecret(), copy)) return std::nullopt;
  auto body = message::GetBody(copy, currentUser());
  if (!body) return std::nullopt;
  auto size = body->find("size");
  if (size == body->end() || !size->is_number()) return std::nullopt;
  const double bytes = size->get<double>();
  if (!(bytes >= 1 && bytes <= static_cast<double>(kMaxPrefetchFileBytes)) || std::trunc(bytes) != bytes) {
    return std::nullopt;
  }
  return static_cast<int64_t>(bytes);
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

// Hands an event's resume on only once the waiting prefetch has given its
// turn back, so that the step it resumes never runs while the turn is being
// handed over.
class ResumeAfterTurn {
 public:
  explicit ResumeAfterTurn(std::function<void()> resume) : resume_(std::move(resume)) {}

  // The event happened: resumes the prefetch, or leaves that to Arm.
  void Happened() {
    {
      std::lock_guard lock(mu_);
      if (!armed_) {
        happened_ = true;
        return;
      }
    }
    resume_();
  }
  // The turn is given back: returns true when the event happened meanwhile
  // (the resume is then not called), else resumes at Happened.
  bool Arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
    return happened_;
  }

 private:
  std::mutex mu_;
  bool armed_ = false;
  bool happened_ = false;
  const std::function<void()> resume_;
};

// One message's prefetch as steps: takes a turn, tries its files in order
// until one is had, and gives the turn back whenever the file's download
// waits: a pause, or an event that has not happened yet (the file held by
// another transfer); a free file keeps the turn, and the prefetch its place.
// Ends at once when its session has ended.
class MessagePrefetch final : public SteppedTask {
 public:
  MessagePrefetch(std::string group, std::vector<PrefetchFile> files, uint64_t session)
      : group_(std::move(group)), files_(std::move(files)), session_(session) {}
  ~MessagePrefetch() override {
    if (turn_) GiveTurn();
    if (!counted_) return;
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

  // Counts the prefetch among those queued, or, when kMaxQueuedPrefetches
  // are, among those dropped, and returns false.
  bool Count() {
    std::lock_guard lock(turns().mu);
    if (turns().queued >= kMaxQueuedPrefetches) {
      ++turns().dropped;
      return false;
    }
    ++turns().queued;
    counted_ = true;
    return true;
  }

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
    if (Stopped()) return End();
    if (!turn_) return Wait([this](std::function<void()> resume) { return Enter(std::move(resume)); });
    for (;;) {
      if (Stopped()) return End();
      if (!file_) {
        if (next_ == files_.size()) return End();
        auto download = currentDownloader();
        if (!download) {
          logger::Debug("prefetch %s/%s not available", group_, files_[next_].name);
          return End();
        }
        outcome_ = -1;
        file_ = (*download)(group_, files_[next_].name, files_[next_].limit, [this] { return Stopped(); },
                            [this](int outcome) { outcome_ = outcome; });
        if (!file_) return End();
      }
      if (auto wait = file_->Step()) return Waiting(std::move(*wait));
      file_.reset();
      if (outcome_ == 0) return End();
      ++next_;
    }
  }
  bool Stopped() const override { return sessionNumber() != session_; }

 private:
  // The file's download waits: the turn goes back for a pause at once, for
  // an event only when it has not happened yet.
  Wait Waiting(Wait wait) {
    if (!wait.until) {
      GiveTurn();
      return wait;
    }
    return Wait([this, until = std::move(wait.until)](std::function<void()> resume) {
      auto handoff = std::make_shared<ResumeAfterTurn>(std::move(resume));
      if (until([handoff] { handoff->Happened(); })) return true;
      GiveTurn();
      return handoff->Arm();
    });
  }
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
  const uint64_t session_;
  bool counted_ = false;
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
  std::vector<PrefetchFile> files;
  if (m.Genre == "image" || m.Genre == "video") files.push_back({m.ID + ".thumbnail", kMaxPrefetchThumbnailBytes});
  if (m.Genre == "image" || m.Genre == "audio") {
    if (auto size = BoundedBodySize(m)) files.push_back({m.ID, *size});
  }
  return files;
}

bool queuePrefetch(std::string group, std::vector<PrefetchFile> files, uint64_t session) {
  if (files.empty()) return true;
  if (session != sessionNumber()) return false;
  try {
    auto task = std::make_shared<MessagePrefetch>(std::move(group), std::move(files), session);
    if (!task->Count()) return false;
    // Entered here, so that prefetches take their turns in the order queued.
    if (task->Enter([task] { runSteps(task); })) runSteps(std::move(task));
  } catch (...) {
    // Not started (no memory, no thread): it ended where it was dropped.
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
