// The message record.
#ifndef QUORVEL_COMMON_MESSAGE_MESSAGE_H_
#define QUORVEL_COMMON_MESSAGE_MESSAGE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace message {

// Body parts: text key to byte string.
using BodyTable = std::map<std::string, std::string>;

// One message. Texts are byte strings, normally UTF-8, never checked.
// Field order is the field order of the record's gob type definition.
struct Message {
  std::string ID;      // "id"
  std::string Group;   // "group": conversation, also its store directory
  std::string Sender;  // "sender"
  std::string Genre;   // "genre"
  std::string Secret;  // "secret"
  std::string Meta;    // "meta"
  // "body". Absent (no table) and present-but-empty are different records:
  // an absent table is left out of the encoding, an empty one is written
  // with count 0.
  std::optional<BodyTable> Body;
  int64_t Time = 0;  // "time": nanoseconds since the Unix epoch

  // The body table, created empty when absent.
  BodyTable& body() {
    if (!Body) Body.emplace();
    return *Body;
  }
  // The body part `key`, or nullptr when missing.
  const std::string* BodyPart(const std::string& key) const {
    if (!Body) return nullptr;
    auto it = Body->find(key);
    return it == Body->end() ? nullptr : &it->second;
  }

  bool operator==(const Message&) const = default;
};

}  // namespace message

#endif  // QUORVEL_COMMON_MESSAGE_MESSAGE_H_
