#include "sdk/forward.h"

#include <utility>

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

// Sends the copy of source for target: {"code":0}-like reply on success,
// else the failure or the refused reply.
std::string forwardTo(const message::Message& source, const std::string& plaintext,
                      const std::string& reference, const std::string& target, const std::string& meta) {
  message::Message copy;
  copy.ID = newTaskId();
  copy.Group = target;
  copy.Genre = source.Genre;
  copy.Secret = source.Secret;
  copy.Meta = meta;
  if (Error err = message::Encrypt(recipients(target), plaintext, copy)) {
    return failure(kEncryptFailure, err.text());
  }
  copy.body()["file"] = reference;
  SendClaim claim(copy.ID);  // a ReSend meanwhile runs after this send
  std::string packet = addPutting(copy);
  return packet.empty() ? sendTo(copy) : send(copy.Group, copy.ID, packet);
}

}  // namespace

std::string SendFileTo(const std::string& group, const std::string& meta, const std::string& name,
                       const std::string& targets) {
  return startTask([=] { return sendFileTo(group, meta, name, targets); });
}

std::string sendFileTo(const std::string& group, const std::string& meta, const std::string& name,
                       const std::string& targets) {
  auto [source, readErr] = readSource(group, name);
  if (readErr) return failure(kForwardReadFailure, readErr.text());
  const std::string user = currentUser();
  if (Error err = message::Decrypt(user, crypto::KeyPrefix() + user, source)) {
    return failure(kDecryptFailure, err.text());
  }
  const std::string plaintext = *source.BodyPart(user);
  const std::string reference = group + "/" + source.ID;

  for (const std::string& target : strings::Split(targets, ',')) {
    // An empty piece names no conversation: nothing is sent to "".
    if (target.empty()) continue;
    std::string reply = forwardTo(source, plaintext, reference, target, meta);
    if (!isSuccess(reply)) return reply;
  }
  return "{\"code\":0}";
}

}  // namespace sdk
