#include "sdk/notice/notice.h"

#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/json/bounded.h"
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

}  // namespace

void putNotice(const message::Message& m) {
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
    logger::Warn("unmarshal message err %v", parseErr ? parseErr.text() : "not a JSON object: " + object.dump());
    return;
  }
  auto type = object.find("type");
  if (type == object.end()) {
    logger::Warn("notice %v type is missing", object.dump());
    return;
  }
  if (!type->is_string()) {
    logger::Warn("notice %v type is not a string", object.dump());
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
}

}  // namespace internal

}  // namespace sdk
