// Work asked for in one session never acts in the next: user A's work waits
// (a request held at the server, a retry pause, a turn, a full pool) while
// the host goes Offline and logs in as user B under another root. Then A's
// work ends with a failure result; nothing more is sent for A, nothing of
// B's requests carries A's work, and nothing of A's is written under B's
// root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/message/read_times.h"
#include "common/message/store.h"
#include "common/storage/storage.h"
#include "common/storage/unique_fd.h"
#include "sdk/attach/download.h"
#include "sdk/clock.h"
#include "sdk/fetch.h"
#include "sdk/collection/favorite.h"
#include "sdk/collection/note.h"
#include "sdk/forward.h"
#include "sdk/newer.h"
#include "sdk/notice/notice.h"
#include "sdk/notice/notice_memory.h"
#include "sdk/putting.h"
#include "sdk/send_genres.h"
#include "sdk/session.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/transport/serve.h"
#include "tests/support/fake_attach.h"
#include "tests/support/fake_collections.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/fake_messages.h"
#include "tests/support/fake_server.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using testing_support::Eventually;
namespace fs = std::filesystem;

// A's conversation; its name, like A's user id, marks what is A's.
constexpr char kGroup[] = "alicegroup";
constexpr char kNoteName[] = "1700000000000000001";

// Blocks every job of the background pool it is given until Open.
class PoolBlock {
 public:
  ~PoolBlock() { Open(); }
  void Fill() {
    for (int i = 0; i < kMaxBackgroundThreads; ++i) {
      runInBackground([this] {
        std::unique_lock lock(mu_);
        ++blocked_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
      });
    }
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return blocked_ == kMaxBackgroundThreads; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int blocked_ = 0;
  bool open_ = false;
};

// Two accounts of one server, A ("alice", token "tA") and B ("bob", token
// "tB"), each with a root of its own.
class TwoAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.AddUser("tA", "alice");
    server_.AddUser("tB", "bob");
    box_.SetMembers(kGroup, {"alice", "bob"});
  }
  void TearDown() override {
    pool_.Open();
    server_.Release("note.put");
    server_.Release("upload");
    server_.Release("download");
    server_.Release("note.remove");
    server_.Release("preview");
    server_.Release("online");
    EXPECT_TRUE(Eventually([] { return !internal::SyncsRunning(); }));
    internal::ResetPuttingForTesting();
    internal::ResetNoticesForTesting();
    internal::resetNewerForTesting();
    internal::ResetSessionForTesting();
    message::internal::ResetForTesting();
    storage::internal::ResetForTesting();
    EXPECT_TRUE(server_.Problems().empty());
  }

  // Waits for the login's own requests (the synchronisations) of token.
  void AwaitLoginWork(const std::string& token) {
    ASSERT_TRUE(Eventually([&] {
      for (const auto& r : server_.Requests("note.sync")) {
        if (r.form.contains("token") && r.form.at("token") == token) return true;
      }
      return false;
    }));
  }

  // The requests sent with token.
  std::vector<fake::Request> RequestsOf(const std::string& token) const {
    std::vector<fake::Request> out;
    for (auto& r : server_.Requests()) {
      if (r.form.contains("token") && r.form.at("token") == token) out.push_back(r);
    }
    return out;
  }

 public:
  // Polls for the task's result; "" after 10 seconds.
  static std::string AwaitResult(const std::string& id) {
    std::string result;
    Eventually([&] { return !(result = Async(id)).empty(); });
    return result;
  }

 protected:
  // The files under B's root, but for its logs, that hold a text of A's.
  std::vector<std::string> FilesOfAUnderB() const {
    std::vector<std::string> found;
    if (!fs::exists(rootB_)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(rootB_)) {
      const std::string path = entry.path().string();
      if (path.find("/logs") != std::string::npos) continue;
      if (path.find("alice") != std::string::npos) {
        found.push_back(path);
        continue;
      }
      if (!entry.is_regular_file()) continue;
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      if (bytes.str().find("alice") != std::string::npos) found.push_back(path);
    }
    return found;
  }

 public:
  testing_support::TempDir base_;
  const std::string rootA_ = base_.Sub("a");
  const std::string rootB_ = base_.Sub("b");
  fake::FakeServer server_;
  fake::MessageBox box_{server_};
  fake::Attachments files_{server_};
  fake::Collections collections_{server_};
  PoolBlock pool_;
};

