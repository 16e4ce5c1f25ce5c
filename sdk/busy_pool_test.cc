// Tasks waiting out retry pauses leave the background pool to new work.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/attach/download.h"
#include "sdk/clock.h"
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

// Downloads of one file wait for the first one without a pool thread, also
// while the first waits out a retry pause, so a send made after them goes
// out at once; a cancel given meanwhile ends them all.
TEST_F(BusyPoolTest, SameFileDownloadsLeaveThePoolToNewWork) {
  constexpr int kSameFile = 100;
  struct Case {
    std::string name;
    bool pieces, cancel;
    size_t fetches;  // "download" requests: those of the first download alone
  } cases[] = {
      {"whole", false, false, 2},
      {"pieces", true, false, 3},
      {"cancelled", false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes(300000, 'b');
    if (c.pieces) {
      files_.Put("g", c.name + ".0", bytes.substr(0, 262144));
      files_.Put("g", c.name + ".1", bytes.substr(262144));
      files_.DamageDownloads(c.name + ".1", 1);
    } else {
      files_.Put("g", c.name, bytes);
      files_.DamageDownloads(c.name, 1);
    }
    HoldPauses();
    std::vector<std::string> ids;
    for (int i = 0; i < kSameFile; i++) ids.push_back(Download("g", c.name, "300000"));
    // The first one fails an attempt and waits in its pause.
    EXPECT_TRUE(Eventually([&] { return Pausing() == 1; }));

    std::string id = SendText("g", "", "", "now");
    EXPECT_TRUE(Eventually([&] { return PostedOf(id).has_value(); }));

    if (c.cancel) Cancel("g", c.name);
    Release();
    EXPECT_TRUE(isSuccess(AwaitResult(id)));
    for (const std::string& download : ids) EXPECT_EQ(isSuccess(AwaitResult(download)), !c.cancel);
    EXPECT_EQ(Pausing(), 1);
    size_t fetches = 0;
    for (const auto& r : server().Requests("download")) fetches += r.form.at("name").starts_with(c.name);
    EXPECT_EQ(fetches, c.fetches);
  }
}

// The same with the first download's pause kept by the timer (no seam): a
// cancel wakes it, and it and every download waiting for it end.
TEST_F(BusyPoolTest, SameFileDownloadsEndAtACancelOfATimerPause) {
  internal::SetSleepForTesting(nullptr);
  files_.Put("g", "t", std::string(1000, 't'));
  files_.DamageDownloads("t", 8);  // every attempt fails: the download ends only at the cancel
  const size_t pending = internal::PendingPausesForTesting();
  std::vector<std::string> ids;
  for (int i = 0; i < 100; i++) ids.push_back(Download("g", "t", "1000"));
  EXPECT_TRUE(Eventually([&] { return internal::PendingPausesForTesting() > pending; }));

  std::string id = SendText("g", "", "", "now");
  EXPECT_TRUE(Eventually([&] { return PostedOf(id).has_value(); }));

  Cancel("g", "t");
  for (const std::string& download : ids) EXPECT_EQ(AwaitResult(download), R"({"code":1902,"message":""})");
  EXPECT_TRUE(Eventually([&] { return internal::PendingPausesForTesting() == pending; }));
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
