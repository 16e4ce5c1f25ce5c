#include "sdk/forward.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/crypto/key.h"
#include "common/message/encrypt.h"
#include "common/message/message.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "common/storage/path_check.h"
#include "common/strings.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "sdk/send.h"
#include "sdk/session_values.h"
#include "sdk/task.h"

namespace sdk {

namespace {

// The stored record named name of conversation group.
Result<message::Message> readSource(const std::string& group, const std::string& name) {
  if (Error err = storage::CheckComponent("group", group)) return {{}, err};
  if (Error err = storage::CheckComponent("name", name)) return {{}, err};
  return message::Read(message::Root() + group + "/" + name);
}

// The copy of source for target, entered as an outgoing message: its
// packet to post, or the failure.
Prepared prepareCopy(const message::Message& source, const std::string& plaintext,
                     const std::string& reference, const std::string& target, const std::string& meta) {
  message::Message copy;
  copy.ID = newTaskId();
  copy.Group = target;
  copy.Genre = source.Genre;
  copy.Secret = source.Secret;
  copy.Meta = meta;
  if (Error err = message::Encrypt(recipients(target), plaintext, copy)) {
    return Prepared::Ended(failure(kEncryptFailure, err.text()));
  }
  copy.body()["file"] = reference;
  auto claim = std::make_shared<SendClaim>(copy.ID);  // a ReSend meanwhile runs after this send
  Entered entered = addPutting(copy);
  if (!entered.failed.empty()) return Prepared::Ended(std::move(entered.failed));
  Prepared ready = entered.packet.empty() ? packFor(copy)
                                          : Prepared::ToSend(copy.Group, copy.ID, std::move(entered.packet));
  ready.claim = std::move(claim);
  return ready;
}

// sendFileTo as steps: the copies one target after the other.
class Forwarding final : public SteppedTask {
 public:
  Forwarding(std::string group, std::string meta, std::string name, const std::string& targets,
             std::function<void(std::string)> done)
      : group_(std::move(group)),
        meta_(std::move(meta)),
        name_(std::move(name)),
        targets_(strings::Split(targets, ',')),
        done_(std::move(done)) {}

  std::optional<Wait> Step() override {
    if (!read_) {
      read_ = true;
      if (auto fail = ReadSource()) return End(std::move(*fail));
      if (auto fail = CheckTargets()) return End(std::move(*fail));
    }
    for (;;) {
      if (!copy_) {
        // An empty piece names no conversation: nothing is sent to "".
        while (next_ < targets_.size() && targets_[next_].empty()) next_++;
        if (next_ == targets_.size()) return End("{\"code\":0}");
        std::string target = targets_[next_++];
        copy_.emplace([this, target] { return prepareCopy(source_, plaintext_, reference_, target, meta_); },
                      [this](std::string reply) { reply_ = std::move(reply); });
      }
      if (auto pause = copy_->Step()) return pause;
      copy_.reset();
      if (!isSuccess(reply_)) return End(std::move(reply_));
    }
  }
  // The copy under way ends as its sending does; later targets are not sent.
  void Abandon(std::string_view why) override {
    if (!copy_) {
      End(failure(kServeFailure, "serve put err " + std::string(why)));
      return;
    }
    copy_->Abandon(why);
    copy_.reset();
    End(std::move(reply_));
  }

 private:
  // Reads and decrypts the source; the failure when it cannot.
  std::optional<std::string> ReadSource() {
    auto [source, readErr] = readSource(group_, name_);
    if (readErr) return failure(kForwardReadFailure, readErr.text());
    // The copies name the source's attachment by its id: one the store could
    // not hold (a record of an older version) names no file of ours.
    if (Error err = message::CheckId(source.ID)) return failure(kForwardReadFailure, err.text());
    const std::string user = currentUser();
    if (Error err = message::Decrypt(user, crypto::KeyPrefix() + user, source)) {
      return failure(kDecryptFailure, err.text());
    }
    plaintext_ = *source.BodyPart(user);
    reference_ = group_ + "/" + source.ID;
    source_ = std::move(source);
    return std::nullopt;
  }
  // Every target must be a conversation the store can hold; checked before
  // any copy goes out. An empty piece is skipped, not checked.
  std::optional<std::string> CheckTargets() const {
    for (const std::string& target : targets_) {
      if (target.empty()) continue;
      if (Error err = message::CheckGroup(target)) return failure(kStoreFailure, err.text());
    }
    return std::nullopt;
  }
  std::nullopt_t End(std::string result) {
    done_(std::move(result));
    return std::nullopt;
  }

  const std::string group_, meta_, name_;
  const std::vector<std::string> targets_;
  std::function<void(std::string)> done_;
  bool read_ = false;
  message::Message source_;
  std::string plaintext_, reference_, reply_;
  size_t next_ = 0;
  std::optional<SendingTask> copy_;
};

}  // namespace

std::string SendFileTo(const std::string& group, const std::string& meta, const std::string& name,
                       const std::string& targets) {
  std::string id = newTaskId();
  runSteps(std::make_shared<Forwarding>(group, meta, name, targets,
                                        [id](std::string result) { async(id, std::move(result)); }));
  return id;
}

std::string sendFileTo(const std::string& group, const std::string& meta, const std::string& name,
                       const std::string& targets) {
  std::string result;
  Forwarding task(group, meta, name, targets, [&](std::string r) { result = std::move(r); });
  runStepsHere(task);
  return result;
}

}  // namespace sdk
