/*
 * Turns the fake server into a relay among users. The "online", "parallel", "notify" and "put"
 * handlers share one State through a shared_ptr. In it, "parallel" records the users of each
 * conversation, and "put" and Carry read that record to send a packet through the mailbox to every
 * member. Each handler holds its own copy of the pointer, so the State outlives the Relay. The
 * mailbox is kept as a raw pointer and must outlive the handlers.
 */
#include "tests/support/fake_relay.h"

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/message/message.h"
#include "common/strings.h"
#include "tests/support/fake_messages.h"
#include "tests/support/fake_notify.h"

namespace fake {

namespace {

Reply Code(int64_t code, const std::string& message) {
  return Reply{200, nlohmann::json{{"code", code}, {"message", message}}.dump()};
}

std::string Field(const Request& req, const std::string& key) {
  auto it = req.form.find(key);
  return it == req.form.end() ? "" : it->second;
}

}  // namespace

// Copies the callback under the lock and calls it after unlocking. A trace callback may therefore
// call SetTrace or RefuseMeta without deadlocking on the non-recursive mutex.
void Relay::Trace(State& state, const std::string& line) {
  std::function<void(const std::string&)> trace;
  {
    std::lock_guard lock(state.mu);
    trace = state.trace;
  }
  if (trace) trace(line);
}

Relay::Relay(FakeServer& server, Mailbox& mailbox) : box_(&mailbox) {
  auto state = state_;
  FakeServer* srv = &server;
  Mailbox* box = &mailbox;

  server.Handle("online", [state, srv](const Request& req) {
    std::string user = srv->UserOf(Field(req, "token"));
    // Traced before the token check, so a refused login shows up with an empty user.
    Trace(*state, "online mobile=" + Field(req, "mobile") + " " + user);
    if (user.empty()) return Code(1001, "token invalid");
    return Reply{200, nlohmann::json{{"code", 0}, {"data", user}, {"message", "ok"}}.dump()};
  });

  server.Handle("parallel", [state, srv](const Request& req) {
    std::string user = srv->UserOf(Field(req, "token"));
    if (user.empty()) return Code(1001, "token invalid");
    std::string list = Field(req, "groups");
    std::lock_guard lock(state->mu);
    if (!list.empty()) {
      // An empty list joins nothing, and "a,b" adds the user to both a and b. Membership only
      // grows.
      for (const std::string& group : strings::Split(list, ',')) state->members[group].insert(user);
    }
    return Code(0, "ok");
  });

  ServeNotify(server, mailbox, [state](const std::string& group) {
    std::lock_guard lock(state->mu);
    // operator[] leaves an empty entry for an unknown group, which gives no recipients.
    return state->members[group];
  });

  server.Handle("put", [state, srv, box](const Request& req) {
    std::string user = srv->UserOf(Field(req, "token"));
    if (user.empty()) return Code(1001, "token invalid");
    auto [packet, err] = crypto::Base64Decode(Field(req, "message"));
    if (err) return Code(1002, "message not base64");
    std::string sum = crypto::Sha256(packet);
    // Each check answers its own code, 1001 to 1005, and stops before anything is delivered or
    // kept.
    if (sum != Field(req, "sum")) return Code(1003, "sum mismatch");
    auto [m, unpackErr] = message::Unpack(packet);
    if (unpackErr) return Code(1004, "unpack: " + unpackErr.text());
    if (!SenderIsPoster(m, user)) {
      Trace(*state, "refuse forged sender " + m.Sender + " from " + user);
      return Code(1005, "sender is not the token's user");
    }

    std::string what = m.Genre + " " + m.Group + " " + m.Sender + " secret=" + m.Secret + " meta=" + m.Meta;
    if (const std::string* plain = m.BodyPart("real")) what += " real=" + *plain;  // sent unencrypted
    std::set<std::string> to;
    bool refused = false;
    {
      std::lock_guard lock(state->mu);
      auto refuse = state->refuse.find(m.Meta);
      // A count above zero refuses this call and drops by one. After RefuseMeta("m", 2), the first
      // two puts with meta m get 503 and the third is relayed. Refused packets are neither
      // delivered nor kept.
      refused = refuse != state->refuse.end() && refuse->second > 0;
      if (refused) --refuse->second;
      to = state->members[m.Group];
    }
    if (refused) {
      Trace(*state, "refuse " + what);
      return Reply{503, "unavailable", "text/plain"};
    }
    // An unstamped packet goes on as the sender's base64 text, unchanged. A stamped signal is
    // packed anew, so receivers see the sender and the time, and the sum is taken over the new
    // bytes.
    std::string base64 = Field(req, "message");
    if (StampSignal(m, user)) {
      auto [stamped, packErr] = message::Pack(m);
      if (packErr) return Code(1004, "pack: " + packErr.text());
      base64 = crypto::Base64Encode(stamped);
      sum = crypto::Sha256(stamped);
    }
    // Delivery runs outside the lock, to the snapshot of members taken above.
    for (const std::string& member : to) box->DeliverRaw(member, m.ID, base64, sum);
    box->Keep(m);
    Trace(*state, "put " + what);
    return Code(0, "ok");
  });
}

// Relays like "put" but without the token, sum, sender or refusal checks. A packet that is not
// base64 or does not unpack is dropped without a trace.
void Relay::Carry(const std::string& base64) {
  auto [packet, err] = crypto::Base64Decode(base64);
  if (err) return;
  auto [m, unpackErr] = message::Unpack(packet);
  if (unpackErr) return;
  std::set<std::string> to;
  {
    std::lock_guard lock(state_->mu);
    to = state_->members[m.Group];
  }
  std::string sum = crypto::Sha256(packet);
  for (const std::string& member : to) box_->DeliverRaw(member, m.ID, base64, sum);
  box_->Keep(m);
  Trace(*state_, "put " + m.Genre + " " + m.Group + " " + m.Sender + " secret=" + m.Secret + " meta=" + m.Meta);
}

void Relay::RefuseMeta(const std::string& meta, int count) {
  std::lock_guard lock(state_->mu);
  // Replaces any earlier count; a count of 0 stops refusing.
  state_->refuse[meta] = count;
}

void Relay::SetTrace(std::function<void(const std::string& line)> trace) {
  std::lock_guard lock(state_->mu);
  state_->trace = std::move(trace);
}

}  // namespace fake
