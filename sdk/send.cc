#include "sdk/send.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "common/crypto/base64.h"
#include "common/crypto/key.h"
#include "common/crypto/sha256.h"
#include "common/logger/bounded.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/message.h"
#include "common/message/store.h"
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

// The attachments a send has copied into the store and not yet handed over.
// The host's files are deleted only at the hand-over, once the message is
// entered with its key; a failure before it removes the store copies (in the
// root they were written to, also when the session has changed since) and
// leaves the host's files where they were.
class TakenFiles {
 public:
  explicit TakenFiles(std::string group) : group_(std::move(group)) {}
  ~TakenFiles() {
    for (const std::string& stored : stored_) (void)std::remove(stored.c_str());
  }
  TakenFiles(const TakenFiles&) = delete;
  TakenFiles& operator=(const TakenFiles&) = delete;

  void Add(std::string name, std::string path, std::string stored) {
    files_.emplace_back(std::move(name), std::move(path));
    stored_.push_back(std::move(stored));
  }
  // Starts their uploads under gate and deletes the host's files; when the
  // uploads cannot start, both stay for a re-send (handOver).
  void HandOver(const GatePtr& gate) {
    handOver(group_, files_, gate);
    files_.clear();
    stored_.clear();
  }

 private:
  std::string group_;
  HostFiles files_;
  std::vector<std::string> stored_;  // the store copies' paths
};

