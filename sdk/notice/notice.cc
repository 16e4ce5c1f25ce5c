#include "sdk/notice/notice.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/crypto/sha256.h"
#include "common/json/bounded.h"
#include "common/logger/bounded.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/no_destructor.h"
#include "common/storage/path_check.h"
#include "sdk/result.h"
#include "sdk/session_values.h"
#include "sdk/view.h"

namespace sdk {

namespace {

using nlohmann::json;

// noticeLock guards the queue of notice views, in arrival order.
std::mutex& noticeLock() {
  static NoDestructor<std::mutex> mu;
  return *mu;
}
std::vector<json>& notices() {
  static NoDestructor<std::vector<json>> queue;
  return *queue;
}

// The notices that took effect, by the SHA-256 of their message id, so that
// one handed out again (its store write failed, or "got" was lost) has no
// effect a second time. Beyond kRememberedNotices the one seen least
// recently is forgotten, bounding what senders can make us keep; a notice
// handed out again is seen anew, so other notices cannot push it out
// between two fetches that bring it. Guarded by noticeLock.
constexpr size_t kRememberedNotices = 16384;
struct HandledNotices {
  std::list<std::string> order;  // least recently seen first
  std::unordered_map<std::string, std::list<std::string>::iterator> ids;
};
HandledNotices& handled() {
  static NoDestructor<HandledNotices> table;
  return *table;
}

// Records id as seen now; false when it was recorded before.
bool firstTime(const std::string& id) {
  std::string key = crypto::Sha256(id);
  std::lock_guard<std::mutex> hold(noticeLock());
  HandledNotices& table = handled();
  if (auto seen = table.ids.find(key); seen != table.ids.end()) {
    table.order.splice(table.order.end(), table.order, seen->second);
    return false;
  }
  table.order.push_back(key);
  table.ids.emplace(std::move(key), std::prev(table.order.end()));
  if (table.order.size() > kRememberedNotices) {
    table.ids.erase(table.order.front());
    table.order.pop_front();
  }
  return true;
}

// Whether sender may empty conversation group: it is one of its members, or
// the conversation is no longer one of the host's.
bool mayEmpty(const std::string& sender, const std::string& group) {
  std::shared_ptr<const GroupTable> groups = groupMembers();
  if (!groups) return true;
  auto found = groups->find(group);
  if (found == groups->end()) return true;
  return std::find(found->second.begin(), found->second.end(), sender) != found->second.end();
}

}  // namespace

void putNotice(const message::Message& m) {
  if (!firstTime(m.ID)) return;
  message::Message record = m;
  const std::string user = currentUser();
  if (Error err = message::Decrypt(user, crypto::KeyPrefix() + user, record)) {
    logger::Warn("decrypt message err %v", err);
    return;
  }
  const std::string& part = *record.BodyPart(user);
  // Nesting bounded: the log lines and the view below walk the object.
  auto [object, parseErr] = json_bounded::Parse(part, false);
  if (parseErr || !object.is_object()) {
    logger::Warn("unmarshal message err %v",
                 logger::Clip(parseErr ? parseErr.text() : "not a JSON object: " + object.dump()));
    return;
  }
  auto type = object.find("type");
  if (type == object.end()) {
    logger::Warn("notice %v type is missing", logger::Clip(object.dump()));
    return;
  }
  if (!type->is_string()) {
    logger::Warn("notice %v type is not a string", logger::Clip(object.dump()));
    return;
  }
  if (type->get_ref<const std::string&>() == "delete") {
    auto group = object.find("group");
    if (group == object.end() || !group->is_string()) return;
    const std::string& name = group->get_ref<const std::string&>();
    // A notice comes from outside: it empties a conversation, never more.
    if (Error unsafe = storage::CheckComponent("group", name)) {
      logger::Warn("notice delete err %v", unsafe);
      return;
    }
    if (!mayEmpty(record.Sender, name)) {
      logger::Warn("notice delete of %s from %s refused: not a member", name, logger::Clip(record.Sender));
      return;
    }
    message::Empty(name);
    return;
  }
  json view = msg2map(record, std::move(object));
  std::lock_guard<std::mutex> hold(noticeLock());
  notices().push_back(std::move(view));
}

std::string GetNotice() {
  std::vector<json> taken;
  {
    std::lock_guard<std::mutex> hold(noticeLock());
    if (notices().empty()) return "";
    taken.swap(notices());
  }
  return map2string({{"code", 0}, {"data", std::move(taken)}});
}

namespace internal {

void ResetNoticesForTesting() {
  std::lock_guard<std::mutex> hold(noticeLock());
  notices().clear();
  handled() = HandledNotices();
}

}  // namespace internal

}  // namespace sdk
