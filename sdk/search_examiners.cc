#include "sdk/search_examiners.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/logger/logger.h"
#include "sdk/search.h"

namespace sdk {

namespace {

std::atomic<size_t> threadsOverride{0};

// A count of something held by running searches, with its highest value.
class Gauge {
 public:
  void Add(size_t n) { notePeak(value_.fetch_add(n) + n); }
  // Adds up to wanted while the count stays at most limit; returns what
  // was added.
  size_t Borrow(size_t wanted, size_t limit) {
    size_t now = value_.load();
    for (;;) {
      size_t grant = now >= limit ? 0 : std::min(wanted, limit - now);
      if (grant == 0) return 0;
      if (value_.compare_exchange_weak(now, now + grant)) {
        notePeak(now + grant);
        return grant;
      }
    }
  }
  void Sub(size_t n) { value_.fetch_sub(n); }
  size_t Peak() const { return peak_.load(); }
  void ResetPeak() { peak_.store(value_.load()); }

 private:
  void notePeak(size_t now) {
    size_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }

  std::atomic<size_t> value_{0};
  std::atomic<size_t> peak_{0};
};

// Entry names held by the batches of running searches, and helper threads
// lent to them: one budget, shared by all searches, of one thread fewer
// than searchThreads() (each search also examines on its own thread).
Gauge heldEntries, busyHelpers;

}  // namespace

size_t searchThreads() {
  size_t n = threadsOverride.load();
  return n != 0 ? n : std::max(1u, std::thread::hardware_concurrency());
}

SearchBatch::SearchBatch(std::string group, std::vector<std::string> names)
    : group_(std::move(group)), names_(std::move(names)), slots_(names_.size()) {
  heldEntries.Add(names_.size());
}

SearchBatch::~SearchBatch() { heldEntries.Sub(names_.size()); }

SearchExaminers::SearchExaminers(ExamineEntry examine, size_t entries) : examine_(std::move(examine)) {
  const size_t threads = searchThreads();
  size_t wanted = std::min(threads, (entries + kClaim - 1) / kClaim);
  size_t lent = wanted > 1 ? busyHelpers.Borrow(wanted - 1, threads - 1) : 0;
  for (size_t i = 0; i < lent; ++i) {
    try {
      helpers_.emplace_back([this] {
        while (claim(true)) {
        }
      });
    } catch (const std::system_error&) {
      break;  // fewer helpers; the search examines more itself
    }
  }
  busyHelpers.Sub(lent - helpers_.size());
}

SearchExaminers::~SearchExaminers() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    stop_.store(true);
    pending_.clear();
  }
  added_.notify_all();
  for (auto& h : helpers_) h.join();
  busyHelpers.Sub(helpers_.size());
}

void SearchExaminers::Add(std::shared_ptr<SearchBatch> batch) {
  if (batch->size() == 0) return;
  {
    std::lock_guard<std::mutex> hold(mu_);
    pending_.push_back(std::move(batch));
  }
  added_.notify_all();
}

std::optional<nlohmann::json>& SearchExaminers::Await(SearchBatch& batch, size_t i) {
  SearchBatch::Slot& slot = batch.slots_[i];
  while (!slot.ready.load()) {
    if (!claim(false)) slot.ready.wait(false);
  }
  return slot.view;
}

bool SearchExaminers::claim(bool wait) {
  std::shared_ptr<SearchBatch> batch;
  size_t begin = 0, end = 0;
  {
    std::unique_lock<std::mutex> hold(mu_);
    if (wait) added_.wait(hold, [&] { return stop_.load() || !pending_.empty(); });
    if (stop_.load() || pending_.empty()) return false;
    batch = pending_.front();
    begin = next_;
    end = std::min(begin + kClaim, batch->size());
    next_ = end;
    if (end == batch->size()) {
      pending_.pop_front();
      next_ = 0;
    }
  }
  for (size_t i = begin; i < end; ++i) {
    // Once the examiners end nobody waits for a slot, but each claimed one
    // is still marked, so that nothing is left half done.
    SearchBatch::Slot& slot = batch->slots_[i];
    if (!stop_.load(std::memory_order_relaxed)) {
      logger::Recover([&] { slot.view = examine_(batch->group_, batch->names_[i]); });
    }
    slot.ready.store(true);
    slot.ready.notify_one();
  }
  return true;
}

namespace internal {

void SetSearchThreadsForTesting(size_t n) { threadsOverride.store(n); }

SearchPeaks SearchPeaksForTesting() { return {heldEntries.Peak(), busyHelpers.Peak()}; }

void ResetSearchPeaksForTesting() {
  heldEntries.ResetPeak();
  busyHelpers.ResetPeak();
}

}  // namespace internal

}  // namespace sdk
