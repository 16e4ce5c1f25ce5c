#include "sdk/notice/notice.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/json/bounded.h"
#include "common/logger/bounded.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "sdk/notice/notice_memory.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "sdk/session_values.h"
#include "sdk/transport/json.h"
#include "sdk/view.h"
#include "sdk/work_session.h"

namespace sdk {

namespace {

using nlohmann::json;

// Empties d.group up to d.time: a later message, and an outgoing one
// (waiting to be sent or re-sent), stay.
void applyDelete(const DeleteNotice& d) {
  OutgoingTable outgoing = snapshotPutting();
  message::EmptyUntil(d.group, d.time, [&](const message::Message& old) {
    auto entry = outgoing.find(old.ID);
    return entry != outgoing.end() && entry->second.Group == d.group;
  });
}

// Takes one notice that has not taken effect before. False when it could
// not be queued for the host: it has not taken effect.
bool takeNotice(const message::Message& m) {
  message::Message record = m;
  const std::string user = currentUser();
  if (Error err = message::Decrypt(user, crypto::KeyPrefix() + user, record)) {
    logger::Warn("decrypt message err %v", err);
    return true;
  }
  const std::string& part = *record.BodyPart(user);
  // Nesting bounded: the log lines and the view below walk the object.
  auto [object, parseErr] = json_bounded::Parse(part, false);
  if (parseErr || !object.is_object()) {
    logger::Warn("unmarshal message err %v",
                 logger::Clip(parseErr ? parseErr.text() : "not a JSON object: " + object.dump()));
    return true;
  }
  auto type = object.find("type");
  if (type == object.end()) {
    logger::Warn("notice %v type is missing", logger::Clip(object.dump()));
    return true;
  }
  if (!type->is_string()) {
    logger::Warn("notice %v type is not a string", logger::Clip(object.dump()));
    return true;
  }
  if (type->get_ref<const std::string&>() == "delete") {
    auto group = object.find("group");
    if (group == object.end() || !group->is_string()) return true;
    const std::string& name = group->get_ref<const std::string&>();
    // A notice comes from outside: it empties a conversation, never more.
    if (Error unsafe = message::CheckGroup(name)) {
      logger::Warn("notice delete err %v", unsafe);
      return true;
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
      case DeleteVerdict::kUnheld:
        logger::Warn("notice delete of %s from %s not taken: it cannot be held", name, logger::Clip(record.Sender));
        return false;
    }
    return true;
  }
  auto [view, err] = WriteJSON(msg2map(record, std::move(object)));
  if (err) {
    logger::Warn("notice %s not queued: %v", logger::Clip(m.ID), err);
    return true;
  }
  // One the queue has no room for is taken all the same (notice_memory.h).
  return queueNotice(m.ID, std::move(view)) != QueueVerdict::kUnwritten;
}

}  // namespace

bool putNotice(const message::Message& m) {
  // A notice fetched for a session that has ended takes effect nowhere; not
  // taken, it is handed out again to its own session.
  SessionHold held;
  if (!held) return false;
  if (noticeRemembered(m.ID)) return true;
  if (!takeNotice(m)) return false;
  // Remembered once it took effect (applied, or queued on disk): a process
  // killed before applies it again at the next fetch, which removes nothing
  // newer than the notice, or finds it queued.
  rememberNotice(m.ID);
  return true;
}

void describeGroups(const GroupTable& table) {
  SessionHold held;
  if (!held) return;
  std::vector<DeleteNotice> apply = describeConversations(table);
  for (const DeleteNotice& d : apply) applyDelete(d);
  releaseHeld(apply);
}

std::string GetNotice() {
  std::vector<std::string> taken = takeQueuedNotices();
  if (taken.empty()) return "";
  // The views are kept as the JSON writer wrote them.
  constexpr std::string_view kHead = R"({"code":0,"data":[)", kTail = "]}";
  size_t size = kHead.size() + kTail.size();
  for (const std::string& view : taken) size += view.size() + 1;
  std::string out;
  out.reserve(size);
  out += kHead;
  for (const std::string& view : taken) {
    if (out.size() > kHead.size()) out += ',';
    out += view;
  }
  out += kTail;
  return out;
}

namespace internal {

void ResetNoticesForTesting() { internal::ForgetNoticeMemoryForTesting(); }

}  // namespace internal

}  // namespace sdk
