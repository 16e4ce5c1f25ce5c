#include "common/message/read_times.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include "common/gob/records.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"

namespace message {

namespace {

// The read-time table: entries are made under the writer lock and never
// removed (except by tests), so a raise of an existing entry needs only the
// reader lock and one compare-and-swap loop.
struct ReadTable {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::atomic<int64_t>> times;
  std::atomic<bool> dirty{false};
  // Held by a write of the table and by a change of root, so that no write
  // takes the table of one root to another.
  std::mutex write_mu;

  // Load tracking, so tests can wait for background loads.
  std::mutex loads_mu;
  std::condition_variable loads_done;
  int loads = 0;
};

ReadTable& table() {
  static NoDestructor<ReadTable> t;
  return *t;
}

// Raises *slot to time; true when it changed.
bool RaiseSlot(std::atomic<int64_t>& slot, int64_t time) {
  int64_t current = slot.load(std::memory_order_relaxed);
  while (current < time) {
    if (slot.compare_exchange_weak(current, time, std::memory_order_relaxed)) return true;
  }
  return false;
}

// Raises the entry of key to time; true when it changed.
bool Raise(const std::string& key, int64_t time) {
  if (time <= 0) return false;  // a missing entry already means 0
  ReadTable& t = table();
  {
    std::shared_lock lock(t.mu);
    auto it = t.times.find(key);
    if (it != t.times.end()) return RaiseSlot(it->second, time);
  }
  std::unique_lock lock(t.mu);
  auto [it, inserted] = t.times.try_emplace(key, 0);
  return RaiseSlot(it->second, time);
}

}  // namespace

int64_t GetReadTime(const std::string& group, const std::string& user) {
  ReadTable& t = table();
  std::shared_lock lock(t.mu);
  auto it = t.times.find(group + user);
  return it == t.times.end() ? 0 : it->second.load(std::memory_order_relaxed);
}

void SetReadTime(const std::string& group, const std::string& user, int64_t time) {
  if (Raise(group + user, time)) table().dirty.store(true);
}

bool Readable(const std::string& group, const std::string& user) {
  std::optional<Message> head = newestOf(group);
  return head && head->Time > GetReadTime(group, user);
}

void StartReadFlush() {
  static NoDestructor<internal::FlushTask> task(std::chrono::seconds(1));
  (void)task;
}

namespace internal {

void loadRead(const std::string& root) {
  auto [bytes, err] = storage::ReadFile(root + "reads");
  if (err) {
    logger::Warn("open reads err %v", err);
    return;
  }
  auto [times, decode_err] = gob::DecodeInt64Map(bytes);
  if (decode_err) {
    logger::Warn("decode reads err %v", decode_err);
    return;
  }
  // A time raised before the load finished is kept when it is later.
  for (const auto& [key, time] : times) Raise(key, time);
}

void StartLoadRead(const std::string& root) {
  ReadTable& t = table();
  {
    std::lock_guard lock(t.loads_mu);
    ++t.loads;
  }
  std::thread([root] {
    // A fault must not escape a detached thread: it would end the host.
    logger::Recover([&] { loadRead(root); });
    ReadTable& t = table();
    std::lock_guard lock(t.loads_mu);
    if (--t.loads == 0) t.loads_done.notify_all();
  }).detach();
}

void WaitLoads() {
  ReadTable& t = table();
  std::unique_lock lock(t.loads_mu);
  t.loads_done.wait(lock, [&t] { return t.loads == 0; });
}

namespace {

// storeRead into root, under write_mu.
void storeReadTo(const std::string& root) {
  ReadTable& t = table();
  if (!t.dirty.load()) return;
  if (root.empty()) return;  // no store yet: keep the change for later
  // Cleared before the copy: a raise after this point is written next round.
  t.dirty.store(false);
  gob::Int64Map copy;
  {
    std::shared_lock lock(t.mu);
    for (const auto& [key, time] : t.times) copy.emplace(key, time.load(std::memory_order_relaxed));
  }
  auto [bytes, encode_err] = gob::EncodeInt64Map(copy);
  if (encode_err) {
    logger::Warn("encode reads err %v", encode_err);
    t.dirty.store(true);
    return;
  }
  if (Error err = storage::ReplaceFile(root + "reads", bytes)) {
    logger::Warn("open reads err %v", err);
    t.dirty.store(true);
  }
}

}  // namespace

void storeRead() {
  std::lock_guard lock(table().write_mu);
  storeReadTo(Root());
}

void LeaveReadRoot(const std::string& old) {
  WaitLoads();  // a load of old still running would fill the emptied table
  ReadTable& t = table();
  std::lock_guard lock(t.write_mu);
  storeReadTo(old);
  ClearReadTimes();
}

bool ReadsDirty() { return table().dirty.load(); }

void ClearReadTimes() {
  ReadTable& t = table();
  std::unique_lock lock(t.mu);
  t.times.clear();
  t.dirty.store(false);
}

FlushTask::FlushTask(std::chrono::milliseconds period)
    : thread_([this, period] {
        std::unique_lock lock(mu_);
        while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
          lock.unlock();
          logger::Recover(storeRead);
          lock.lock();
        }
      }) {}

FlushTask::~FlushTask() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace internal

}  // namespace message
