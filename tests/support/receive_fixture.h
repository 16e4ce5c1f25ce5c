// A test fixture for the receiving side of the engine: a message store with
// the user "alice" logged in with the token "tok" at a fake server that
// hands out the packets delivered to its mailbox and those that "put"
// queued, the conversation "g" of alice and bob known with their keys, and
// pauses of a second or more skipped.
#ifndef QUORVEL_TESTS_SUPPORT_RECEIVE_FIXTURE_H_
#define QUORVEL_TESTS_SUPPORT_RECEIVE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/message/message.h"
#include "common/message/store.h"
#include "sdk/clock.h"
#include "sdk/fetch.h"
#include "sdk/newer.h"
#include "sdk/attach/prefetch.h"
#include "sdk/putting.h"
#include "sdk/session.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "tests/support/engine_store.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/fake_messages.h"
#include "tests/support/fake_server.h"

namespace testing_support {

// Polls cond every millisecond for up to 10 seconds.
inline bool Eventually(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A gate that server handlers wait at until the test opens it. Handlers
// hold it by shared pointer: a request may arrive after the test's body.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A stepped task that runs the given steps in order, one per Step, and ends
// after the last (or when one ends it).
class StepList final : public sdk::SteppedTask {
 public:
  using StepFn = std::function<std::optional<sdk::Wait>()>;
  explicit StepList(std::vector<StepFn> steps) : steps_(std::move(steps)) {}
  std::optional<sdk::Wait> Step() override {
    return next_ < steps_.size() ? steps_[next_++]() : std::nullopt;
  }

 private:
  std::vector<StepFn> steps_;
  size_t next_ = 0;
};

inline std::unique_ptr<sdk::SteppedTask> StepsOf(std::vector<StepList::StepFn> steps) {
  return std::make_unique<StepList>(std::move(steps));
}

// A prefetch downloader that answers at once with fetch(group, name).
inline sdk::PrefetchDownloader DownloaderOf(std::function<int(const std::string&, const std::string&)> fetch) {
  return [fetch = std::move(fetch)](const std::string& group, const std::string& name, int64_t,
                                    std::function<bool()>, std::function<void(int)> done) {
    return StepsOf({[=] {
      done(fetch(group, name));
      return std::optional<sdk::Wait>();
    }});
  };
}

// A packet as "get" hands it out.
struct Wire {
  std::string base64, sum;
};

inline Wire WireOf(const message::Message& m) {
  auto [packet, err] = message::Pack(m);
  EXPECT_FALSE(err);
  return {crypto::Base64Encode(packet), crypto::Sha256(packet)};
}

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.AddUser("tok", "alice");
    sdk::setServerAddress(server_.url());
    sdk::setSessionToken("tok");
    sdk::setOffline(false);
    sdk::setPublics({"alice", "bob"});
    sdk::setGroupMembers(
        std::make_shared<sdk::GroupTable>(sdk::GroupTable{{"g", {"alice", "bob"}}}));
    box_.SetMembers("g", {"alice", "bob"});
    // The pause after a failed fetch passes at once; polls sleep.
    sdk::internal::SetSleepForTesting([](std::chrono::nanoseconds d) {
      if (d < std::chrono::seconds(1)) std::this_thread::sleep_for(d);
    });
    sdk::internal::resetFetchFailuresForTesting();
    sdk::internal::resetNewerForTesting();
  }
  void TearDown() override {
    EXPECT_TRUE(Eventually([] { return sdk::internal::fetchIdleForTesting(); }));
    EXPECT_TRUE(Eventually([] { return sdk::internal::prefetchIdleForTesting(); }));
    sdk::internal::SetSleepForTesting({});
    sdk::setPrefetchDownloader({});
    sdk::setServerAddress("");
    sdk::setSessionToken("");
    sdk::setGroupMembers(std::make_shared<sdk::GroupTable>());
    sdk::internal::resetNewerForTesting();
    sdk::internal::ResetPuttingForTesting();
    EXPECT_TRUE(server_.Problems().empty());
  }

  // Runs one fetch to its end. A fetch that a poll (Newer, Newest) started
  // earlier is waited for first: it may have asked the server before the
  // test delivered, and would make this trigger start nothing.
  void Fetch() {
    ASSERT_TRUE(Eventually([] { return sdk::internal::fetchIdleForTesting(); }));
    sdk::fetchNow();
    ASSERT_TRUE(Eventually([] { return sdk::internal::fetchIdleForTesting(); }));
  }
  // Delivers m to alice and fetches: m is acknowledged, not stored, and a
  // warning holding "Write message err " + reason is logged.
  void ExpectRefused(const message::Message& m, const std::string& reason, const std::string& label) {
    mailbox_.Deliver("alice", m);
    LogCapture log;
    Fetch();
    EXPECT_NE(log.Text().find("Write message err " + reason), std::string::npos) << label << log.Text();
    EXPECT_TRUE(mailbox_.Pending("alice").empty()) << label;
    EXPECT_FALSE(message::Exists(m.Group, std::to_string(m.Time))) << label;
  }
  // Waits until the prefetches that the fetches queued have run.
  void Prefetched() {
    ASSERT_TRUE(Eventually([] { return sdk::internal::prefetchIdleForTesting(); }));
  }
  // The "ids" of the one "got" request, or "<none>".
  std::string GotIds() {
    auto got = server_.Requests("got");
    if (got.empty()) return "<none>";
    EXPECT_EQ(got.size(), 1u);
    return got.back().form["ids"];
  }
  // A text of sender in "g" at T(n), readable by alice and bob.
  static message::Message Text(int64_t n, const std::string& sender = "bob") {
    return Encrypted("g", sender, "text", T(n), {{"text", "m" + std::to_string(n)}},
                     {"alice", "bob"});
  }
  static bool Stored(int64_t n, const std::string& group = "g") {
    return message::Exists(group, Name(n));
  }

  EngineStore store_{"alice"};
  fake::FakeServer server_;
  fake::MessageBox box_{server_};
  fake::Mailbox mailbox_{server_, &box_};
};

}  // namespace testing_support

#endif  // QUORVEL_TESTS_SUPPORT_RECEIVE_FIXTURE_H_
