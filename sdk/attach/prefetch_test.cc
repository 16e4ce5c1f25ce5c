#include "sdk/attach/prefetch.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/attach/download.h"
#include "sdk/clock.h"
#include "sdk/session.h"
#include "tests/support/fake_attach.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::Name;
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

// A gate that work waits at until Open, or until the test ends, counting
// the waits reached.
class HeldGate {
 public:
  HeldGate() = default;
  ~HeldGate() { Open(); }
  HeldGate(const HeldGate&) = delete;
  HeldGate& operator=(const HeldGate&) = delete;

  // Counts a wait and waits; kept by shared pointer, so it may be called
  // after the test's body.
  std::function<void()> Hold() const {
    return [gate = gate_, held = held_] {
      held->fetch_add(1);
      gate->Wait();
    };
  }
  void Open() { gate_->Open(); }
  int held() const { return held_->load(); }

 private:
  std::shared_ptr<testing_support::Gate> gate_ = std::make_shared<testing_support::Gate>();
  std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
};

class PrefetchTest : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    setPrefetchDownloader(downloadFileSteps);
  }
  // Ends the session, then logs alice in again with the same token.
  static void NewSession() {
    Offline();
    setCurrentUser("alice");
    setSessionToken("tok");
    setOffline(false);
  }
  // The names of the files the server was asked to download, once for each
  // request.
  std::multiset<std::string> DownloadsAsked() const {
    std::multiset<std::string> asked;
    for (const auto& r : server_.Requests("download")) asked.insert(r.form.at("name"));
    return asked;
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
    accepted += queuePrefetch("g", {{"f" + std::to_string(i), 1}}, sessionNumber());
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

// A prefetch fetches a thumbnail of at most kMaxPrefetchThumbnailBytes, an
// audio file or image of at most the size its body gives, and none above
// kMaxPrefetchFileBytes: an oversize file is neither fetched nor left
// partly in the store, and a reply over the bound is not asked for again.
TEST_F(PrefetchTest, APrefetchFetchesNothingOverItsBound) {
  struct Case {
    std::string label, genre;
    json body;
    std::string name;  // "" the attachment, else its suffix
    int64_t bytes;     // held on the server
    bool asked;        // whether the prefetch asks the server for it (once)
  };
  const std::vector<Case> cases = {
      {"thumbnail over its bound", "video", json::object(), ".thumbnail", kMaxPrefetchThumbnailBytes + 1, true},
      {"audio longer than its body says", "audio", {{"size", 5}}, "", 6, true},
      {"audio over the bound", "audio", {{"size", kMaxPrefetchFileBytes + 1}}, "", 7, false},
      {"image over the bound", "image", {{"size", kMaxPrefetchFileBytes + 1}}, "", 7, false},
      {"audio without a size", "audio", json::object(), "", 5, false},
      {"audio with a size text", "audio", {{"size", "5"}}, "", 5, false},
      {"audio with a fraction", "audio", {{"size", 4.5}}, "", 5, false},
  };
  std::vector<std::string> names;
  for (size_t i = 0; i < cases.size(); ++i) {
    auto m = Encrypted("g", "bob", cases[i].genre, T(static_cast<int64_t>(i)), cases[i].body, {"alice"});
    names.push_back(m.ID + cases[i].name);
    files_.Put("g", names.back(), std::string(static_cast<size_t>(cases[i].bytes), 'x'));
    mailbox_.Deliver("alice", m);
  }
  Fetch();
  Prefetched();
  const std::multiset<std::string> asked = DownloadsAsked();
  const std::string dir = store_.messages() + "g/";
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(message::Exists("g", names[i])) << cases[i].label;
    EXPECT_FALSE(std::filesystem::exists(dir + names[i] + ".downloading")) << cases[i].label;
    EXPECT_EQ(asked.count(names[i]), cases[i].asked ? 1u : 0u) << cases[i].label;
    EXPECT_TRUE(Stored(static_cast<int64_t>(i))) << cases[i].label;
  }
}

// Prefetches queued in one session do not run in the next: those waiting
// for a turn when the session ends never ask the server, also when the
// next session logs in with the same token.
TEST_F(PrefetchTest, ASessionChangeDropsQueuedPrefetches) {
  HeldGate downloads;
  files_.OnRequest([hold = downloads.Hold()](const fake::Request& req) {
    if (req.action == "download") hold();
  });
  std::vector<std::string> thumbnails;
  for (int i = 0; i < kPrefetchesAtOnce + 3; ++i) {
    auto m = Encrypted("g", "bob", "image", T(i), json::object(), {"alice"});
    thumbnails.push_back(m.ID + ".thumbnail");
    files_.Put("g", thumbnails.back(), "thumb");
    mailbox_.Deliver("alice", m);
  }
  Fetch();
  ASSERT_TRUE(testing_support::Eventually([&] { return downloads.held() > 0; }));
  NewSession();
  downloads.Open();
  Prefetched();
  files_.OnRequest(nullptr);
  const std::multiset<std::string> asked = DownloadsAsked();
  for (size_t i = kPrefetchesAtOnce; i < thumbnails.size(); ++i) {
    EXPECT_FALSE(asked.contains(thumbnails[i])) << i;
    EXPECT_FALSE(message::Exists("g", thumbnails[i])) << i;
  }
}

