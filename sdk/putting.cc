#include "sdk/putting.h"

#include <mutex>
#include <utility>

namespace sdk {

namespace {

// The entries. `tableMu` guards the map and the entries' fields for one step;
// `puttingLock` is held from a snapshot to the end of its file write, so two
// writes never overlap and the last snapshot is written last.
std::mutex& tableMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::mutex& puttingLock() {
  static auto* mu = new std::mutex;
  return *mu;
}
OutgoingTable& outgoingTable() {
  static auto* table = new OutgoingTable;
  return *table;
}

}  // namespace

void setPuttingState(const std::string& id, int64_t state) {
  {
    std::lock_guard<std::mutex> hold(tableMu());
    auto it = outgoingTable().find(id);
    if (it == outgoingTable().end()) return;
    it->second.State = state;
  }
  serializePutting();
}

int64_t isPutting(const std::string& id) {
  std::lock_guard<std::mutex> hold(tableMu());
  auto it = outgoingTable().find(id);
  return it == outgoingTable().end() ? kPuttingNone : it->second.State;
}

std::optional<putting> getPutting(const std::string& id) {
  std::optional<putting> entry;
  {
    std::lock_guard<std::mutex> hold(tableMu());
    auto it = outgoingTable().find(id);
    if (it == outgoingTable().end()) return entry;
    entry = std::move(it->second);
    outgoingTable().erase(it);
  }
  serializePutting();
  return entry;
}

OutgoingTable snapshotPutting() {
  std::lock_guard<std::mutex> hold(tableMu());
  return outgoingTable();
}

void serializePutting() {
  std::lock_guard<std::mutex> hold(puttingLock());
  OutgoingTable snapshot = snapshotPutting();
  (void)snapshot;  // written as the file "putting" once the record files exist
}

}  // namespace sdk
