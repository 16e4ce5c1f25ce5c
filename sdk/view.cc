/*
 * Builds the JSON view of a stored message. pack first tries a body cached under "filled", then
 * the plain genres; otherwise it decrypts a copy for the current user, lets fillBody shape the
 * body per genre, and caches the result on the original record. Attachment genres gain file paths
 * built from the record's group and id or from a collection directory. Quotes are expanded by
 * reading and decrypting the quoted record. Failures along the way become an "error" key in the
 * body rather than failing the view.
 */
#include "sdk/view.h"

#include <sys/stat.h>

#include <utility>

#include "common/crypto/key.h"
#include "common/gob/records.h"
#include "common/json/bounded.h"
#include "common/logger/logger.h"
#include "common/message/encrypt.h"
#include "common/message/store_read.h"
#include "common/message/store.h"
#include "common/storage/path_check.h"
#include "sdk/putting.h"
#include "sdk/session_values.h"

namespace sdk {

namespace {

using nlohmann::json;

bool hasAttachment(const std::string& genre) {
  return genre == "file" || genre == "note" || genre == "audio" || genre == "image" ||
         genre == "video";
}

// The file exists and holds at least one byte.
bool nonEmptyFile(const std::string& path) {
  struct stat st;
  // A failed stat, as for a missing file, and a zero size both count as no file.
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Adds "path" and, for images and videos, "thumbnail" to data.
void addPaths(json& data, const std::string& genre, const std::string& group,
              const std::string& id, const std::string& dir) {
  // A stored record's group or id that is no safe file name (written by an
  // older version) names no file: the view shows none.
  if ((dir.empty() && !storage::SafeComponent(group)) || message::CheckId(id)) return;
  // For example group "g" and id "x" give Root() + "g/x", while dir "/c/0/" gives "/c/0/x".
  std::string path = dir.empty() ? message::Root() + group + "/" + id : dir + id;
  if (genre == "image") {
    std::string thumbnail = path + ".thumbnail";
    // A missing or empty thumbnail falls back to the image itself, while a video always gets the
    // ".thumbnail" name unchecked.
    data["thumbnail"] = nonEmptyFile(thumbnail) ? thumbnail : path;
  } else if (genre == "video") {
    data["thumbnail"] = path + ".thumbnail";
  }
  data["path"] = std::move(path);
}

// The quoted message named by its file name `name`.
Result<message::Message> readQuoted(const message::Message& m, const std::string& name,
                                    const std::string& dir) {
  // The name comes from the record's body, so it is checked before it becomes part of a path.
  if (Error err = storage::CheckComponent("quote", name)) return {{}, err};
  if (dir.empty()) {
    if (Error err = storage::CheckComponent("group", m.Group)) return {{}, err};
    return message::Read(message::Root() + m.Group + "/" + name);
  }
  return message::Read(dir + name + ".favorite");
}

// Why text is not a JSON object, as the decoder of the record's body says.
std::string unmarshalError(const std::string& text) {
  auto [value, err] = json_bounded::Parse(text, false);
  if (err) {
    // Drop the parser's "[json.exception.parse_error.101] " tag.
    const std::string& what = err.text();
    size_t tag = what.find("] ");
    return tag == std::string::npos ? what : what.substr(tag + 2);
  }
  // Anything parsed that is not an array, string or bool is reported as a number.
  const char* kind = value.is_array()     ? "array"
                     : value.is_string()  ? "string"
                     : value.is_boolean() ? "bool"
                                          : "number";
  return std::string("json: cannot unmarshal ") + kind +
         " into Go value of type map[string]interface {}";
}

}  // namespace

json msg2map(const message::Message& m, json body) {
  return {
      {"id", m.ID},           {"group", m.Group}, {"sender", m.Sender},
      {"genre", m.Genre},     {"secret", m.Secret}, {"meta", m.Meta},
      {"body", std::move(body)}, {"time", std::to_string(m.Time)},
      {"putting", isPutting(m.ID)},
  };
}

json pack(message::Message& m, const std::string& dir) {
  // A cache that does not decode falls through to a fresh decryption.
  if (const std::string* filled = m.BodyPart("filled")) {
    auto [cached, err] = gob::DecodeFilled(*filled);
    if (!err) return msg2map(m, std::move(cached));
  }
  if (m.Genre == "delete" || m.Genre == "hide") {
    const std::string* prev = m.BodyPart("prev");
    // A record without a prev part shows an empty string.
    return msg2map(m, {{"prev", prev ? *prev : std::string()}});
  }
  if (m.Genre == "real" || m.Genre == "robot") {
    json body = json::object();
    // A part that is missing or is not a JSON object leaves the body empty.
    if (auto object = message::GetBody(m, m.Genre)) body[m.Genre] = std::move(*object);
    return msg2map(m, std::move(body));
  }
  // Decrypted on a copy: m may be shared and kept (the conversation list),
  // and a body that cannot be cached is decrypted again at the next view.
  message::Message plain = m;
  if (Error err = message::Decrypt(currentUser(), userSecret(), plain)) {
    logger::Warn("decrypt message err %v", err);
    // Nothing is cached on failure, so the next view tries again.
    return msg2map(m, {{"error", "decrypt message err " + err.text()}});
  }
  json body = json::object();
  fillBody(plain, body, dir);
  auto [bytes, err] = gob::EncodeFilled(body);
  // A body that cannot be encoded is still shown, only not cached.
  if (err) {
    logger::Warn("encode gob err %v", err);
  } else {
    m.body()["filled"] = std::move(bytes);
  }
  return msg2map(m, std::move(body));
}

json packs(std::vector<message::Message>& records, const std::string& dir) {
  json views = json::array();
  for (auto& m : records) views.push_back(pack(m, dir));
  return views;
}

void fillBody(const message::Message& m, json& body, const std::string& dir) {
  auto found = message::GetBody(m, currentUser());
  // With no readable user part, body is left as it was.
  if (!found) return;
  json& data = *found;
  if (m.Genre == "text") {
    auto text = data.find("text");
    // A body without "text" shows it as null.
    body["text"] = text == data.end() ? json() : *text;
  } else if (hasAttachment(m.Genre)) {
    addPaths(data, m.Genre, m.Group, m.ID, dir);
    body[m.Genre] = std::move(data);
  } else if (m.Genre == "quote") {
    auto time = data.find("time");
    // When time is absent or not a string, the quote data is shown as it is and nothing is read.
    if (time != data.end() && time->is_string()) {
      auto [quoted, err] = readQuoted(m, time->get<std::string>(), dir);
      if (err) {
        body["error"] = "read quote err " + err.text();
      } else {
        packQuote(body, data, quoted, dir);
      }
    }
    // Stored even after a read or decrypt error, together with whatever packQuote added.
    body["quote"] = std::move(data);
  } else {
    body[m.Genre] = std::move(data);
  }
  if (const std::string* deleted = m.BodyPart("delete")) body["delete"] = *deleted;
}

void packQuote(json& body, json& data, message::Message& quoted, const std::string& dir) {
  const std::string user = currentUser();
  if (Error err = message::Decrypt(user, crypto::KeyPrefix() + user, quoted)) {
    body["error"] = "decrypt quote err " + err.text();
    return;
  }
  data["id"] = quoted.ID;
  data["sender"] = quoted.Sender;
  data["genre"] = quoted.Genre;
  data["meta"] = quoted.Meta;
  auto object = message::GetBody(quoted, user);
  if (!object) {
    const std::string& part = *quoted.BodyPart(user);
    // With exceptions off, a parse failure yields a discarded value, not null, so only a literal
    // JSON null takes this branch.
    if (json::parse(part, nullptr, false).is_null()) {
      data["body"] = nullptr;  // JSON null decodes to no object, without error
    } else {
      body["error"] = "unmarshal quote err " + unmarshalError(part);
    }
    return;
  }
  if (hasAttachment(quoted.Genre)) addPaths(*object, quoted.Genre, quoted.Group, quoted.ID, dir);
  data["body"] = std::move(*object);
}

}  // namespace sdk
