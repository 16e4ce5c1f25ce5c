#include "common/message/store.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/message/id_index.h"
#include "common/message/read_times.h"
#include "common/message/store_internal.h"
#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/path_check.h"

namespace message {

namespace {

struct State {
  std::mutex mu;
  std::condition_variable root_set;
  std::string root;  // the message root, "" before Path
  int waiters = 0;   // callers blocked in WaitRoot (tests)
  std::atomic<bool> owner_rules{false};
};

State& state() {
  static NoDestructor<State> s;
  return *s;
}

// Removes the temporary files that killed processes left in dir and in its
// conversation directories. Returns true when dir cannot be listed or has
// no entry besides "." and "..".
bool CleanOrEmpty(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return true;
  bool empty = true;
  storage::RemoveStaleTemps(dir);
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    empty = false;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      // In the same listing, what an earlier version of the id index left.
      const std::string conversation = dir + e->d_name + "/";
      storage::RemoveStaleTemps(conversation, [&conversation](std::string_view name, unsigned char type) {
        if (internal::IsOldIndexEntry(name, type)) ::unlink((conversation + std::string(name)).c_str());
      });
    }
  }
  ::closedir(d);
  return empty;
}

}  // namespace

bool Path(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  State& s = state();
  if (std::string old = Root(); !old.empty() && old != dir) internal::LeaveReadRoot(old);
  {
    std::lock_guard lock(s.mu);
    s.root = dir;
  }
  s.root_set.notify_all();
  internal::RootSet();  // another process may have changed it meanwhile
  (void)storage::MkdirAll(dir);  // a failure shows as a fresh store
  bool fresh = CleanOrEmpty(dir);
  internal::StartLoadRead(dir);
  return fresh;
}

std::string Root() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.root;
}

std::string WaitRoot() {
  State& s = state();
  std::unique_lock lock(s.mu);
  ++s.waiters;
  s.root_set.wait(lock, [&s] { return !s.root.empty(); });
  --s.waiters;
  return s.root;
}

void EnableOwnerRules() { state().owner_rules.store(true); }

namespace internal {

Result<std::string> GroupDir(const std::string& group) {
  if (Error err = storage::CheckComponent("group", group)) return {"", err};
  std::string root = Root();
  if (root.empty()) return {"", Error::New("message store not set")};
  return {root + group + "/", Error()};
}

bool OwnerTest(const std::string& sender) {
  State& s = state();
  if (!s.owner_rules.load() || sender.empty() || sender.find('/') != std::string::npos) return false;
  // The directories the store lies in, each matched whole; the last one is
  // the store's own ("messages"), which names nobody.
  std::string dirs = Root();
  if (!dirs.empty()) dirs.pop_back();
  const size_t own = dirs.rfind('/');
  dirs.resize(own == std::string::npos ? 0 : own + 1);
  return ("/" + dirs).find("/" + sender + "/") != std::string::npos;
}

int RootWaitersForTesting() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.waiters;
}

void ResetForTesting() {
  WaitLoads();
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    s.root.clear();
  }
  s.owner_rules.store(false);
  ClearReadTimes();
  ResetIndexesForTesting();
}

}  // namespace internal

}  // namespace message
