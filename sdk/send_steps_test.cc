// What a send leaves on disk between its writes, and what a restart from
// there makes of it. A process killed at any step must leave either nothing
// that looks sent (and the host's file where it was), or an outgoing entry
// that ReSend posts complete; a write that fails must end the send with a
// failure and keep the host's file.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "sdk/send_genres.h"
#include "sdk/task.h"
#include "tests/support/fake_attach.h"
#include "tests/support/send_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::CopyTree;
using testing_support::ReadFileText;
using testing_support::RestoreTree;
using testing_support::SendFixture;
using testing_support::TempDir;
using testing_support::WriteFileText;

// The disk as a process killed at one step leaves it.
struct Snapshot {
  std::string step;
  TempDir dir;
};

class SendStepsTest : public ::testing::Test, public SendFixture {
 protected:
  SendStepsTest() : SendFixture(true) {}
  ~SendStepsTest() override {
    internal::SetSendStepHookForTesting(nullptr);
    internal::SetPuttingWriteHookForTesting(nullptr);
    files_.OnRequest(nullptr);
  }

  std::string HostFile(const std::string& name, const std::string& bytes) {
    std::string path = host_.Sub(name);
    WriteFileText(path, bytes);
    return path;
  }

  // Keeps a copy of the store and the host's files at every step of the
  // sends that follow: before the first write of the outgoing table
  // ("copied": the attachment is in the store, nothing else), at each step
  // the send marks, and when its attachment is merged ("uploaded": just
  // before the post).
  void SnapshotEverySteps() {
    auto take = [this](const std::string& step) {
      auto s = std::make_unique<Snapshot>();
      s->step = step;
      CopyTree(root(), s->dir.Sub("root"));
      CopyTree(host_.path(), s->dir.Sub("host"));
      std::lock_guard<std::mutex> hold(mu_);
      snapshots_.push_back(std::move(s));
      taken_.notify_all();
    };
    internal::SetPuttingWriteHookForTesting([this, take] {
      {
        std::lock_guard<std::mutex> hold(mu_);
        if (!snapshots_.empty()) return;
      }
      take("copied");
    });
    internal::SetSendStepHookForTesting([take](const char* step) { take(step); });
    files_.OnRequest([this, take](const fake::Request& req) {
      if (req.action != "merge") return;
      // The upload runs on its own worker and may reach its merge before the
      // send thread marks "handed": the merge waits for that mark.
      {
        std::unique_lock<std::mutex> hold(mu_);
        taken_.wait_for(hold, std::chrono::seconds(30), [this] {
          for (const auto& s : snapshots_) {
            if (s->step == "handed") return true;
          }
          return false;
        });
      }
      take("uploaded");
    });
  }
  void StopSnapshots() {
    internal::SetSendStepHookForTesting(nullptr);
    internal::SetPuttingWriteHookForTesting(nullptr);
    files_.OnRequest(nullptr);
  }

  // Puts the disk back as it was at the snapshot and logs in again.
  void RestartFrom(const Snapshot& s) {
    RestoreTree(s.dir.Sub("root"), root());
    RestoreTree(s.dir.Sub("host"), host_.path());
    Restart();
  }

  // The names of the local copies of message id in conversation g.
  std::vector<std::string> LocalCopiesOf(const std::string& id) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root() + "messages/g", ec)) {
      std::string name = e.path().filename().string();
      if (name.size() != 19) continue;
      auto [m, err] = message::Read(e.path().string());
      if (!err && m.ID == id) names.push_back(name);
    }
    return names;
  }

  // The attachment of the last post of id as its receivers see it.
  std::optional<std::string> PostedAttachment(const std::string& id) {
    std::optional<fake::Posted> posted;
    for (auto& p : box().Accepted()) {
      if (p.record.ID == id) posted = p;
    }
    if (!posted) return std::nullopt;
    message::Message record = posted->record;
    if (message::Decrypt("u1", crypto::KeyPrefix() + "u1", record)) return std::nullopt;
    json body = json::parse(*record.BodyPart("u1"), nullptr, false);
    auto file = files_.Get("g", id);
    if (!body.is_object() || !body["key"].is_string() || !file) return std::nullopt;
    std::string key = body["key"];
    for (size_t i = 0; i < file->size(); i++) (*file)[i] ^= key[i % key.size()];
    return file;
  }

  std::vector<std::unique_ptr<Snapshot>> TakeSnapshots() {
    std::lock_guard<std::mutex> hold(mu_);
    return std::move(snapshots_);
  }

  fake::Attachments files_{server()};
  TempDir host_;
  std::mutex mu_;
  std::condition_variable taken_;  // a snapshot was added
  std::vector<std::unique_ptr<Snapshot>> snapshots_;
};

