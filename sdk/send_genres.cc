/*
 * Builds each message genre's JSON body and hands it to put, which starts the background send and
 * returns its task identifier. Caller texts pass through unchanged except image and video sizes,
 * which ParseInt turns into integers, and file fields, which DecodeFields parses. Where nothing is
 * to be sent, ImmediateResult gives a fresh task its result at once, so every sender still returns
 * a task identifier.
 */
#include "sdk/send_genres.h"

#include <charconv>
#include <utility>

#include "common/json/bounded.h"
#include "common/message/read_times.h"
#include "sdk/send.h"
#include "sdk/transport/serve.h"
#include "sdk/session_values.h"
#include "sdk/task.h"

namespace sdk {

namespace {

using nlohmann::json;

// An empty object rather than json(), which would be null, so genres without fields still send {}
// as their body.
json Object() { return json::object(); }

// Gives a new task its result at once through async, so a sender that skips put still returns a
// task identifier to wait on.
std::string ImmediateResult(std::string result) {
  std::string id = newTaskId();
  async(id, std::move(result));
  return id;
}

}  // namespace

int64_t ParseInt(std::string_view text) {
  // from_chars accepts a leading '-' but not '+', so one '+' is stripped first; a sign after it,
  // as in "+-5", would otherwise parse as -5, so it is refused.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return 0;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A parse error, an out-of-range value, a trailing character or empty text all give 0:
  // "9223372036854775808" overflows, "5 " leaves a space, and "+" is empty after the strip.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

Result<json> DecodeFields(const std::string& fields) {
  // Numbers become doubles, as a generic JSON decoder makes them; the
  // nesting is bounded like that of a received body.
  auto [v, err] = json_bounded::Parse(fields, /*doubles=*/true);
  if (err) return {json(), err};
  // The text "null" decodes to null, which counts as no fields rather than as a failure.
  if (v.is_null()) return {Object(), {}};
  // Arrays, strings and numbers fail with the decoder's type name; for example, "[1,2]" gives
  // "json: cannot unmarshal array into an object".
  if (!v.is_object()) {
    return {json(), Error::New(std::string("json: cannot unmarshal ") + v.type_name() +
                                   " into an object")};
  }
  return {std::move(v), {}};
}

std::string SendText(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& text) {
  return put(group, "text", secret, meta, "", {{"text", text}});
}

std::string SendAudio(const std::string& group, const std::string& secret, const std::string& meta,
                      const std::string& path, const std::string& duration) {
  return put(group, "audio", secret, meta, path, {{"duration", duration}});
}

std::string SendQuote(const std::string& group, const std::string& secret, const std::string& meta,
                      const std::string& text, const std::string& time) {
  return put(group, "quote", secret, meta, "", {{"text", text}, {"time", time}});
}

std::string SendHide(const std::string& group, const std::string& meta, const std::string& time) {
  return put(group, "hide", "", meta, "", {{"time", time}});
}

std::string SendDelete(const std::string& group, const std::string& meta, const std::string& time) {
  return put(group, "delete", "", meta, "", {{"time", time}});
}

std::string SendClear(const std::string& group, const std::string& meta) {
  return put(group, "clear", "", meta, "", Object());
}

std::string SendEmpty(const std::string& group, const std::string& meta) {
  return put(group, "empty", "", meta, "", Object());
}

std::string SendErase(const std::string& group, const std::string& meta) {
  return put(group, "erase", "", meta, "", Object());
}

std::string SendNotice(const std::string& group, const std::string& param) {
  return put(group, "notice", "", "", "", {{"param", param}});
}

std::string SendImage(const std::string& group, const std::string& secret, const std::string& meta,
                      const std::string& path, const std::string& thumbnail, const std::string& width,
                      const std::string& height) {
  // Sizes become integers, so "640" is sent as 640 and a text such as "abc" as 0; the thumbnail
  // stays text.
  json body = {{"thumbnail", thumbnail}, {"width", ParseInt(width)}, {"height", ParseInt(height)}};
  return put(group, "image", secret, meta, path, std::move(body));
}

std::string SendVideo(const std::string& group, const std::string& secret, const std::string& meta,
                      const std::string& path, const std::string& thumbnail, const std::string& width,
                      const std::string& height, const std::string& duration) {
  // As for images, only width and height become integers; duration stays the caller's text.
  json body = {{"thumbnail", thumbnail},
               {"width", ParseInt(width)},
               {"height", ParseInt(height)},
               {"duration", duration}};
  return put(group, "video", secret, meta, path, std::move(body));
}

std::string SendFile(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& path, const std::string& fields) {
  auto [body, err] = DecodeFields(fields);
  // A decode failure ends here with kJSONFailure carrying the decoder's text; put is never called,
  // so nothing is stored or uploaded.
  if (err) return ImmediateResult(failure(kJSONFailure, err.text()));
  return put(group, "file", secret, meta, path, std::move(body));
}

std::string SendCard(const std::string& group, const std::string& secret, const std::string& meta,
                     const std::string& userId, const std::string& username, const std::string& nick,
                     const std::string& avatar) {
  json body = {{"userId", userId}, {"username", username}, {"nick", nick}, {"avatar", avatar}};
  return put(group, "card", secret, meta, "", std::move(body));
}

std::string SendReal(const std::string& group, const std::string& rcid, const std::string& state,
                     const std::string& mode, const std::string& duration) {
  json body = {{"rcid", rcid}, {"state", state}, {"mode", mode}, {"duration", duration}};
  return put(group, "real", "", "", "", std::move(body));
}

std::string SendRead(const std::string& group) {
  // When Readable is false for the current user, no receipt is put and the task ends at once with
  // {"code":0}.
  if (!message::Readable(group, currentUser())) return ImmediateResult(R"({"code":0})");
  return put(group, "read", "", "", "", Object());
}

}  // namespace sdk
