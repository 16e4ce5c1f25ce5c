/*
 * Serves the receiving actions of the fake server from per-user queues of packets, kept in a
 * shared State that the handlers capture. Packets reach a queue from Deliver or DeliverRaw. When a
 * MessageBox is given, they also come from what "put" queued there, moved over at each "get".
 * "get" only reads a queue; entries leave it only through "got", so a client that does not
 * acknowledge sees the same packets again.
 */
#include "tests/support/fake_mailbox.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/message/message.h"
#include "common/strings.h"

namespace fake {

namespace {

Reply Json(const nlohmann::json& v) { return Reply{200, v.dump(), "application/json; charset=utf-8"}; }

std::string Field(const Request& req, const std::string& key) {
  auto it = req.form.find(key);
  return it == req.form.end() ? "" : it->second;
}

}  // namespace

Mailbox::Mailbox(FakeServer& server, MessageBox* box) {
  state_->box = box;
  auto state = state_;
  FakeServer* srv = &server;
  server.Handle("get", [state, srv](const Request& req) {
    std::string user = srv->UserOf(Field(req, "token"));
    std::vector<std::shared_ptr<const Posted>> put;
    // The box is drained before this state's mutex is taken, so the two mutexes are never held
    // together. Take empties the box's queue, so from here on these packets live only in pending.
    if (state->box) put = state->box->Take(user);
    std::lock_guard lock(state->mu);
    auto& pending = state->pending[user];
    for (const auto& p : put) {
      pending.push_back({p->record.ID, crypto::Base64Encode(p->packet), p->sum});
    }
    nlohmann::json data = nlohmann::json::array();
    std::string sums;
    for (const auto& p : pending) {
      // With a limit of 2 and pending a, b, c, "data" is [a, b] and "message" holds the sums of a
      // and b, joined by a comma in the same order.
      if (state->batchLimit != 0 && data.size() == state->batchLimit) break;
      if (!data.empty()) sums += ',';
      data.push_back(p.base64);
      sums += p.sum;
    }
    return Json({{"code", 0}, {"data", data}, {"message", sums}});
  });
  server.Handle("got", [state, srv](const Request& req) {
    std::string user = srv->UserOf(Field(req, "token"));
    std::vector<std::string> list = strings::Split(Field(req, "ids"), ',');
    std::set<std::string> ids(list.begin(), list.end());
    std::lock_guard lock(state->mu);
    auto& queue = state->pending[user];
    // Ids that are not pending are ignored. A listed id removes every pending packet that carries
    // it.
    std::erase_if(queue, [&](const Packet& p) { return ids.count(p.id) > 0; });
    return Json({{"code", 0}});
  });
  server.Handle("get.one", [state](const Request& req) {
    std::lock_guard lock(state->mu);
    // "get.one" checks no token and answers a missing message with code 404 inside an HTTP 200.
    auto it = state->kept.find(Field(req, "group") + "/" + Field(req, "name"));
    if (it == state->kept.end()) return Json({{"code", 404}, {"message", "no such message"}});
    return Json({{"code", 0}, {"data", it->second.base64}, {"message", it->second.sum}});
  });
  server.Handle("history", [state, srv](const Request& req) {
    std::string user = srv->UserOf(Field(req, "token"));
    std::lock_guard lock(state->mu);
    auto it = state->history.find(user);
    // A stored body is sent back exactly as set.
    return Reply{200, it == state->history.end() ? R"({"code":0})" : it->second,
                 "application/json; charset=utf-8"};
  });
}

namespace {

std::string PacketOf(const message::Message& m) {
  auto [packet, err] = message::Pack(m);
  if (err) {
    std::fprintf(stderr, "pack %s: %s\n", m.ID.c_str(), err.text().c_str());
    // A message that cannot be packed ends the process, with its id and the error on stderr.
    std::abort();
  }
  return packet;
}

}  // namespace

void Mailbox::Deliver(const std::string& user, const message::Message& m) {
  std::string packet = PacketOf(m);
  DeliverRaw(user, m.ID, crypto::Base64Encode(packet), crypto::Sha256(packet));
}

void Mailbox::DeliverRaw(const std::string& user, const std::string& id,
                         const std::string& base64, const std::string& sum) {
  std::lock_guard lock(state_->mu);
  // Nothing is checked here, so tests can queue undecodable text or a wrong sum.
  state_->pending[user].push_back({id, base64, sum});
}

void Mailbox::Keep(const message::Message& m) {
  std::string packet = PacketOf(m);
  std::lock_guard lock(state_->mu);
  // A later Keep with the same conversation and Time replaces the earlier one.
  state_->kept[m.Group + "/" + std::to_string(m.Time)] =
      Packet{m.ID, crypto::Base64Encode(packet), crypto::Sha256(packet)};
}

void Mailbox::SetHistory(const std::string& user, const std::string& body) {
  std::lock_guard lock(state_->mu);
  state_->history[user] = body;
}

void Mailbox::SetBatchLimit(size_t n) {
  std::lock_guard lock(state_->mu);
  state_->batchLimit = n;
}

std::optional<std::string> Mailbox::KeptPacket(const std::string& group, const std::string& name) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->kept.find(group + "/" + name);
  if (it == state_->kept.end()) return std::nullopt;
  return crypto::Base64Decode(it->second.base64).value;
}

std::vector<std::string> Mailbox::Pending(const std::string& user) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> ids;
  auto it = state_->pending.find(user);
  if (it != state_->pending.end()) {
    for (const auto& p : it->second) ids.push_back(p.id);
  }
  return ids;
}

}  // namespace fake