// A kill at each step of a text and of a file send, then a restart and a
// ReSend.
TEST_F(SendStepsTest, AKillAtAnyStepLeavesNothingSentOrAnEntryThatReSendPosts) {
  const std::string original = "the host's file";
  struct Case {
    const char* name;
    bool attachment;
    std::vector<std::string> steps;
  } cases[] = {
      {"text", false, {"copied", "entered", "stored", "handed"}},
      {"file", true, {"copied", "entered", "stored", "handed", "uploaded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.attachment ? HostFile("f.bin", original) : "";
    SnapshotEverySteps();
    std::string id = c.attachment ? SendFile("g", "s", "m", path, "{}") : SendText("g", "s", "m", "hi");
    ASSERT_TRUE(isSuccess(AwaitResult(id)));
    StopSnapshots();
    std::vector<std::unique_ptr<Snapshot>> snapshots = TakeSnapshots();
    std::vector<std::string> steps;
    for (const auto& s : snapshots) steps.push_back(s->step);
    EXPECT_EQ(steps, c.steps);

    for (const auto& s : snapshots) {
      SCOPED_TRACE(s->step);
      RestartFrom(*s);
      const std::vector<std::string> copies = LocalCopiesOf(id);
      const int64_t state = isPutting(id);
      const bool hostKept = !c.attachment || ReadFileText(path) == original;
      const size_t posts = box().Accepted().size();
      const size_t merges = server().Requests("merge").size();
      resendOutgoing(id);
      const bool reposted = box().Accepted().size() > posts;
      if (copies.empty()) {
        // Nothing looks sent: the host's file must still be there.
        EXPECT_TRUE(hostKept);
        EXPECT_FALSE(reposted);
        // An entry without a copy is dropped at the load, with the store's
        // copy of its attachment.
        EXPECT_EQ(state, kPuttingNone);
        if (s->step == "entered") {
          EXPECT_FALSE(fs::exists(root() + "messages/g/" + id));
        }
        continue;
      }
      EXPECT_NE(state, kPuttingNone) << "a local copy without an entry looks sent";
      EXPECT_TRUE(reposted) << "ReSend posts the entered message";
      EXPECT_EQ(copies.size(), 1u);
      if (c.attachment && reposted) {
        EXPECT_GT(server().Requests("merge").size(), merges) << "the attachment is uploaded again";
        EXPECT_EQ(PostedAttachment(id), original);
      }
    }
  }
}

// A kill at each step of a re-send: inside the store's move of the local
// copy, after the move before the entry follows, and after the whole
// re-send. A restart from there finds one copy, and a ReSend posts it under
// the name the entry then gives it, leaving one copy still.
TEST_F(SendStepsTest, AKillAtAnyStepOfAReSendLeavesOneCopyThatReSendPosts) {
  std::string id = SendText("g", "s", "m", "hi");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  Restart();
  ASSERT_EQ(isPutting(id), kPuttingFailed);

  auto take = [this](const std::string& step) {
    auto s = std::make_unique<Snapshot>();
    s->step = step;
    CopyTree(root(), s->dir.Sub("root"));
    std::lock_guard<std::mutex> hold(mu_);
    snapshots_.push_back(std::move(s));
  };
  message::internal::SetMoveHookForTesting([take] { take("renamed"); });
  internal::SetSendStepHookForTesting([take](const char* step) { take(step); });
  const size_t posts = box().Accepted().size();
  resendOutgoing(id);
  message::internal::SetMoveHookForTesting(nullptr);
  StopSnapshots();
  ASSERT_EQ(box().Accepted().size(), posts + 1);
  take("resent");
  std::vector<std::unique_ptr<Snapshot>> snapshots = TakeSnapshots();
  std::vector<std::string> steps;
  for (const auto& s : snapshots) steps.push_back(s->step);
  ASSERT_EQ(steps, (std::vector<std::string>{"renamed", "moved", "resent"}));

  for (const auto& s : snapshots) {
    SCOPED_TRACE(s->step);
    RestoreTree(s->dir.Sub("root"), root());
    Restart();
    EXPECT_EQ(LocalCopiesOf(id).size(), 1u) << "a second copy of the message";
    EXPECT_EQ(isPutting(id), kPuttingFailed);
    const size_t before = box().Accepted().size();
    resendOutgoing(id);
    ASSERT_EQ(box().Accepted().size(), before + 1) << "ReSend posts the message";
    const std::vector<std::string> copies = LocalCopiesOf(id);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(std::to_string(box().Accepted().back().record.Time), copies[0]);
    EXPECT_EQ(snapshotPutting().at(id).Time, copies[0]);
    // The entry on disk names the copy too: a restart after it finds it there.
    Restart();
    EXPECT_EQ(snapshotPutting().at(id).Time, copies[0]);
  }
}

// A full disk: when the outgoing table or the local copy cannot be written,
// the send ends with failure 1801 before anything is uploaded or posted,
// and the host's file stays where it was.
TEST_F(SendStepsTest, AWriteThatFailsEndsTheSendAndKeepsTheHostFile) {
  const std::string original = "ten bytes!";
  struct Case {
    const char* what;
    unsigned long long limit;  // above the attachment, below the file named
  } cases[] = {
      {"outgoing table", 24},
      {"local copy", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = HostFile("f.bin", original);
    std::string id, result;
    {
      testing_support::FileSizeLimit limit(c.limit);
      id = SendFile("g", "s", "m", path, "{}");
      result = AwaitResult(id);
    }
    EXPECT_EQ(json::parse(result, nullptr, false).value("code", 0), kStoreFailure) << result;
    EXPECT_EQ(ReadFileText(path), original);
    EXPECT_EQ(isPutting(id), kPuttingNone);
    EXPECT_TRUE(LocalCopiesOf(id).empty());
    EXPECT_FALSE(fs::exists(root() + "messages/g/" + id));  // the store's copy of the attachment went
    Restart();
    EXPECT_EQ(isPutting(id), kPuttingNone);
  }
  EXPECT_TRUE(server().Requests("put").empty());
  EXPECT_TRUE(server().Requests("upload").empty());
  EXPECT_TRUE(server().Requests("sum").empty());
}

}  // namespace
}  // namespace sdk
