// Message views: the JSON objects the host receives for messages.
//
// A view has the keys "id", "group", "sender", "genre", "secret", "meta",
// "body", "time" (decimal text) and "putting" (the outgoing state, 0 when
// none). Its body is built per genre from the user's decrypted part, or from
// the plain parts of "delete", "hide", "real" and "robot".
//
// `dir` names where a record's attachments live: empty for the message
// store, else a collection directory ending in "/".
#ifndef QUORVEL_SDK_VIEW_H_
#define QUORVEL_SDK_VIEW_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/message/message.h"

namespace sdk {

// The view of m with the given body.
nlohmann::json msg2map(const message::Message& m, nlohmann::json body);

// The view of m. Changes m only by caching the view body in memory under
// "filled", when it can be encoded, so that packing m again decrypts
// nothing; the stored parts of m stay as they are.
nlohmann::json pack(message::Message& m, const std::string& dir);

// The views of records, in order (an empty list gives []).
nlohmann::json packs(std::vector<message::Message>& records, const std::string& dir);

// Adds to body what the genre of m shows; the user part of m must already
// hold its plaintext.
void fillBody(const message::Message& m, nlohmann::json& body, const std::string& dir);

// Expands the quote data with the quoted record (decrypted in place).
void packQuote(nlohmann::json& body, nlohmann::json& data, message::Message& quoted,
               const std::string& dir);

}  // namespace sdk

#endif  // QUORVEL_SDK_VIEW_H_
