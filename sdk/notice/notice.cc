#include "sdk/notice/notice.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/json/bounded.h"
#include "common/logger/bounded.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/no_destructor.h"
#include "sdk/notice/notice_memory.h"
#include "sdk/putting.h"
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

// Empties d.group up to d.time: a later message, and an outgoing one
// (waiting to be sent or re-sent), stay.
void applyDelete(const DeleteNotice& d) {
  OutgoingTable outgoing = snapshotPutting();
  message::EmptyUntil(d.group, d.time, [&](const message::Message& old) {
    auto entry = outgoing.find(old.ID);
    return entry != outgoing.end() && entry->second.Group == d.group;
  });
}

// Takes one notice that has not taken effect before.
void takeNotice(const message::Message& m) {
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
    if (Error unsafe = message::CheckGroup(name)) {
      logger::Warn("notice delete err %v", unsafe);
      return;
    }
    DeleteNotice d{name, record.Sender, record.Time};
    switch (judgeDelete(d, *groupMembers())) {
      case DeleteVerdict::kApply:
        applyDelete(d);
        break;
      case DeleteVerdict::kRefuse:
        logger::Warn("notice delete of %s from %s refused: not a member", name, logger::Clip(record.Sender));
        break;
      case DeleteVerdict::kHeld:
        logger::Info("notice delete of %s from %s held until the conversation is described", name,
                     logger::Clip(record.Sender));
        break;
    }
    return;
  }
  json view = msg2map(record, std::move(object));
  std::lock_guard<std::mutex> hold(noticeLock());
  notices().push_back(std::move(view));
}

}  // namespace

void putNotice(const message::Message& m) {
  if (noticeRemembered(m.ID)) return;
  takeNotice(m);
  // Remembered once it took effect: a process killed before applies it again
  // at the next fetch, which removes nothing newer than the notice.
  rememberNotice(m.ID);
}

void describeGroups(const GroupTable& table) {
  for (const DeleteNotice& d : describeConversations(table)) applyDelete(d);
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
  internal::ForgetNoticeMemoryForTesting();
}

}  // namespace internal

}  // namespace sdk
