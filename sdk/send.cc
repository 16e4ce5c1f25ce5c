#include "sdk/send.h"

#include <chrono>
#include <optional>
#include <utility>

#include "common/crypto/base64.h"
#include "common/crypto/key.h"
#include "common/crypto/sha256.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/message.h"
#include "sdk/clock.h"
#include "sdk/transport/json.h"
#include "sdk/putting.h"
#include "sdk/transport/serve.h"
#include "sdk/session.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/attach/upload.h"

namespace sdk {

namespace {

constexpr int kPutTries = 3;

// The attachment step of putSync: uploads the file and the thumbnail under
// the message's gate and adds "name", "size" and "key" to the body. Returns
// the failure result, or nothing when the attachment is uploaded.
std::optional<std::string> UploadAttachment(const std::string& id, const std::string& group,
                                            const std::string& path, size_t recipientCount,
                                            nlohmann::json& body, const GatePtr& gate) {
  std::string key = newKey(recipientCount);
  UploadResult file = upload(group, id, path, key, gate);
  if (file.code != 0) return failure(file.code, file.message);
  if (body.is_object() && body.contains("thumbnail")) {
    nlohmann::json thumbnail = std::move(body["thumbnail"]);
    body.erase("thumbnail");
    if (thumbnail.is_string() && !thumbnail.get_ref<const std::string&>().empty()) {
      UploadResult r = upload(group, id + ".thumbnail", thumbnail.get<std::string>(), key, gate);
      if (r.code != 0) return failure(r.code, r.message);
    }
  }
  if (!body.contains("name")) body["name"] = file.name;
  body["size"] = file.size;
  body["key"] = std::move(key);
  return std::nullopt;
}

// Fills the record's body by the genre's rule. Returns failure 1401 when a
// recipient's key is unusable, else nothing.
std::optional<std::string> BuildBody(message::Message& record, const nlohmann::json& body,
                                     std::string text, const Publics& publics) {
  if (record.Genre == "real") {
    record.body()["real"] = std::move(text);
    return std::nullopt;
  }
  if (record.Genre == "delete" || record.Genre == "hide") {
    auto it = body.is_object() ? body.find("time") : body.end();
    if (it != body.end() && it->is_string()) record.body()["prev"] = it->get<std::string>();
    return std::nullopt;
  }
  if (Error err = message::Encrypt(publics, text, record)) return failure(kEncryptFailure, err.text());
  return std::nullopt;
}

}  // namespace

std::string newKey(size_t n) {
  if (n < 10) return crypto::Key(1024);
  if (n < 100) return crypto::Key(256);
  return crypto::Key(64);
}

Publics recipients(const std::string& group) {
  Publics publics;
  auto groups = groupMembers();
  auto it = groups->find(group);
  if (it == groups->end()) return publics;
  for (const std::string& member : it->second) {
    if (auto key = publicKeyOf(member)) publics.emplace(member, std::move(*key));
  }
  return publics;
}

std::string put(const std::string& group, const std::string& genre, const std::string& secret,
                const std::string& meta, const std::string& path, nlohmann::json body) {
  std::string id = newTaskId();
  startTask(id, [=, body = std::move(body)]() mutable {
    return putSync(id, group, genre, secret, meta, path, std::move(body));
  });
  return id;
}

std::string putSync(const std::string& id, const std::string& group, const std::string& genre,
                    const std::string& secret, const std::string& meta, const std::string& path,
                    nlohmann::json body) {
  // Held until the task ends; a re-send (which needs the entry this task
  // makes) waits for it. The id is new, so the claim is always free here.
  SendClaim claim(id);
  Publics publics = recipients(group);
  if (publics.empty() && genre != "real") return failure(kNoPublicKey, "public is empty");

  auto gate = std::make_shared<UploadGate>();
  if (!path.empty()) {
    if (auto fail = UploadAttachment(id, group, path, publics.size(), body, gate)) return *fail;
  }

  auto [text, jsonErr] = WriteJSON(body);
  if (jsonErr) return failure(kJSONFailure, jsonErr.text());
  text.push_back('\n');

  message::Message record;
  record.ID = id;
  record.Group = group;
  record.Genre = genre;
  record.Secret = secret;
  record.Meta = meta;
  if (auto fail = BuildBody(record, body, std::move(text), publics)) return *fail;

  std::string packet;
  if (genre != "real") packet = addPutting(record);
  gate->Wait();
  if (canceled(group, id)) {
    // A Cancel made before the entry existed found nothing to mark.
    setPuttingState(id, kPuttingCancelled);
    return failure(kUploadCancel, "upload cancel");
  }
  if (gate->Failed()) {
    // Receivers could never fetch the attachment: the message waits for ReSend.
    setPuttingState(id, kPuttingFailed);
    return failure(kUploadFailure, "upload failed");
  }
  if (!packet.empty()) return send(group, id, packet);
  return sendTo(record);
}

std::string sendTo(const message::Message& record) {
  auto [packet, err] = message::Pack(record);
  if (err) return failure(kPackFailure, err.text());
  return send(record.Group, record.ID, packet);
}

std::string send(const std::string& group, const std::string& id, const std::string& packet) {
  const std::string sum = crypto::Sha256(packet);
  Form form = {{"sum", sum}, {"message", crypto::Base64Encode(packet)}};
  std::string reply;
  for (int attempt = 0; attempt < kPutTries; attempt++) {
    // A cancel seen during the pauses ends the tries; the entry stays
    // cancelled for a later ReSend.
    if (attempt > 0 && canceled(group, id)) return failure(kUploadCancel, "upload cancel");
    form["token"] = sessionToken();  // read anew for each try
    reply = serveString("put", form);
    logger::Debug("put message %s:%s %s", sum, id, reply);
    if (isSuccess(reply)) {
      // On the server now: whatever a Cancel or a login set meanwhile, the
      // entry waits to be seen back, and a ReSend must not post it again.
      setPuttingState(id, kPuttingSending);
      return reply;
    }
    logger::Warn("put fail %s", reply);
    SleepFor(std::chrono::seconds(int64_t{1} << attempt));
  }
  setPuttingState(id, kPuttingFailed);
  return reply;
}

}  // namespace sdk
