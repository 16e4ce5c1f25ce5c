/*
 * Accepts posted messages for the fake server and fans each one out to the members of its
 * conversation. Put checks a "put" request, then wraps the accepted packet in one shared Posted
 * that every recipient's queue and the accepted list point to. Take hands a user's queue to the
 * receiving side and empties it, while Queued and Accepted only copy. All state sits behind one
 * mutex in a State shared with the handler.
 */
#include "tests/support/fake_messages.h"

#include <algorithm>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"

namespace fake {

namespace {

Reply Refuse(int code, const std::string& why) {
  // The refusal code travels in the JSON body while the HTTP status stays 200, so clients see
  // these codes as body codes, not statuses.
  return Reply(200, R"({"code":)" + std::to_string(code) + R"(,"message":")" + why + R"("})");
}

}  // namespace

bool SenderIsPoster(const message::Message& m, const std::string& poster) {
  // A call signal goes out without a sender; its receivers take the sender
  // of the signal it replaces.
  if (m.Genre == "real" && m.Sender.empty()) return true;
  // Any other message must name the token's user as its sender exactly.
  return m.Sender == poster;
}

namespace {

std::string Field(const Request& req, const std::string& key) {
  auto it = req.form.find(key);
  return it == req.form.end() ? "" : it->second;
}

}  // namespace

MessageBox::MessageBox(FakeServer& server) : state_(std::make_shared<State>()) {
  // The handler captures server by reference, so the server must outlive every call of it.
  server.Handle("put", [state = state_, &server](const Request& req) { return Put(*state, server, req); });
}

void MessageBox::SetMembers(const std::string& group, std::vector<std::string> members) {
  std::lock_guard<std::mutex> hold(state_->mu);
  state_->members[group] = std::move(members);
}

void MessageBox::SetDelivery(std::function<void(const std::string&, const Posted&)> deliver) {
  std::lock_guard<std::mutex> hold(state_->mu);
  state_->deliver = std::move(deliver);
}

std::vector<Posted> MessageBox::Accepted() const {
  std::lock_guard<std::mutex> hold(state_->mu);
  std::vector<Posted> out;
  for (const auto& posted : state_->accepted) out.push_back(*posted);
  return out;
}

std::vector<std::shared_ptr<const Posted>> MessageBox::Queued(const std::string& user) const {
  std::lock_guard<std::mutex> hold(state_->mu);
  auto it = state_->queues.find(user);
  return it == state_->queues.end() ? std::vector<std::shared_ptr<const Posted>>{} : it->second;
}

std::vector<std::shared_ptr<const Posted>> MessageBox::Take(const std::string& user) {
  std::lock_guard<std::mutex> hold(state_->mu);
  auto it = state_->queues.find(user);
  if (it == state_->queues.end()) return {};
  // Moving the queue out and erasing it leaves the user with none, so a second Take returns empty.
  std::vector<std::shared_ptr<const Posted>> out = std::move(it->second);
  state_->queues.erase(it);
  return out;
}

Reply MessageBox::Put(State& state, const FakeServer& server, const Request& req) {
  std::string poster = server.UserOf(Field(req, "token"));
  if (poster.empty()) return Refuse(401, "token invalid");
  auto [packet, err] = crypto::Base64Decode(Field(req, "message"));
  if (err) return Refuse(400, "message not base64");
  std::string sum = Field(req, "sum");
  // Checks run in this order, so a packet with a bad sum is refused with 400 before it is ever
  // unpacked.
  if (crypto::Sha256(packet) != sum) return Refuse(400, "sum mismatch");
  auto [record, bad] = message::Unpack(packet);
  if (bad) return Refuse(400, "message not a record");
  if (!SenderIsPoster(record, poster)) return Refuse(403, "sender is not the token's user");

  auto posted = std::make_shared<const Posted>(Posted{sum, std::move(packet), std::move(record), poster});
  std::lock_guard<std::mutex> hold(state.mu);
  // members is copied for each call. An unknown group gets an empty entry and no members, so the
  // packet goes to the poster alone; a poster who is not a member is added once.
  std::vector<std::string> to = state.members[posted->record.Group];
  if (std::find(to.begin(), to.end(), poster) == to.end()) to.push_back(poster);
  for (const std::string& user : to) {
    state.queues[user].push_back(posted);
    // deliver runs with mu held, so it must not call back into this box.
    if (state.deliver) state.deliver(user, *posted);
  }
  state.accepted.push_back(std::move(posted));
  return Reply(200, R"({"code":0,"message":"ok"})");
}

}  // namespace fake
