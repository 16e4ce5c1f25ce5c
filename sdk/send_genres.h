// Sending messages of each genre: each builds its genre's body and hands it
// to put, which returns the new message's task identifier at once.
//
// Body values are the caller's texts unchanged, except where noted: image and
// video sizes become integers, file fields are decoded from JSON.
#ifndef QUORVEL_SDK_SEND_GENRES_H_
#define QUORVEL_SDK_SEND_GENRES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace sdk {

std::string SendText(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& text);
std::string SendAudio(const std::string& group, const std::string& secret, const std::string& meta,
                      const std::string& path, const std::string& duration);
std::string SendQuote(const std::string& group, const std::string& secret, const std::string& meta,
                      const std::string& text, const std::string& time);
// time: the 19-digit name of the message hidden or deleted.
std::string SendHide(const std::string& group, const std::string& meta, const std::string& time);
std::string SendDelete(const std::string& group, const std::string& meta, const std::string& time);
std::string SendClear(const std::string& group, const std::string& meta);
std::string SendEmpty(const std::string& group, const std::string& meta);
std::string SendErase(const std::string& group, const std::string& meta);
std::string SendNotice(const std::string& group, const std::string& param);
std::string SendImage(const std::string& group, const std::string& secret, const std::string& meta,
                      const std::string& path, const std::string& thumbnail, const std::string& width,
                      const std::string& height);
std::string SendVideo(const std::string& group, const std::string& secret, const std::string& meta,
                      const std::string& path, const std::string& thumbnail, const std::string& width,
                      const std::string& height, const std::string& duration);
// fields: a JSON object of body fields. When it is not one, the returned
// task's result is failure 1601 at once and nothing is sent.
std::string SendFile(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& path, const std::string& fields);
std::string SendCard(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& userId, const std::string& username, const std::string& nick,
                     const std::string& avatar);
std::string SendReal(const std::string& group, const std::string& rcid, const std::string& state,
                     const std::string& mode, const std::string& duration);
// A read receipt, sent only when the conversation has a message newer than
// the user's read time; otherwise the task's result is {"code":0} at once.
std::string SendRead(const std::string& group);

// An optionally signed decimal integer; 0 for anything else or out of range.
int64_t ParseInt(std::string_view text);
// Decodes a JSON object of file fields, every number as a double. "null"
// counts as an empty object; anything else that is not an object fails.
Result<nlohmann::json> DecodeFields(const std::string& fields);

}  // namespace sdk

#endif  // QUORVEL_SDK_SEND_GENRES_H_
