// Sending one message: recipients, attachment upload, body encryption, the
// local copy and outgoing entry, the upload gate, the cancel check, and the
// "put" request with its retries.
#ifndef QUORVEL_SDK_SEND_H_
#define QUORVEL_SDK_SEND_H_

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/message/message.h"

namespace sdk {

// Recipients: member user id -> public key text.
using Publics = std::map<std::string, std::string>;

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
