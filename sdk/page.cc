#include "sdk/page.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <algorithm>
#include <climits>

#include <nlohmann/json.hpp>

#include "common/message/queue.h"
#include "common/message/store_read.h"
#include "common/message/store.h"
#include "common/storage/path_check.h"
#include "sdk/session_values.h"
#include "sdk/transport/serve.h"
#include "sdk/view.h"

namespace sdk {

namespace {

// Serialises Get: one page is read at a time.
std::mutex pageLock;

constexpr int64_t kDefaultPageSize = 20;

// The stored record of conversation group named name.
Result<message::Message> readStored(const std::string& group, const std::string& name) {
  if (Error err = storage::CheckComponent("group", group)) return {{}, err};
  if (Error err = storage::CheckComponent("name", name)) return {{}, err};
  return message::Read(message::Root() + group + "/" + name);
}

}  // namespace

int64_t pageLimit(const std::string& from, const std::string& to, const std::string& size) {
  if (!from.empty() && !to.empty()) return std::numeric_limits<int64_t>::max();
  // A decimal integer with an optional sign; anything else is the default.
  const char* begin = size.data();
  const char* end = begin + size.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end || *begin == '+' || (begin != size.data() && *begin == '-')) {
    return kDefaultPageSize;
  }
  int64_t limit = 0;
  auto [ptr, ec] = std::from_chars(begin, end, limit);
  if (ec != std::errc() || ptr != end) return kDefaultPageSize;
  return limit;
}

std::string Get(const std::string& group, const std::string& genres, const std::string& from,
                const std::string& to, const std::string& size) {
  std::lock_guard lock(pageLock);
  int64_t limit = pageLimit(from, to, size);
  message::Queue queue;
  message::SeenSet seen;
  // The reader counts in int: every limit beyond its range means the same.
  int bounded = static_cast<int>(std::clamp<int64_t>(limit, INT_MIN, INT_MAX));
  message::Reads(queue, currentUser(), group, genres, from, to, !from.empty(), seen, bounded);
  auto records = queue.Slice();
  nlohmann::json result = {{"code", 0}, {"data", packs(records, "")}};
  return map2string(result);
}

std::string GetOne(const std::string& group, const std::string& name) {
  auto [m, err] = readStored(group, name);
  if (err) return failure(kStoreFailure, err.text());
  nlohmann::json result = {{"code", 0}, {"data", pack(m, "")}};
  return map2string(result);
}

std::string Meta(const std::string& group, const std::string& name, const std::string& meta) {
  // Under the store's write lock from the read to the write: a recall or
  // hide that the fetch stores meanwhile is not undone.
  Error err = message::Update(group, name, [&meta](message::Message& m) { m.Meta = meta; });
  if (err) return failure(kStoreFailure, err.text());
  return "{\"code\":0}";
}

}  // namespace sdk
