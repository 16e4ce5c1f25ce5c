#include "sdk/newest.h"

#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/no_destructor.h"
#include "sdk/fetch.h"
#include "sdk/newer.h"
#include "sdk/session_values.h"
#include "sdk/transport/serve.h"
#include "sdk/view.h"

namespace sdk {

namespace {

std::mutex newestLock;
// Guarded by newestLock. The records keep their cached view bodies ("filled")
// between calls.
std::vector<message::Message>& newestList() {
  static NoDestructor<std::vector<message::Message>> list;
  return *list;
}
std::map<std::string, std::string>& newestTimes() {
  static NoDestructor<std::map<std::string, std::string>> times;
  return *times;
}

}  // namespace

// The "testtest:N" warnings below and in resetNewest are required log texts: keep them.
std::string Newest() {
  startFetch();
  // Before Init there is no store to list: wait for it without holding
  // newestLock, which Groups (allowed before Init) takes too.
  message::WaitRoot();
  auto groups = groupMembers();
  std::lock_guard lock(newestLock);
  if (newestList().empty()) {
    message::Heads heads = message::Newest(*groups);
    newestList() = std::move(heads.heads);
    newestTimes() = std::move(heads.names);
    logger::Warn("testtest:1:%d:%d", newestList().size(), groups->size());
  }
  logger::Warn("testtest:2:%d:%d", newestList().size(), groups->size());
  nlohmann::json times = nlohmann::json::object();
  for (const auto& [group, name] : newestTimes()) times[group] = name;
  nlohmann::json result = {
      {"code", fetchFailures()},
      {"newer", newerObject()},
      {"times", std::move(times)},
      {"data", packs(newestList(), "")},
  };
  return map2string(result);
}

void setNewest(const message::Message& m) {
  std::lock_guard lock(newestLock);
  auto it = newestTimes().find(m.Group);
  if (it == newestTimes().end() || it->second < std::to_string(m.Time)) newestList().clear();
}

void resetNewest() {
  size_t known = groupMembers()->size();
  std::lock_guard lock(newestLock);
  logger::Warn("testtest:4:%d:%d", newestList().size(), known);
  newestList().clear();
}

namespace internal {

bool newestCachedForTesting() {
  std::lock_guard lock(newestLock);
  return !newestList().empty();
}

}  // namespace internal

}  // namespace sdk
