/*
 * Sets up a signed-in sending session for "u1" in a fresh directory and puts the process-wide
 * state back when it goes. The constructor points the logger, storage, message store and session
 * at one root, registers the token with the fake server and installs a sleep hook that records
 * each pause and runs the action set by OnPause. The pause list and the action are shared through
 * mu_. The query helpers read what the fake message box accepted.
 */
#include "tests/support/send_fixture.h"

#include <memory>
#include <thread>

#include "common/crypto/key.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/storage/storage.h"
#include "sdk/clock.h"
#include "sdk/putting.h"
#include "sdk/session.h"
#include "sdk/session_values.h"
#include "sdk/task.h"

namespace testing_support {

SendFixture::SendFixture(bool quiet) : root_(base_.Sub("u1/")), box_(server_) {
  if (quiet) logger::Path(root_ + "logs");
  storage::Path(root_);
  message::Path(root_ + "messages");
  sdk::setRootDir(root_);
  sdk::setServerAddress(server_.url());
  sdk::setCurrentUser("u1");
  sdk::setUserSecret(crypto::KeyPrefix() + "u1");
  sdk::setSessionToken("t1");
  server_.AddUser("t1", "u1");
  SetGroups({{"g", {"u1", "u2"}}});
  box_.SetMembers("g", {"u1", "u2"});
  // The action is copied out under the lock and run after it is released, so an action may itself
  // call Pauses or OnPause without blocking on mu_.
  sdk::internal::SetSleepForTesting([this](std::chrono::nanoseconds d) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> hold(mu_);
      pauses_.push_back(d);
      action = onPause_;
    }
    if (action) action();
  });
}

// The sleep hook captures this, so it is cleared first; a pause asked for later cannot reach a
// destroyed fixture.
SendFixture::~SendFixture() {
  sdk::internal::SetSleepForTesting(nullptr);
  sdk::internal::ResetPuttingForTesting();
  sdk::internal::ResetSessionForTesting();
  message::internal::ResetForTesting();
  storage::internal::ResetForTesting();
  logger::internal::ResetForTesting();
}

void SendFixture::SetGroups(const std::map<std::string, std::vector<std::string>>& groups) {
  std::vector<std::string> known;
  for (const auto& [group, members] : groups) {
    for (const auto& member : members) {
      // Only ids that start with "x-" are left out. For example, groups {"g": {"u1", "x-u3"}} give
      // publics {"u1"}. A member of two groups is listed twice.
      if (member.rfind("x-", 0) != 0) known.push_back(member);
    }
  }
  sdk::setPublics(known);
  sdk::setGroupMembers(std::make_shared<const sdk::GroupTable>(groups.begin(), groups.end()));
}

void SendFixture::Restart() {
  sdk::internal::ResetPuttingForTesting();
  sdk::unserializePutting();
}

std::string SendFixture::AwaitResult(const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // sdk::Async returns "" while the task has no result yet, so the loop polls every 50
  // microseconds until it gets a non-empty answer.
  while (std::chrono::steady_clock::now() < deadline) {
    std::string result = sdk::Async(id);
    if (!result.empty()) return result;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return "";
}

std::optional<fake::Posted> SendFixture::PostedOf(const std::string& id) const {
  // Returns a copy of the first accepted packet whose record carries id.
  for (auto& posted : box_.Accepted()) {
    if (posted.record.ID == id) return posted;
  }
  return std::nullopt;
}

message::Message SendFixture::RecordOf(const std::string& id) const {
  auto posted = PostedOf(id);
  return posted ? posted->record : message::Message{};
}

std::string SendFixture::LocalCopy(const std::string& group, int64_t time) const {
  // For example, LocalCopy("g", 5) gives root() + "messages/g/5".
  return root_ + "messages/" + group + "/" + std::to_string(time);
}

std::vector<std::chrono::nanoseconds> SendFixture::Pauses() {
  std::lock_guard<std::mutex> hold(mu_);
  return pauses_;
}

void SendFixture::OnPause(std::function<void()> action) {
  std::lock_guard<std::mutex> hold(mu_);
  onPause_ = std::move(action);
}

}  // namespace testing_support
