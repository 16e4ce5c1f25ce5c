// Sending one message: recipients, attachment upload, body encryption, the
// local copy and outgoing entry, the upload gate, the cancel check, and the
// "put" request with its retries. A background send runs as a stepped task
// (task.h): it holds no thread while its uploads run or a retry pause lasts.
#ifndef QUORVEL_SDK_SEND_H_
#define QUORVEL_SDK_SEND_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/message/message.h"
#include "sdk/attach/upload_gate.h"
#include "sdk/putting.h"
#include "sdk/task.h"
#include "sdk/transport/serve.h"

namespace sdk {

// Recipients: member user id -> public key text.
using Publics = std::map<std::string, std::string>;

// The "put" tries of one packet as a stepped task: one try per step, the
// pause after a failed try between steps (see send).
class PutTries final : public SteppedTask {
 public:
  PutTries(std::string group, std::string id, const std::string& packet);
  std::optional<Wait> Step() override;
  // The next try cannot be started: the tries end as after the last one,
  // with the last reply and the entry failed.
  void Abandon(std::string_view why) override;
  // Once the steps have ended: the last reply, or failure 1904 when a
  // cancel ended the tries.
  const std::string& result() const { return reply_; }

 private:
  std::string group_;
  std::string id_;
  std::string sum_;
  Form form_;
  int tries_ = 0;
  std::string reply_;
};

// What a sender has ready before its "put" tries.
struct Prepared {
  // Ends the sending with result before any try.
  static Prepared Ended(std::string result);
  // Goes on to the tries of packet.
  static Prepared ToSend(std::string group, std::string id, std::string packet);
  // Waits for the uploads started on gate, then goes on as next says; id
  // names the outgoing entry made for the message, if any.
  static Prepared AfterUploads(GatePtr gate, std::string id, std::function<Prepared()> next);

  std::optional<std::string> result;  // the task's result when it ended before any try
  std::string group;
  std::string id;
  std::string packet;
  std::shared_ptr<SendClaim> claim;  // held until the tries have ended
  GatePtr gate;                       // set: wait for it, then afterGate
  std::function<Prepared()> afterGate;
};

// The sending of one message as a stepped task: prepare, the wait for its
// uploads without a thread, then the tries of its packet; done gets the
// result.
class SendingTask final : public SteppedTask {
 public:
  SendingTask(std::function<Prepared()> prepare, std::function<void(std::string)> done)
      : prepare_(std::move(prepare)), done_(std::move(done)) {}
  std::optional<Wait> Step() override;
  // The next stage cannot be started: an entry made for the message is
  // failed, so that a re-send posts it, and done gets the tries' last reply,
  // or failure 9001 "serve put err <why>" before any try.
  void Abandon(std::string_view why) override;

 private:
  std::function<Prepared()> prepare_;  // the next stage before the tries
  std::function<void(std::string)> done_;
  std::string entry_;  // the outgoing entry waiting at the gate, if any
  std::shared_ptr<SendClaim> claim_;
  std::optional<PutTries> tries_;
};

// Starts sending a new message in a background task; returns its task
// identifier, which is also the message's id. path is empty without an
// attachment. The task's result is the server's reply to "put" or a failure.
std::string put(const std::string& group, const std::string& genre, const std::string& secret,
                const std::string& meta, const std::string& path, nlohmann::json body);
// The whole sending of the new message id; returns the task's result text.
std::string putSync(const std::string& id, const std::string& group, const std::string& genre,
                    const std::string& secret, const std::string& meta, const std::string& path,
                    nlohmann::json body);
// Packs the record and sends it; failure 1501 when it cannot be packed.
std::string sendTo(const message::Message& record);
// What sendTo sends: the packed record, or failure 1501.
Prepared packFor(const message::Message& record);
// Posts "put" up to three times, pausing 1, 2 and 4 seconds after each
// failed try; after the third the outgoing entry id is marked failed.
// Returns the last reply text. A cancel mark of group + id seen before a
// later try ends the tries with failure 1904; a successful try leaves the
// entry sending.
std::string send(const std::string& group, const std::string& id, const std::string& packet);

// The members of group with a known public key.
Publics recipients(const std::string& group);
// The attachment key for n recipients: 1024 characters below 10, 256 below
// 100, else 64.
std::string newKey(size_t n);

}  // namespace sdk

#endif  // QUORVEL_SDK_SEND_H_
