// Tasks waiting out retry pauses leave the background pool to new work.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/attach/download.h"
#include "sdk/result.h"
#include "sdk/send_genres.h"
#include "sdk/task.h"
#include "tests/support/fake_attach.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/send_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using testing_support::Eventually;
using testing_support::SendFixture;

// More waiting tasks than the pool has threads.
constexpr int kCrowd = kMaxBackgroundThreads + 8;

class BusyPoolTest : public ::testing::Test, public SendFixture {
 public:
  BusyPoolTest() : SendFixture(true) {}
  ~BusyPoolTest() override { Release(); }

  // From now on every pause lasts until Release.
  void HoldPauses() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      pausing_ = 0;
      released_ = false;
    }
    OnPause([this] {
      std::unique_lock<std::mutex> hold(mu_);
      ++pausing_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return released_; });
    });
  }

  // Every attachment request from now on waits until Release.
  void HoldUploads() {
    files_.OnRequest([this](const fake::Request&) {
      std::unique_lock<std::mutex> hold(mu_);
      changed_.wait(hold, [this] { return released_; });
    });
  }
  int Pausing() {
    std::lock_guard<std::mutex> hold(mu_);
    return pausing_;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mu_);
    released_ = true;
    changed_.notify_all();
  }

  fake::Attachments files_{server()};

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int pausing_ = 0;
  bool released_ = false;
};

struct Crowd {
  const char* what;
  // Starts one task that fails at once and then pauses; returns its id.
  std::function<std::string(BusyPoolTest&, int)> start;
};

TEST_F(BusyPoolTest, NewSendReachesTheServerWhileACrowdWaitsOutPauses) {
  const std::vector<Crowd> crowds = {
      {"refused sends",
       [](BusyPoolTest& t, int) {
         t.server().SetFault("put", {.status = 503, .first = kCrowd});
         return SendText("g", "", "", "refused");
       }},
      {"downloads that do not verify",
       [](BusyPoolTest& t, int i) {
         const std::string name = "d" + std::to_string(i);
         t.files_.Put("g", name, "bytes");
         t.files_.DamageDownloads(name, 1);
         return Download("g", name, "5");
       }},
  };
  for (const Crowd& crowd : crowds) {
    SCOPED_TRACE(crowd.what);
    HoldPauses();
    std::vector<std::string> ids;
    for (int i = 0; i < kCrowd; i++) ids.push_back(crowd.start(*this, i));
    // Every task of the crowd waits in its pause at once.
    EXPECT_TRUE(Eventually([&] { return Pausing() == kCrowd; }));

    std::string id = SendText("g", "", "", "now");
    EXPECT_TRUE(Eventually([&] { return PostedOf(id).has_value(); }));

    Release();
    EXPECT_TRUE(isSuccess(AwaitResult(id)));
    for (const std::string& crowdId : ids) EXPECT_NE(AwaitResult(crowdId), "");
  }
}

// Sends whose attachments are still uploading wait at their gates without
// a pool thread.
TEST_F(BusyPoolTest, NewSendReachesTheServerWhileSendsWaitForTheirUploads) {
  testing_support::TempDir host;
  HoldUploads();
  std::vector<std::string> ids;
  for (int i = 0; i < kCrowd; i++) {
    const std::string path = host.Sub("image" + std::to_string(i));
    testing_support::WriteFileText(path, "image bytes");
    ids.push_back(SendImage("g", "", "", path, "", "1", "1"));
  }
  std::string id = SendText("g", "", "", "now");
  EXPECT_TRUE(Eventually([&] { return PostedOf(id).has_value(); }));

  Release();
  EXPECT_TRUE(isSuccess(AwaitResult(id)));
  for (const std::string& crowdId : ids) EXPECT_TRUE(isSuccess(AwaitResult(crowdId)));
  files_.OnRequest(nullptr);
}

}  // namespace
}  // namespace sdk
