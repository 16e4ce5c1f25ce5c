/*
 * Genre weights come from a fixed table searched by exact name. Bodies are decoded as
 * depth-bounded JSON objects. Packets are built and read by the gob record encoder, either in
 * memory or on an open file. packTo loops until the whole packet is written, and NewTime reads the
 * system clock in nanoseconds.
 */
#include "common/message/message.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/gob/records.h"
#include "common/json/bounded.h"

namespace message {

namespace {

// The 16 names are distinct, so their order does not change any lookup; a genre left out gets no
// weight at all, which differs from weight 0.
constexpr std::array<std::pair<std::string_view, int>, 16> kGenreWeights{{
    {"text", 2},
    {"image", 2},
    {"audio", 2},
    {"video", 2},
    {"file", 2},
    {"quote", 2},
    {"card", 2},
    {"note", 2},
    {"robot", 2},
    {"real", 2},
    {"hide", 0},
    {"delete", 1},
    {"clear", 0},
    {"empty", 1},
    {"erase", 0},
    {"notice", 0},
}};

}  // namespace

std::optional<int> GenreWeight(std::string_view genre) {
  // Comparison is exact and byte-wise, so "Text" or "" finds nothing.
  for (const auto& [name, weight] : kGenreWeights)
    if (name == genre) return weight;
  return std::nullopt;
}

std::optional<nlohmann::json> GetBody(const Message& m, const std::string& key) {
  const std::string* part = m.BodyPart(key);
  if (part == nullptr) return std::nullopt;
  // A body nested too deep cannot be decoded, like one that is not JSON.
  auto [object, err] = json_bounded::Parse(*part, /*doubles=*/true);
  // Arrays, numbers, strings and malformed text all end here, so callers only ever see objects;
  // "{}" gives an empty object.
  if (err || !object.is_object()) return std::nullopt;
  return std::move(object);
}

Result<std::string> Pack(const Message& m) { return gob::EncodeMessage(m); }

Result<Message> Unpack(std::string_view packet) { return gob::DecodeMessage(packet); }

Error packTo(int fd, const Message& m) {
  auto [packet, err] = Pack(m);
  if (err) return err;
  const char* p = packet.data();
  size_t left = packet.size();
  // write may take fewer bytes than asked, so p and left advance by what it took until nothing is
  // left.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // An interrupted write took nothing and is retried on the same range.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("write", errno);
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Error();
}

Result<Message> unpackFrom(int fd) { return gob::DecodeMessageFd(fd); }

int64_t NewTime() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace message
