/*
 * Adds the parts of relay mode that the server produces itself: a "notify" handler that turns a
 * JSON notice into one message encrypted separately for each member of a conversation, and the
 * stamp that gives a sender-less call signal a sender and a time. The handler is a closure over
 * raw pointers to the server and the mailbox, so both must outlive every call it serves. Members
 * are fetched through the supplied callback on each call.
 */
#include "tests/support/fake_notify.h"

#include <atomic>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "common/crypto/ecc.h"
#include "common/crypto/ecies.h"
#include "common/crypto/key.h"
#include "common/crypto/sha256.h"
#include "tests/support/record_header.h"

namespace fake {

namespace {

Reply Code(int64_t code, const std::string& message) {
  return Reply{200, nlohmann::json{{"code", code}, {"message", message}}.dump()};
}

std::string Field(const Request& req, const std::string& key) {
  auto it = req.form.find(key);
  return it == req.form.end() ? "" : it->second;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Only a "real" message with an empty Sender and a zero Time is changed. A signal that is already
// stamped, or a message of any other genre, returns false, and its packet can be relayed as it was
// sent.
bool StampSignal(message::Message& m, const std::string& user) {
  if (m.Genre != "real" || !m.Sender.empty() || m.Time != 0) return false;
  m.Sender = user;
  m.Time = Now();
  return true;
}

void ServeNotify(FakeServer& server, Mailbox& mailbox, MembersOf members) {
  // Copies of the handler share this counter, so notice IDs run notice-0, notice-1, ... across all
  // calls, including calls that fail later.
  auto sent = std::make_shared<std::atomic<int>>(0);
  FakeServer* srv = &server;
  Mailbox* box = &mailbox;
  server.Handle("notify", [srv, box, members = std::move(members), sent](const Request& req) {
    std::string user = srv->UserOf(Field(req, "token"));
    if (user.empty()) return Code(1001, "token invalid");
    std::string notice = Field(req, "notice");
    if (!nlohmann::json::parse(notice, nullptr, false).is_object()) return Code(1005, "notice is no object");
    message::Message m =
        testing_support::Header("notice-" + std::to_string(sent->fetch_add(1)), Field(req, "group"), user, "notice", Now());
    std::set<std::string> to = members(m.Group);
    // Any key or encryption failure returns before anything is delivered, so either every member
    // gets the notice or none does.
    for (const std::string& member : to) {
      auto [key, keyErr] = crypto::EccPublic(crypto::KeyPrefix() + member);
      if (keyErr) return Code(1006, keyErr.text());
      auto [cipher, err] = crypto::EncryptEcc(key, notice);
      if (err) return Code(1006, err.text());
      m.body()[member] = std::move(cipher);
    }
    auto [packet, packErr] = message::Pack(m);
    if (packErr) return Code(1004, packErr.text());
    std::string base64 = crypto::Base64Encode(packet), sum = crypto::Sha256(packet);
    // Every member gets the same packet and sum; the body holds one ciphertext per member, keyed
    // by that member's id.
    for (const std::string& member : to) box->DeliverRaw(member, m.ID, base64, sum);
    box->Keep(m);
    return Code(0, "ok");
  });
}

}  // namespace fake
