#include "sdk/attach/prefetch.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "sdk/clock.h"

#include "sdk/attach/download.h"
#include "tests/support/fake_attach.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::ReceiveTest;
using testing_support::T;

class PrefetchTest : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    setPrefetchDownloader(downloadFile);
  }
  fake::Attachments files_{server_};
};

// The fetch prefetches with the attachment download: an audio file, an
// image's thumbnail, else the image, a video's thumbnail; each arrives
// verified in the store.
TEST_F(PrefetchTest, FetchDownloadsWhatViewsShowAtOnce) {
  auto audio = Encrypted("g", "bob", "audio", T(1), json::object(), {"alice"});
  auto image = Encrypted("g", "bob", "image", T(2), json::object(), {"alice"});
  auto bare = Encrypted("g", "bob", "image", T(3), json::object(), {"alice"});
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
  auto pauses = std::make_shared<testing_support::Gate>();
  auto paused = std::make_shared<std::atomic<int>>(0);
  internal::SetSleepForTesting([pauses, paused](std::chrono::nanoseconds d) {
    if (d < std::chrono::seconds(1)) return std::this_thread::sleep_for(d);
    paused->fetch_add(1);
    pauses->Wait();
  });
  struct OpenAtEnd {
    std::shared_ptr<testing_support::Gate> gate;
    ~OpenAtEnd() { gate->Open(); }
  } openAtEnd{pauses};
  auto image = Encrypted("g", "bob", "image", T(1), json::object(), {"alice"});
  files_.Put("g", image.ID + ".thumbnail", "thumb");
  files_.Put("g", image.ID, "full");
  files_.DamageDownloads(image.ID + ".thumbnail", 8);
  mailbox_.Deliver("alice", image);
  Fetch();
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  pauses->Open();
  Prefetched();
  EXPECT_EQ(paused->load(), 8);
  EXPECT_EQ(testing_support::ReadFileText(store_.messages() + "g/" + image.ID), "full");
}

// While the prefetch thread is busy at most kMaxQueuedPrefetches wait; what
// comes beyond is dropped and logged as one count.
TEST_F(PrefetchTest, TheQueueIsBounded) {
  auto gate = std::make_shared<testing_support::Gate>();
  auto started = std::make_shared<std::atomic<bool>>(false);
  struct OpenAtEnd {
    std::shared_ptr<testing_support::Gate> gate;
    ~OpenAtEnd() { gate->Open(); }
  } openAtEnd{gate};
  ASSERT_TRUE(queuePrefetch([gate, started] {
    started->store(true);
    gate->Wait();
  }));
  ASSERT_TRUE(testing_support::Eventually([&] { return started->load(); }));
  auto ran = std::make_shared<std::atomic<size_t>>(0);
  size_t accepted = 0;
  for (size_t i = 0; i < kMaxQueuedPrefetches + 3; ++i) accepted += queuePrefetch([ran] { ran->fetch_add(1); });
  EXPECT_EQ(accepted, kMaxQueuedPrefetches);
  testing_support::LogCapture log;
  gate->Open();
  Prefetched();
  EXPECT_EQ(ran->load(), kMaxQueuedPrefetches);
  EXPECT_NE(log.Text().find("WARN  prefetch queue full: 3 dropped\n"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace sdk