class SessionSwitchTest;

struct SwitchCase {
  const char* name;
  // Starts A's work; returns the ids of its tasks.
  std::function<std::vector<std::string>(SessionSwitchTest&)> start;
  // True once the work waits; polled.
  std::function<bool(SessionSwitchTest&)> waiting;
  // Runs after the switch, before the work goes on (optional).
  std::function<void(SessionSwitchTest&)> switched = nullptr;
  // Lets the work go on (optional).
  std::function<void(SessionSwitchTest&)> release = nullptr;
  // True once work without a result has ended; polled (optional).
  std::function<bool(SessionSwitchTest&)> ended = nullptr;
  // Whether the host's file (hostFile_) must be kept.
  bool keepsHostFile = false;
  // Further checks once the work has ended (optional).
  std::function<void(SessionSwitchTest&)> check = nullptr;
};

class SessionSwitchTest : public TwoAccounts, public ::testing::WithParamInterface<SwitchCase> {
 protected:
  void SetUp() override {
    TwoAccounts::SetUp();
    // The synchronisations after each login end at once.
    collections_.Down("favorite.sync", 1000);
    collections_.Down("note.sync", 1000);
    ASSERT_TRUE(isSuccess(Init(rootA_, server_.url(), "alice", "tA", "false")));
    Groups(nlohmann::json{{kGroup, {"alice", "bob"}}}.dump());
    AwaitLoginWork("tA");
    // A's synchronisations have ended: a pass still running would meet the
    // work a case holds (take its held request, or wait for its note).
    ASSERT_TRUE(Eventually([] { return !internal::SyncsRunning(); }));
    hostFile_ = base_.Sub("host.bin");
    std::ofstream(hostFile_) << std::string(300000, 'x');
  }

  // A's text, sent and stored: its id and the name of its local copy.
 public:
  std::pair<std::string, std::string> SentText() {
    std::string id = SendText(kGroup, "", "", "original of alice");
    EXPECT_TRUE(isSuccess(AwaitResult(id)));
    return {id, snapshotPutting().at(id).Time};
  }

 protected:
  // Offline, then B logs in under another root.
  void Switch() {
    Offline();
    ASSERT_TRUE(isSuccess(Init(rootB_, server_.url(), "bob", "tB", "false")));
    AwaitLoginWork("tB");
  }

 public:
  std::string hostFile_;
  std::string resent_;
  std::string sent_;
  storage::UniqueFd pipe_;  // the writing end of a host's file that is a pipe
};

// The actions B's login sends on its own.
const std::set<std::string> kLoginActions = {"online",    "status",            "parallel",     "history",
                                             "favorite.sync", "favorite.download", "note.sync", "note.download"};

