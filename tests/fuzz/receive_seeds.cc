// Writes the seed inputs of receive_fuzz: real packets of every genre a
// sender can send to user "fuzz", alone and in batches, and "get" replies
// that carry them.
//
//   receive_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/message/message.h"
#include "tests/support/engine_store.h"

namespace {

using testing_support::Encrypted;
using testing_support::Plain;
using testing_support::T;

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string Packet(const message::Message& m) { return message::Pack(m).value; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const std::vector<std::string> readers = {"fuzz", "peer"};
  const std::string quoted = std::to_string(T(1));
  std::vector<std::pair<std::string, std::string>> packets = {
      {"text", Packet(Encrypted("g", "peer", "text", T(1), {{"text", "hello"}}, readers))},
      {"quote", Packet(Encrypted("g", "peer", "quote", T(2), {{"text", "re"}, {"time", quoted}}, readers))},
      {"image", Packet(Encrypted("g", "peer", "image", T(3),
                                 {{"width", 640}, {"height", 480}, {"name", "a.png"}, {"size", 10}, {"key", "k"}},
                                 readers))},
      {"file", Packet(Encrypted("g", "peer", "file", T(4), {{"name", "r.pdf"}, {"size", 3}, {"pages", {1, 2}}},
                                readers))},
      {"card", Packet(Encrypted("g", "peer", "card", T(5), {{"userId", "c"}, {"nick", "C"}}, readers))},
      {"notice", Packet(Encrypted("g", "peer", "notice", T(6), {{"param", "p"}}, readers))},
      {"read", Packet(Encrypted("g", "peer", "read", T(7), nlohmann::json::object(), readers))},
      {"delete", Packet(Plain("g", "peer", "delete", T(8), {{"prev", quoted}}))},
      {"hide", Packet(Plain("g", "peer", "hide", T(9), {{"prev", quoted}}))},
      {"real", Packet(Plain("g", "peer", "real", T(10), {{"real", R"({"rcid":"r","state":"start"})"}}))},
      {"clear", Packet(Encrypted("g", "peer", "clear", T(11), nlohmann::json::object(), readers))},
      {"empty", Packet(Encrypted("h", "fuzz", "empty", T(12), nlohmann::json::object(), readers))},
      {"own", Packet(Encrypted("g", "fuzz", "text", T(13), {{"text", "mine"}}, readers))},
  };
  bool ok = true;
  std::string batch = "\x01";
  nlohmann::json data = nlohmann::json::array();
  std::string sums;
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& [genre, packet] = packets[i];
    ok &= WriteFile(dir + "packet_" + genre, "\x01" + packet);
    if (i > 0) {
      batch += "\n--\n";
      sums += ',';
    }
    batch += packet;
    data.push_back(crypto::Base64Encode(packet));
    sums += crypto::Sha256(packet);
  }
  ok &= WriteFile(dir + "batch", batch);
  nlohmann::json reply = {{"code", 0}, {"data", data}, {"message", sums}};
  ok &= WriteFile(dir + "reply", std::string(1, '\0') + reply.dump());
  if (!ok) std::perror("write");
  return ok ? 0 : 1;
}