// The attachment step of putSync: copies the file and the thumbnail into
// the store and adds "name", "size" and "key" to the body. Returns the
// failure result, or nothing when the attachment is taken.
std::optional<std::string> TakeAttachment(const std::string& id, const std::string& group,
                                          const std::string& path, size_t recipientCount,
                                          nlohmann::json& body, TakenFiles& taken) {
  std::string key = newKey(recipientCount);
  UploadResult file = copyIn(group, id, path, key);
  if (file.code != 0) return failure(file.code, file.message);
  taken.Add(id, path, std::move(file.stored));
  if (body.is_object() && body.contains("thumbnail")) {
    nlohmann::json thumbnail = std::move(body["thumbnail"]);
    body.erase("thumbnail");
    if (thumbnail.is_string() && !thumbnail.get_ref<const std::string&>().empty()) {
      const std::string& thumbnailPath = thumbnail.get_ref<const std::string&>();
      UploadResult r = copyIn(group, id + ".thumbnail", thumbnailPath, key);
      if (r.code != 0) return failure(r.code, r.message);
      taken.Add(id + ".thumbnail", thumbnailPath, std::move(r.stored));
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

namespace {

// putSync up to its "put" tries.
Prepared preparePut(const std::string& id, const std::string& group, const std::string& genre,
                    const std::string& secret, const std::string& meta, const std::string& path,
                    nlohmann::json body) {
  // Held until the tries end; a re-send (which needs the entry this task
  // makes) waits for it. The id is new, so the claim is always free here.
  auto claim = std::make_shared<SendClaim>(id);
  Publics publics = recipients(group);
  if (publics.empty() && genre != "real") return Prepared::Ended(failure(kNoPublicKey, "public is empty"));

  TakenFiles taken(group);
  if (!path.empty()) {
    if (auto fail = TakeAttachment(id, group, path, publics.size(), body, taken)) return Prepared::Ended(*fail);
  }

  auto [text, jsonErr] = WriteJSON(body);
  if (jsonErr) return Prepared::Ended(failure(kJSONFailure, jsonErr.text()));
  text.push_back('\n');

  message::Message record;
  record.ID = id;
  record.Group = group;
  record.Genre = genre;
  record.Secret = secret;
  record.Meta = meta;
  if (auto fail = BuildBody(record, body, std::move(text), publics)) return Prepared::Ended(*fail);

  std::string packet;
  if (genre != "real") {
    Entered entered = addPutting(record);
    // Not entered: the store's copies go with `taken`, the host's files stay.
    if (!entered.failed.empty()) return Prepared::Ended(std::move(entered.failed));
    packet = std::move(entered.packet);
  }
  auto gate = std::make_shared<UploadGate>();
  taken.HandOver(gate);
  sendStep("handed");
  return Prepared::AfterUploads(gate, id, [id, group, gate, claim, record = std::move(record),
                                       packet = std::move(packet)]() mutable {
    if (canceled(group, id)) {
      // A Cancel made before the entry existed found nothing to mark.
      setPuttingState(id, kPuttingCancelled);
      return Prepared::Ended(failure(kUploadCancel, "upload cancel"));
    }
    if (gate->Failed()) {
      // Receivers could never fetch the attachment: the message waits for ReSend.
      setPuttingState(id, kPuttingFailed);
      return Prepared::Ended(failure(kUploadFailure, "upload failed"));
    }
    Prepared send = packet.empty() ? packFor(record) : Prepared::ToSend(group, id, std::move(packet));
    send.claim = std::move(claim);
    return send;
  });
}

}  // namespace

std::string put(const std::string& group, const std::string& genre, const std::string& secret,
                const std::string& meta, const std::string& path, nlohmann::json body) {
  std::string id = newTaskId();
  auto prepare = [=, body = std::move(body)]() mutable {
    return preparePut(id, group, genre, secret, meta, path, std::move(body));
  };
  runSteps(std::make_shared<SendingTask>(std::move(prepare), [id](std::string result) {
    async(id, std::move(result));
  }));
  return id;
}

std::string putSync(const std::string& id, const std::string& group, const std::string& genre,
                    const std::string& secret, const std::string& meta, const std::string& path,
                    nlohmann::json body) {
  std::string result;
  SendingTask task([&] { return preparePut(id, group, genre, secret, meta, path, std::move(body)); },
                   [&](std::string r) { result = std::move(r); });
  runStepsHere(task);
  return result;
}

Prepared Prepared::Ended(std::string result) {
  Prepared ready;
  ready.result = std::move(result);
  return ready;
}

Prepared Prepared::ToSend(std::string group, std::string id, std::string packet) {
  Prepared ready;
  ready.group = std::move(group);
  ready.id = std::move(id);
  ready.packet = std::move(packet);
  return ready;
}

Prepared Prepared::AfterUploads(GatePtr gate, std::string id, std::function<Prepared()> next) {
  Prepared ready;
  ready.gate = std::move(gate);
  ready.id = std::move(id);
  ready.afterGate = std::move(next);
  return ready;
}

Prepared packFor(const message::Message& record) {
  auto [packet, err] = message::Pack(record);
  if (err) return Prepared::Ended(failure(kPackFailure, err.text()));
  return Prepared::ToSend(record.Group, record.ID, std::move(packet));
}

std::string sendTo(const message::Message& record) {
  Prepared ready = packFor(record);
  if (ready.result) return *ready.result;
  return send(ready.group, ready.id, ready.packet);
}

std::string send(const std::string& group, const std::string& id, const std::string& packet) {
  PutTries tries(group, id, packet);
  runStepsHere(tries);
  return tries.result();
}

PutTries::PutTries(std::string group, std::string id, const std::string& packet)
    : group_(std::move(group)),
      id_(std::move(id)),
      sum_(crypto::Sha256(packet)),
      form_{{"sum", sum_}, {"message", crypto::Base64Encode(packet)}} {}

std::optional<Wait> PutTries::Step() {
  if (tries_ == kPutTries) {  // the pause after the last try has passed
    setPuttingState(id_, kPuttingFailed);
    return std::nullopt;
  }
  // A cancel seen during the pauses ends the tries; the entry stays
  // cancelled for a later ReSend.
  if (tries_ > 0 && canceled(group_, id_)) {
    reply_ = failure(kUploadCancel, "upload cancel");
    return std::nullopt;
  }
  form_["token"] = sessionToken();  // read anew for each try
  reply_ = serveString("put", form_);
  logger::Debug("put message %s:%s %s", sum_, id_, logger::Clip(reply_));
  if (isSuccess(reply_)) {
    // On the server now: whatever a Cancel or a login set meanwhile, the
    // entry waits to be seen back, and a ReSend must not post it again.
    setPuttingState(id_, kPuttingSending);
    return std::nullopt;
  }
  logger::Warn("put fail %s", logger::Clip(reply_));
  return std::chrono::seconds(int64_t{1} << tries_++);
}

std::optional<Wait> SendingTask::Step() {
  if (!tries_) {
    Prepared ready = prepare_();
    prepare_ = nullptr;
    if (ready.claim) claim_ = std::move(ready.claim);
    if (ready.gate) {
      // The uploads end on the upload workers; the last one resumes the task.
      prepare_ = std::move(ready.afterGate);
      entry_ = std::move(ready.id);
      return Wait([gate = std::move(ready.gate)](std::function<void()> resume) {
        return gate->WhenOpen(std::move(resume));
      });
    }
    if (ready.result) {
      claim_.reset();
      done_(std::move(*ready.result));
      return std::nullopt;
    }
    tries_.emplace(std::move(ready.group), std::move(ready.id), ready.packet);
  }
  auto wait = tries_->Step();
  if (!wait) {
    claim_.reset();  // a re-send that waits for it may start now
    done_(tries_->result());
  }
  return wait;
}

void PutTries::Abandon(std::string_view why) {
  logger::Warn("put %s stopped: %s", id_, why);
  setPuttingState(id_, kPuttingFailed);
}

void SendingTask::Abandon(std::string_view why) {
  std::string result;
  if (tries_) {
    tries_->Abandon(why);
    result = tries_->result();
  } else {
    if (!entry_.empty()) setPuttingState(entry_, kPuttingFailed);
    result = failure(kServeFailure, "serve put err " + std::string(why));
  }
  prepare_ = nullptr;
  claim_.reset();  // a re-send that waits for it may start now
  done_(std::move(result));
}

}  // namespace sdk