// A prefetch waiting out a retry pause on the timer when its session ends
// ends at once, without another attempt, instead of going on for minutes.
TEST_F(PrefetchTest, ASessionChangeEndsAPausedPrefetch) {
  internal::SetSleepForTesting({});  // pauses on the timer, in real time
  auto image = Encrypted("g", "bob", "image", T(1), json::object(), {"alice"});
  files_.Put("g", image.ID + ".thumbnail", "thumb");
  files_.DamageDownloads(image.ID + ".thumbnail", 8);
  const size_t pending = internal::PendingPausesForTesting();
  mailbox_.Deliver("alice", image);
  Fetch();
  ASSERT_TRUE(testing_support::Eventually([&] { return internal::PendingPausesForTesting() > pending; }));
  NewSession();
  Prefetched();
  EXPECT_EQ(server_.Requests("download").size(), 1u);
  EXPECT_FALSE(message::Exists("g", image.ID + ".thumbnail"));
}

// A fetch that goes on across Offline and a new login does nothing for the
// new session: the quoted message it receives after the change and the
// messages of its batch are neither stored nor acknowledged (the server
// hands them to the old account's next fetch), and none of their files is
// asked for.
TEST_F(PrefetchTest, AFetchAcrossASessionChangeQueuesNoPrefetch) {
  auto quoted = Encrypted("g", "bob", "image", T(1), json::object(), {"alice"});
  auto quote = Encrypted("g", "bob", "quote", T(2), {{"time", Name(1)}}, {"alice"});
  auto after = Encrypted("g", "bob", "image", T(3), json::object(), {"alice"});
  for (const auto* m : {&quoted, &after}) files_.Put("g", m->ID + ".thumbnail", "thumb");
  // The fetch waits in the middle of its batch for the quoted message.
  HeldGate quotes;
  server_.Handle("get.one", [hold = quotes.Hold(), wire = testing_support::WireOf(quoted)](const fake::Request&) {
    hold();
    return fake::Reply{200, json{{"code", 0}, {"data", wire.base64}, {"message", wire.sum}}.dump()};
  });
  mailbox_.Deliver("alice", quote);
  mailbox_.Deliver("alice", after);
  startFetch();
  ASSERT_TRUE(testing_support::Eventually([&] { return quotes.held() == 1; }));
  NewSession();
  quotes.Open();
  ASSERT_TRUE(testing_support::Eventually([] { return internal::fetchIdleForTesting(); }));
  Prefetched();
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(Stored(i)) << i;
  EXPECT_EQ(mailbox_.Pending("alice").size(), 2u);
  EXPECT_TRUE(server_.Requests("sum").empty());
  EXPECT_TRUE(DownloadsAsked().empty());
  for (const auto* m : {&quoted, &after}) EXPECT_FALSE(message::Exists("g", m->ID + ".thumbnail"));
}

// A prefetch whose download's wait has already ended (its file's turn,
// free at once) keeps its turn and its place: a prefetch queued behind
// kPrefetchesAtOnce working ones does not start before one of them ends.
TEST_F(PrefetchTest, AFreeFileKeepsThePrefetchsTurn) {
  HeldGate queued, working;
  auto mu = std::make_shared<std::mutex>();
  auto started = std::make_shared<std::vector<std::string>>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  // Each download starts once every prefetch is queued, waits for an event
  // that has happened already, then works until the test lets it end.
  setPrefetchDownloader([=, queuedHold = queued.Hold(), workingHold = working.Hold()](
                            const std::string&, const std::string& name, int64_t, std::function<bool()>,
                            std::function<void(int)> done) {
    queuedHold();
    {
      std::lock_guard lock(*mu);
      started->push_back(name);
    }
    return StepsOf({[] { return std::optional<Wait>(Wait([](std::function<void()>) { return true; })); },
                    [=]() -> std::optional<Wait> {
                      workingHold();
                      ran->fetch_add(1);
                      done(0);
                      return std::nullopt;
                    }});
  });
  std::vector<std::string> names;
  for (int i = 0; i <= kPrefetchesAtOnce; ++i) {
    names.push_back("f" + std::to_string(i));
    ASSERT_TRUE(queuePrefetch("g", {{names.back(), 1}}, sessionNumber()));
  }
  queued.Open();
  ASSERT_TRUE(testing_support::Eventually([&] { return working.held() == kPrefetchesAtOnce; }));
  {
    std::lock_guard lock(*mu);
    EXPECT_EQ(std::set<std::string>(started->begin(), started->end()),
              std::set<std::string>(names.begin(), names.end() - 1));
  }
  working.Open();
  Prefetched();
  EXPECT_EQ(ran->load(), kPrefetchesAtOnce + 1);
}

}  // namespace
}  // namespace sdk
