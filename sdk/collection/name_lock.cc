#include "sdk/collection/name_lock.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "common/no_destructor.h"

namespace sdk {

namespace {

// The names held now.
struct Held {
  std::mutex mu;
  std::condition_variable freed;
  std::set<std::string> keys;
};

// Never destroyed: background tasks may hold a note at exit.
Held& held() {
  static NoDestructor<Held> table;
  return *table;
}

}  // namespace

NameLock::NameLock(const std::string& dir, const std::string& name) : key_(dir + name) {
  Held& h = held();
  std::unique_lock lock(h.mu);
  h.freed.wait(lock, [&] { return h.keys.count(key_) == 0; });
  h.keys.insert(key_);
}

NameLock::~NameLock() {
  Held& h = held();
  {
    std::lock_guard lock(h.mu);
    h.keys.erase(key_);
  }
  h.freed.notify_all();
}

}  // namespace sdk
