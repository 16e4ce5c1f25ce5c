// The message record.
#ifndef QUORVEL_COMMON_MESSAGE_MESSAGE_H_
#define QUORVEL_COMMON_MESSAGE_MESSAGE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"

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

// The weight of a genre: 2 content, 1 control messages that still count as a
// conversation's latest event, 0 the others. Genres outside the table
// ("read" among them) have none.
std::optional<int> GenreWeight(std::string_view genre);

// The body part `key` of m decoded as a JSON object (numbers as doubles);
// nothing when the part is missing, is not a JSON object or nests deeper
// than json_bounded::kMaxDepth.
std::optional<nlohmann::json> GetBody(const Message& m, const std::string& key);

// The longest record the store writes or reads, in bytes: far above any
// received packet (a fetch reply is bounded below it). A stored file whose
// record declares more is refused unread.
inline constexpr size_t kMaxRecordBytes = size_t{64} << 20;

// The packet of m: a fresh gob stream holding the record's definitions and
// its value.
Result<std::string> Pack(const Message& m);
// The record of the first value of a packet; bytes after it are ignored.
Result<Message> Unpack(std::string_view packet);

// The same on an open file: packTo writes the packet to fd; unpackFrom reads one
// record from fd and nothing past its value.
Error packTo(int fd, const Message& m);
Result<Message> unpackFrom(int fd);

// The local clock in nanoseconds since the Unix epoch (no server offset).
int64_t NewTime();

}  // namespace message

#endif  // QUORVEL_COMMON_MESSAGE_MESSAGE_H_
