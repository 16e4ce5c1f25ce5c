#include "sdk/attach/prefetch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/attach/download.h"
#include "sdk/clock.h"
#include "tests/support/fake_attach.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::ReceiveTest;
using testing_support::StepsOf;
using testing_support::T;

// Holds every pause of a second or more (the download retries) until Open,
// counting those reached; opens at its end.
class PausesHeld {
 public:
  PausesHeld() {
    internal::SetSleepForTesting([gate = gate_, reached = reached_](std::chrono::nanoseconds d) {
      if (d < std::chrono::seconds(1)) return std::this_thread::sleep_for(d);
      reached->fetch_add(1);
      gate->Wait();
    });
  }
  ~PausesHeld() { Open(); }
  PausesHeld(const PausesHeld&) = delete;
  PausesHeld& operator=(const PausesHeld&) = delete;

  void Open() { gate_->Open(); }
  int reached() const { return reached_->load(); }

 private:
  std::shared_ptr<testing_support::Gate> gate_ = std::make_shared<testing_support::Gate>();
  std::shared_ptr<std::atomic<int>> reached_ = std::make_shared<std::atomic<int>>(0);
};

class PrefetchTest : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    setPrefetchDownloader(downloadFileSteps);
  }
  fake::Attachments files_{server_};
};

// The fetch prefetches with the attachment download: an audio file, an
// image's thumbnail, else the image, a video's thumbnail; each arrives
// verified in the store.
TEST_F(PrefetchTest, FetchDownloadsWhatViewsShowAtOnce) {
  auto audio = Encrypted("g", "bob", "audio", T(1), {{"size", 5}}, {"alice"});
  auto image = Encrypted("g", "bob", "image", T(2), {{"size", 4}}, {"alice"});
  auto bare = Encrypted("g", "bob", "image", T(3), {{"size", 9}}, {"alice"});
  auto video = Encrypted("g", "bob", "video", T(4), json::object(), {"alice"});
  files_.Put("g", audio.ID, "sound");
  files_.Put("g", image.ID + ".thumbnail", "thumb");
  files_.Put("g", image.ID, "full");
  files_.Put("g", bare.ID, "only full");
  files_.Put("g", video.ID + ".thumbnail", "vthumb");
  for (const auto* m : {&audio, &image, &bare, &video}) mailbox_.Deliver("alice", *m);
  Fetch();
  Prefetched();
  std::string dir = store_.messages() + "g/";
  EXPECT_EQ(testing_support::ReadFileText(dir + audio.ID), "sound");
  EXPECT_EQ(testing_support::ReadFileText(dir + image.ID + ".thumbnail"), "thumb");
  EXPECT_FALSE(message::Exists("g", image.ID));  // its thumbnail was enough
  EXPECT_EQ(testing_support::ReadFileText(dir + bare.ID), "only full");
  EXPECT_EQ(testing_support::ReadFileText(dir + video.ID + ".thumbnail"), "vthumb");
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(Stored(i)) << i;
}

// A thumbnail that never verifies waits out its download pauses away from
// the fetch: the image is stored and acknowledged at once, and the prefetch
// goes on to the full image afterwards.
TEST_F(PrefetchTest, DownloadPausesDoNotHoldUpTheFetch) {
  PausesHeld pauses;
  auto image = Encrypted("g", "bob", "image", T(1), {{"size", 4}}, {"alice"});
  files_.Put("g", image.ID + ".thumbnail", "thumb");
  files_.Put("g", image.ID, "full");
  files_.DamageDownloads(image.ID + ".thumbnail", 8);
  mailbox_.Deliver("alice", image);
  Fetch();
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  pauses.Open();
  Prefetched();
  EXPECT_EQ(pauses.reached(), 8);
  EXPECT_EQ(testing_support::ReadFileText(store_.messages() + "g/" + image.ID), "full");
}

// Prefetches that wait hold no turn: kMaxQueuedPrefetches wait at once;
// what comes beyond is dropped and logged as one count.
TEST_F(PrefetchTest, TheQueueIsBounded) {
  // Each file's download waits until the test resumes it, then ends fetched.
  auto mu = std::make_shared<std::mutex>();
  auto resumes = std::make_shared<std::vector<std::function<void()>>>();
  auto ran = std::make_shared<std::atomic<size_t>>(0);
  setPrefetchDownloader([=](const std::string&, const std::string&, int64_t, std::function<bool()>,
                            std::function<void(int)> done) {
    return StepsOf({[=]() -> std::optional<Wait> {
                      return Wait([=](std::function<void()> resume) {
                        std::lock_guard lock(*mu);
                        resumes->push_back(std::move(resume));
                        return false;
                      });
                    },
                    [=]() -> std::optional<Wait> {
                      ran->fetch_add(1);
                      done(0);
                      return std::nullopt;
                    }});
  });
  size_t accepted = 0;
  for (size_t i = 0; i < kMaxQueuedPrefetches + 3; ++i) {
    accepted += queuePrefetch("g", {{"f" + std::to_string(i), 1}});
  }
  EXPECT_EQ(accepted, kMaxQueuedPrefetches);
  ASSERT_TRUE(testing_support::Eventually([&] {
    std::lock_guard lock(*mu);
    return resumes->size() == kMaxQueuedPrefetches;
  }));
  testing_support::LogCapture log;
  std::vector<std::function<void()>> all;
  {
    std::lock_guard lock(*mu);
    all.swap(*resumes);
  }
  for (auto& resume : all) resume();
  all.clear();
  Prefetched();
  EXPECT_EQ(ran->load(), kMaxQueuedPrefetches);
  EXPECT_NE(log.Text().find("WARN  prefetch queue full: 3 dropped\n"), std::string::npos) << log.Text();
}

// Thumbnails that never verify wait out their download pauses while an
// honest one received after them arrives: more of them than prefetches work
// at once hold back no other file.
TEST_F(PrefetchTest, AFileThatNeverVerifiesHoldsBackNoOther) {
  PausesHeld pauses;
  std::vector<message::Message> failing;
  for (int i = 0; i <= kPrefetchesAtOnce; ++i) {
    failing.push_back(Encrypted("g", "bob", "image", T(i), json::object(), {"alice"}));
    files_.Put("g", failing.back().ID + ".thumbnail", "bad");
    files_.DamageDownloads(failing.back().ID + ".thumbnail", 8);
    mailbox_.Deliver("alice", failing.back());
  }
  auto honest = Encrypted("g", "bob", "image", T(100), json::object(), {"alice"});
  files_.Put("g", honest.ID + ".thumbnail", "thumb");
  mailbox_.Deliver("alice", honest);
  Fetch();
  const std::string dir = store_.messages() + "g/";
  ASSERT_TRUE(testing_support::Eventually([&] { return message::Exists("g", honest.ID + ".thumbnail"); }));
  EXPECT_EQ(testing_support::ReadFileText(dir + honest.ID + ".thumbnail"), "thumb");
  // Every failing one is still in its first pause.
  EXPECT_TRUE(testing_support::Eventually([&] { return pauses.reached() == kPrefetchesAtOnce + 1; }));
  for (const auto& m : failing) EXPECT_FALSE(message::Exists("g", m.ID + ".thumbnail"));
  pauses.Open();
  Prefetched();
  EXPECT_EQ(pauses.reached(), 8 * (kPrefetchesAtOnce + 1));
}

}  // namespace
}  // namespace sdk