TEST_P(SessionSwitchTest, WorkOfOneSessionDoesNothingInTheNext) {
  const SwitchCase& c = GetParam();
  std::vector<std::string> ids = c.start(*this);
  ASSERT_TRUE(Eventually([&] { return c.waiting(*this); }));
  Switch();
  const size_t sentForA = RequestsOf("tA").size();
  if (c.switched) c.switched(*this);
  if (c.release) c.release(*this);

  for (const std::string& id : ids) {
    std::string result = AwaitResult(id);
    ASSERT_FALSE(result.empty()) << id;
    EXPECT_FALSE(isSuccess(result)) << result;
  }
  if (c.ended) ASSERT_TRUE(Eventually([&] { return c.ended(*this); }));
  ASSERT_TRUE(Eventually([] { return !internal::SyncsRunning(); }));
  EXPECT_EQ(RequestsOf("tA").size(), sentForA) << "sent for A after the switch";
  for (const auto& r : RequestsOf("tB")) EXPECT_TRUE(kLoginActions.contains(r.action)) << r.action;
  EXPECT_EQ(FilesOfAUnderB(), std::vector<std::string>());
  if (c.keepsHostFile) EXPECT_TRUE(fs::exists(hostFile_));
  if (c.check) c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Work, SessionSwitchTest,
    ::testing::Values(
        // Two edits of one note: the second waits for the first's turn, the
        // first for its "note.put".
        SwitchCase{
            .name = "NoteEditsWaitingTheirTurn",
            .start =
                [](SessionSwitchTest& t) {
                  t.server_.Hold("note.put");
                  return std::vector<std::string>{PutNote("0", "subject", "preview", "text of alice", kNoteName),
                                                  PutNote("0", "edited", "preview", "alice again", kNoteName)};
                },
            .waiting = [](SessionSwitchTest& t) { return t.server_.AwaitHeld("note.put"); },
            .release = [](SessionSwitchTest& t) { t.server_.Release("note.put"); },
        },
        // A file send whose first piece is held at the server.
        SwitchCase{
            .name = "FileSendWithAHeldUpload",
            .start =
                [](SessionSwitchTest& t) {
                  t.server_.Hold("upload");
                  return std::vector<std::string>{SendFile(kGroup, "", "", t.hostFile_, "{}")};
                },
            .waiting = [](SessionSwitchTest& t) { return t.server_.AwaitHeld("upload"); },
            .release = [](SessionSwitchTest& t) { t.server_.Release("upload"); },
        },
        // A file send queued behind a full pool: it starts after the switch.
        SwitchCase{
            .name = "FileSendQueuedBeforeTheSwitch",
            .start =
                [](SessionSwitchTest& t) {
                  t.pool_.Fill();
                  return std::vector<std::string>{SendFile(kGroup, "", "", t.hostFile_, "{}")};
                },
            .waiting = [](SessionSwitchTest&) { return true; },
            .release = [](SessionSwitchTest& t) { t.pool_.Open(); },
            .keepsHostFile = true,
        },
        // A file send still copying the host's file into the store (a pipe
        // that ends after the switch): the copy, made in A's root, goes
        // from there.
        SwitchCase{
            .name = "FileSendCopyingIntoTheStore",
            .start =
                [](SessionSwitchTest& t) {
                  t.hostFile_ = t.base_.Sub("host.pipe");
                  EXPECT_EQ(::mkfifo(t.hostFile_.c_str(), 0600), 0);
                  // Read and write: opens without waiting for the reader.
                  t.pipe_ = storage::UniqueFd(::open(t.hostFile_.c_str(), O_RDWR | O_CLOEXEC));
                  EXPECT_EQ(::write(t.pipe_.get(), "bytes", 5), 5);
                  t.sent_ = SendFile(kGroup, "", "", t.hostFile_, "{}");
                  return std::vector<std::string>{t.sent_};
                },
            .waiting =
                [](SessionSwitchTest& t) {
                  return fs::exists(t.rootA_ + "/messages/" + kGroup + "/" + t.sent_);
                },
            .release = [](SessionSwitchTest& t) { t.pipe_.reset(); },
            .keepsHostFile = true,
            .check =
                [](SessionSwitchTest& t) {
                  EXPECT_FALSE(fs::exists(t.rootA_ + "/messages/" + kGroup + "/" + t.sent_));
                },
        },
        // A text send waiting out the pause after a refused "put".
        SwitchCase{
            .name = "TextSendInItsRetryPause",
            .start =
                [](SessionSwitchTest& t) {
                  t.server_.SetFault("put", fake::Fault{.status = 503, .first = 1});
                  return std::vector<std::string>{SendText(kGroup, "", "", "hello from alice")};
                },
            .waiting =
                [](SessionSwitchTest& t) {
                  return t.server_.Requests("put").size() == 1 && internal::PendingPausesForTesting() > 0;
                },
        },
        // A forward waiting out the pause after a refused "put".
        SwitchCase{
            .name = "ForwardInItsRetryPause",
            .start =
                [](SessionSwitchTest& t) {
                  auto [id, name] = t.SentText();
                  t.server_.SetFault("put", fake::Fault{.status = 503, .first = 2});
                  return std::vector<std::string>{SendFileTo(kGroup, "", name, kGroup)};
                },
            .waiting =
                [](SessionSwitchTest& t) {
                  return t.server_.Requests("put").size() == 2 && internal::PendingPausesForTesting() > 0;
                },
        },
        // A re-send of a failed message waiting out the pause after a
        // refused "put" (it keeps no result).
        SwitchCase{
            .name = "ReSendInItsRetryPause",
            .start =
                [](SessionSwitchTest& t) {
                  t.server_.SetFault("put", fake::Fault{.status = 503, .first = 4});
                  internal::SetWaitCapForTesting(std::chrono::milliseconds(1));
                  std::string id = SendText(kGroup, "", "", "failed text of alice");
                  EXPECT_FALSE(isSuccess(t.AwaitResult(id)));
                  internal::SetWaitCapForTesting(std::chrono::nanoseconds(-1));
                  ReSend(id);
                  t.resent_ = id;
                  return std::vector<std::string>{};
                },
            .waiting =
                [](SessionSwitchTest& t) {
                  return t.server_.Requests("put").size() == 4 && internal::PendingPausesForTesting() > 0;
                },
            // The re-send lets go of the message when it ends.
            .ended = [](SessionSwitchTest& t) { return SendClaim(t.resent_).held(); },
        },
        // A download whose request is held at the server.
        SwitchCase{
            .name = "DownloadWithAHeldRequest",
            .start =
                [](SessionSwitchTest& t) {
                  t.files_.Put(kGroup, "file-of-alice", "bytes of alice");
                  t.server_.Hold("download");
                  return std::vector<std::string>{Download(kGroup, "file-of-alice", "14")};
                },
            .waiting = [](SessionSwitchTest& t) { return t.server_.AwaitHeld("download"); },
            .release = [](SessionSwitchTest& t) { t.server_.Release("download"); },
        },
        // A note's removal whose request is held at the server.
        SwitchCase{
            .name = "NoteRemovalWithAHeldRequest",
            .start =
                [](SessionSwitchTest& t) {
                  t.server_.Hold("note.remove");
                  return std::vector<std::string>{RemoveNote("0", "note-of-alice", kNoteName)};
                },
            .waiting = [](SessionSwitchTest& t) { return t.server_.AwaitHeld("note.remove"); },
            .release = [](SessionSwitchTest& t) { t.server_.Release("note.remove"); },
        },
        // A preview whose request is held at the server: its reply, for A,
        // is not handed over after the switch.
        SwitchCase{
            .name = "PreviewWithAHeldRequest",
            .start =
                [](SessionSwitchTest& t) {
                  t.files_.Put(kGroup, "file-of-alice", "bytes of alice");
                  t.server_.Hold("preview");
                  return std::vector<std::string>{Preview(kGroup, "file-of-alice", "key")};
                },
            .waiting = [](SessionSwitchTest& t) { return t.server_.AwaitHeld("preview"); },
            .release = [](SessionSwitchTest& t) { t.server_.Release("preview"); },
        },
        // What A's session keeps in memory (the conversations, the read
        // times, the unread counts) is written nowhere under B's root when
        // B's session writes its own.
        SwitchCase{
            .name = "WhatTheSessionKeptInMemory",
            .start =
                [](SessionSwitchTest&) {
                  message::SetReadTime(kGroup, "alice", 1'700'000'000'000'000'001);
                  return std::vector<std::string>{};
                },
            .waiting = [](SessionSwitchTest&) { return true; },
            .switched =
                [](SessionSwitchTest&) {
                  rememberNotice("a notice of bob");
                  message::internal::storeRead();
                  saveNewer();
                },
        }),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// A synchronisation pass of A's that still runs when B logs in (held at
// the server) is followed by one for B: B's login is not left without its
// synchronisation because a pass of the ended session was running.
using LoginSyncTest = TwoAccounts;

TEST_F(LoginSyncTest, APassOfTheEndedSessionIsFollowedByTheNextLogins) {
  ASSERT_TRUE(isSuccess(Init(rootA_, server_.url(), "alice", "tA", "false")));
  AwaitLoginWork("tA");
  ASSERT_TRUE(Eventually([] { return !internal::SyncsRunning(); }));
  collections_.Hold("favorite.sync");
  GetFavorite("0", "", "", "", "");  // a listing asks for a pass
  ASSERT_TRUE(collections_.AwaitHeld("favorite.sync"));

  Offline();
  ASSERT_TRUE(isSuccess(Init(rootB_, server_.url(), "bob", "tB", "false")));
  AwaitLoginWork("tB");
  collections_.Release("favorite.sync");
  EXPECT_TRUE(Eventually([&] {
    for (const auto& r : RequestsOf("tB")) {
      if (r.action == "favorite.sync") return true;
    }
    return false;
  }));
}

// A pass asked for after Offline (a listing's, or one that followed a pass
// still running at Offline) finds no login: it asks the server nothing,
// also with the login's own synchronisations held at the server then.
TEST_F(LoginSyncTest, APassAfterOfflineAsksTheServerNothing) {
  ASSERT_TRUE(isSuccess(Init(rootA_, server_.url(), "alice", "tA", "false")));
  AwaitLoginWork("tA");
  ASSERT_TRUE(Eventually([] { return !internal::SyncsRunning(); }));
  collections_.Hold("note.sync");
  GetNote("0", "", "20", "");  // a listing asks for a pass
  ASSERT_TRUE(collections_.AwaitHeld("note.sync"));
  GetFavorite("0", "", "", "20", "");
  GetNote("0", "", "20", "");  // one more after the held one

  Offline();
  const size_t before = server_.Requests().size();
  collections_.Release("note.sync");
  GetFavorite("0", "", "", "20", "");
  GetNote("0", "", "20", "");
  ASSERT_TRUE(Eventually([] { return !internal::SyncsRunning(); }));
  const std::vector<fake::Request> all = server_.Requests();
  for (size_t i = before; i < all.size(); ++i) ADD_FAILURE() << "sent after Offline: " << all[i].action;
}

// A request that passed the transport's session check just before Offline
// (a synchronisation's listing, held between that check and its sending)
// is not sent once Offline has returned.
class HeldAfterCheck {
 public:
  // Holds the first request of action until Release.
  static void Hold(const char* action) {
    std::lock_guard lock(mu_);
    action_ = action;
    held_ = released_ = false;
    serve_internal::setAfterSessionCheckForTesting(&Hook);
  }
  static bool Held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  static void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  ~HeldAfterCheck() {
    Release();
    serve_internal::setAfterSessionCheckForTesting(nullptr);
  }

 private:
  static void Hook(const std::string& action) {
    std::unique_lock lock(mu_);
    if (action != action_ || held_) return;
    held_ = true;
    changed_.wait(lock, [] { return released_; });
  }
  static inline std::mutex mu_;
  static inline std::condition_variable changed_;
  static inline std::string action_;
  static inline bool held_ = false;
  static inline bool released_ = false;
};

TEST_F(LoginSyncTest, ARequestCheckedBeforeOfflineIsNotSentAfterIt) {
  ASSERT_TRUE(isSuccess(Init(rootA_, server_.url(), "alice", "tA", "false")));
  AwaitLoginWork("tA");
  ASSERT_TRUE(Eventually([] { return !internal::SyncsRunning(); }));
  HeldAfterCheck held;
  held.Hold("note.sync");
  GetNote("0", "", "20", "");  // a listing asks for a pass
  ASSERT_TRUE(Eventually([] { return HeldAfterCheck::Held(); }));

  Offline();
  const size_t before = server_.Requests().size();
  held.Release();
  ASSERT_TRUE(Eventually([] { return !internal::SyncsRunning(); }));
  const std::vector<fake::Request> all = server_.Requests();
  for (size_t i = before; i < all.size(); ++i) ADD_FAILURE() << "sent after Offline: " << all[i].action;
}

// A login that a later call overtakes: A's Init waits for its "online"
// reply (held at the server) or in the pause after a refused one, while
// the host goes Offline or logs in as B under another root. A's login then
// applies nothing and its Init fails: the session is the later call's, and
// nothing is sent with A's token but A's "online", fetched for A or written
// of A's anywhere.
struct LoginRaceCase {
  const char* name;
  bool inPause;    // A waits in its retry pause, not for its reply
  bool byOffline;  // the later call is Offline, not B's Init
};

class LoginRaceTest : public TwoAccounts, public ::testing::WithParamInterface<LoginRaceCase> {
 protected:
  void SetUp() override {
    TwoAccounts::SetUp();
    box_.SetMembers(kBobGroup, {"bob", "carol"});
    // What A's login would fetch and synchronise.
    message::Message waiting;
    waiting.ID = "waiting-for-alice";
    waiting.Group = kGroup;
    waiting.Sender = "carol";
    waiting.Genre = "text";
    waiting.Time = 1'700'000'000'000'000'000;
    mail_.Deliver("alice", waiting);
    collections_.SetFile("alice", "note", "0", "alicenote.1000", "note of alice");
  }
  void TearDown() override {
    OpenPause();
    EXPECT_TRUE(Eventually([] { return internal::fetchIdleForTesting(); }));
    internal::SetSleepForTesting(nullptr);
    TwoAccounts::TearDown();
  }

  // Makes the first pause of A's login wait until OpenPause; the others,
  // and those of other threads, pass at once.
  void HoldThePause() {
    internal::SetSleepForTesting([this](std::chrono::nanoseconds) {
      if (!inLoginA) return;
      std::unique_lock lock(mu_);
      if (pauses_++ > 0) return;
      changed_.notify_all();
      changed_.wait(lock, [this] { return pauseOpen_; });
    });
  }
  bool Paused() {
    std::lock_guard lock(mu_);
    return pauses_ > 0;
  }

 public:
  void OpenPause() {
    std::lock_guard lock(mu_);
    pauseOpen_ = true;
    changed_.notify_all();
  }

  static constexpr char kBobGroup[] = "bobgroup";
  static thread_local bool inLoginA;  // on the thread of A's Init
  fake::Mailbox mail_{server_, &box_};
  std::mutex mu_;
  std::condition_variable changed_;
  int pauses_ = 0;
  bool pauseOpen_ = false;
};

thread_local bool LoginRaceTest::inLoginA = false;

TEST_P(LoginRaceTest, AnOvertakenLoginAppliesNothing) {
  const LoginRaceCase& c = GetParam();
  if (c.inPause) {
    HoldThePause();
    server_.SetFault("online", fake::Fault{.status = 503, .first = 1});
  } else {
    server_.Hold("online");
  }
  std::string resultA;
  {
    std::jthread loginA([&] {
      inLoginA = true;
      resultA = Init(rootA_, server_.url(), "alice", "tA", "false");
    });
    // Lets A's login go on before it is joined, also when a check ends
    // the test.
    struct LetGo {
      LoginRaceTest* t;
      ~LetGo() {
        t->OpenPause();
        t->server_.Release("online");
      }
    } letGo{this};
    if (c.inPause) {
      ASSERT_TRUE(Eventually([&] { return Paused(); }));
    } else {
      ASSERT_TRUE(server_.AwaitHeld("online"));
    }
    // The later call neither waits for A's login nor is undone by it.
    if (c.byOffline) {
      Offline();
    } else {
      ASSERT_TRUE(isSuccess(Init(rootB_, server_.url(), "bob", "tB", "false")));
    }
  }
  EXPECT_FALSE(isSuccess(resultA)) << resultA;

  if (c.byOffline) {
    EXPECT_EQ(currentUser(), "");
    EXPECT_EQ(sessionToken(), "");
    EXPECT_TRUE(isOffline());
  } else {
    EXPECT_EQ(rootDir(), rootB_ + "/");
    EXPECT_EQ(currentUser(), "bob");
    EXPECT_EQ(userSecret(), crypto::KeyPrefix() + "bob");
    EXPECT_EQ(sessionToken(), "tB");
    AwaitLoginWork("tB");
    // A text into B's conversation goes with B's token, from B.
    Groups(nlohmann::json{{kBobGroup, {"bob", "carol"}}}.dump());
    const std::string id = SendText(kBobGroup, "", "", "hello from bob");
    EXPECT_TRUE(isSuccess(AwaitResult(id)));
    for (const fake::Request& put : server_.Requests("put")) EXPECT_EQ(put.form.at("token"), "tB");
    std::vector<fake::Posted> posted = box_.Accepted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].record.Sender, "bob");
    EXPECT_EQ(posted[0].poster, "bob");
  }
  fetchNow();
  ASSERT_TRUE(Eventually([] { return internal::fetchIdleForTesting(); }));

  EXPECT_EQ(mail_.Pending("alice"), std::vector<std::string>{"waiting-for-alice"}) << "A's message was taken";
  for (const fake::Request& r : RequestsOf("tA")) EXPECT_EQ(r.action, "online");
  EXPECT_EQ(FilesOfAUnderB(), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(rootA_ + "/note/0/alicenote.1000"));
}

INSTANTIATE_TEST_SUITE_P(
    Login, LoginRaceTest,
    ::testing::Values(LoginRaceCase{.name = "InitWhileTheReplyIsOut", .inPause = false, .byOffline = false},
                      LoginRaceCase{.name = "OfflineWhileTheReplyIsOut", .inPause = false, .byOffline = true},
                      LoginRaceCase{.name = "InitDuringTheRetryPause", .inPause = true, .byOffline = false},
                      LoginRaceCase{.name = "OfflineDuringTheRetryPause", .inPause = true, .byOffline = true}),
    [](const ::testing::TestParamInfo<LoginRaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdk
