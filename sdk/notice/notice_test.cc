#include "sdk/notice/notice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "common/crypto/ecc.h"
#include "common/crypto/key.h"
#include "common/message/encrypt.h"
#include "common/message/store.h"
#include "sdk/arenas.h"
#include "sdk/notice/notice_memory.h"
#include "sdk/notice/real.h"
#include "sdk/putting.h"
#include "sdk/result.h"
#include "sdk/session.h"
#include "sdk/session_values.h"
#include "tests/support/allocator.h"
#include "tests/support/engine_store.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::HeldBytes;
using testing_support::kOwnAllocator;
using testing_support::Name;
using testing_support::Plain;
using testing_support::Store;
using testing_support::T;
using testing_support::Wire;
using testing_support::WireOf;

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::ResetNoticesForTesting();
    internal::ResetRealForTesting();
    setOffline(false);
  }
  void TearDown() override {
    internal::ResetNoticesForTesting();
    internal::ResetRealForTesting();
    setOffline(false);
  }

  static message::Message Notice(int64_t n, const json& object) {
    return Encrypted("g", "bob", "notice", T(n), object, {"alice", "bob"});
  }
  // A call signal at time n in the given state.
  static std::shared_ptr<message::Message> Signal(int64_t n, const std::string& state) {
    return std::make_shared<message::Message>(
        Plain("g", "bob", "real", T(n), {{"real", json({{"rcid", "r"}, {"state", state}}).dump()}}));
  }
  // The time of the signal GetReal hands out, or "" for none.
  static std::string RealTime() {
    std::string got = GetReal();
    return got.empty() ? "" : json::parse(got)["data"]["time"].get<std::string>();
  }

  testing_support::EngineStore store_{"alice"};
};

TEST_F(NoticeTest, QueuedNoticesAreHandedOutOnceInOrder) {
  EXPECT_EQ(GetNotice(), "");
  auto first = Notice(1, {{"type", "join"}, {"who", "carol"}});
  auto second = Notice(2, {{"type", "leave"}});
  putNotice(first);
  putNotice(second);
  json got = json::parse(GetNotice());
  EXPECT_EQ(got["code"], 0);
  ASSERT_EQ(got["data"].size(), 2u);
  EXPECT_EQ(got["data"][0], json({{"id", first.ID},
                                  {"group", "g"},
                                  {"sender", "bob"},
                                  {"genre", "notice"},
                                  {"secret", ""},
                                  {"meta", ""},
                                  {"body", {{"type", "join"}, {"who", "carol"}}},
                                  {"time", Name(1)},
                                  {"putting", 0}}));
  EXPECT_EQ(got["data"][1]["body"], json({{"type", "leave"}}));
  EXPECT_EQ(GetNotice(), "");
}

TEST_F(NoticeTest, DeleteNoticeEmptiesItsConversation) {
  setGroupMembers(std::make_shared<GroupTable>(GroupTable{{"doomed", {"alice", "bob"}}}));
  Store(Encrypted("doomed", "bob", "text", T(1), {{"text", "x"}}, {"alice"}));
  Store(Encrypted("kept", "bob", "text", T(1), {{"text", "x"}}, {"alice"}));
  putNotice(Notice(2, {{"type", "delete"}, {"group", "doomed"}}));
  EXPECT_FALSE(message::Exists("doomed", Name(1)));
  EXPECT_TRUE(message::Exists("kept", Name(1)));
  EXPECT_EQ(GetNotice(), "");
  setGroupMembers(std::make_shared<GroupTable>());
}

TEST_F(NoticeTest, DeleteNoticeEmptiesNothingOutsideTheStore) {
  Store(Encrypted("kept", "bob", "text", T(1), {{"text", "x"}}, {"alice"}));
  int64_t n = 1;
  for (json group : {json(".."), json("."), json("kept/.."), json(""), json(7)}) {
    putNotice(Notice(++n, {{"type", "delete"}, {"group", group}}));
    EXPECT_TRUE(message::Exists("kept", Name(1))) << group;
  }
  EXPECT_EQ(GetNotice(), "");
}

// A "delete" notice empties a conversation only when its sender belongs to
// it; one for a conversation the host never described waits until it does.
TEST_F(NoticeTest, DeleteNoticeNeedsASenderOfThatConversation) {
  setGroupMembers(std::make_shared<GroupTable>(
      GroupTable{{"ours", {"alice", "bob"}}, {"theirs", {"alice", "carol"}}}));
  struct Case {
    std::string group;
    bool emptied;
  } cases[] = {{"ours", true}, {"theirs", false}, {"undescribed", false}};
  int64_t n = 10;
  for (const auto& c : cases) {
    Store(Encrypted(c.group, "carol", "text", T(1), {{"text", "x"}}, {"alice"}));
    putNotice(Notice(++n, {{"type", "delete"}, {"group", c.group}}));  // from bob
    EXPECT_EQ(message::Exists(c.group, Name(1)), !c.emptied) << c.group;
  }
  describeGroups(GroupTable{{"undescribed", {"alice", "bob"}}});
  EXPECT_FALSE(message::Exists("undescribed", Name(1)));
  setGroupMembers(std::make_shared<GroupTable>());
}

// A "delete" empties its conversation up to its own time: a later message
// stays, and so does an outgoing message (its local copy and its file),
// which waits to be sent or re-sent.
TEST_F(NoticeTest, DeleteKeepsLaterAndOutgoingMessages) {
  setGroupMembers(std::make_shared<GroupTable>(GroupTable{{"g", {"alice", "bob"}}}));
  constexpr int64_t kLater = 1900000000000000000;  // after every time of this test
  Store(Encrypted("g", "bob", "text", T(1), {{"text", "x"}}, {"alice"}));
  Store(Encrypted("g", "bob", "text", kLater + 1, {{"text", "after"}}, {"alice"}));
  message::Message pending = Encrypted("g", "alice", "file", T(2), {{"name", "f"}}, {"alice", "bob"});
  ASSERT_FALSE(addPutting(pending).packet.empty());
  setPuttingState(pending.ID, kPuttingFailed);
  const std::string file = store_.messages() + "g/" + pending.ID;
  testing_support::WriteFileText(file, "the user's file");
  message::Message notice = Notice(0, {{"type", "delete"}, {"group", "g"}});
  notice.Time = kLater;
  putNotice(notice);
  EXPECT_FALSE(message::Exists("g", Name(1)));
  EXPECT_TRUE(message::Exists("g", std::to_string(kLater + 1)));
  EXPECT_TRUE(message::Exists("g", std::to_string(pending.Time)));
  EXPECT_EQ(testing_support::ReadFileText(file), "the user's file");
  EXPECT_EQ(isPutting(pending.ID), kPuttingFailed);
  internal::ResetPuttingForTesting();
  setGroupMembers(std::make_shared<GroupTable>());
}

// A notice that took effect takes none again after a restart (its "got"
// was lost, so the server hands it out again).
TEST_F(NoticeTest, ANoticeTakesEffectOnceAcrossRestarts) {
  setGroupMembers(std::make_shared<GroupTable>(GroupTable{{"g", {"alice", "bob"}}}));
  const message::Message remove = Notice(5, {{"type", "delete"}, {"group", "g"}});
  const message::Message join = Notice(6, {{"type", "join"}});
  putNotice(remove);
  putNotice(join);
  EXPECT_EQ(json::parse(GetNotice())["data"].size(), 1u);
  // Stored after the delete took effect, under an earlier time.
  Store(Encrypted("g", "bob", "text", T(1), {{"text", "late"}}, {"alice"}));
  internal::ResetNoticesForTesting();  // a new process
  putNotice(remove);
  putNotice(join);
  EXPECT_TRUE(message::Exists("g", Name(1)));
  EXPECT_EQ(GetNotice(), "");
  setGroupMembers(std::make_shared<GroupTable>());
}

TEST_F(NoticeTest, NoticesThatAreNotQueued) {
  struct Case {
    message::Message notice;
    std::string warning;
  } cases[] = {
      {Notice(1, {{"kind", "join"}}), R"(notice {"kind":"join"} type is missing)"},
      {Notice(2, {{"type", 3}}), R"(notice {"type":3} type is not a string)"},
      {Notice(3, json::array({"type"})), "unmarshal message err "},
      {Encrypted("g", "bob", "notice", T(4), {{"type", "x"}}, {"bob"}), "decrypt message err no encrypt body"},
  };
  for (const auto& c : cases) {
    testing_support::LogCapture log;
    putNotice(c.notice);
    EXPECT_NE(log.Text().find(c.warning), std::string::npos) << log.Text();
    EXPECT_EQ(GetNotice(), "");
  }
}

// A notice handed out again at every fetch (its store write fails) stays
// remembered however many other notices come between, so it never takes
// effect again.
TEST_F(NoticeTest, ANoticeHandedOutAgainStaysRemembered) {
  setGroupMembers(std::make_shared<GroupTable>(GroupTable{{"g", {"alice", "bob"}}}));
  const message::Message stuck = Notice(1, {{"type", "delete"}, {"group", "g"}});
  putNotice(stuck);
  Store(Encrypted("g", "bob", "text", T(2), {{"text", "x"}}, {"alice"}));
  // Notices for bob alone: each a new id, none for this user.
  message::Message other = Encrypted("g", "bob", "notice", T(3), {{"type", "x"}}, {"bob"});
  testing_support::LogCapture quiet;
  for (int round = 0, n = 0; round < 3; ++round) {
    putNotice(stuck);
    for (int i = 0; i < 10000; ++i) {
      other.ID = "other-" + std::to_string(++n);
      putNotice(other);
    }
  }
  putNotice(stuck);
  EXPECT_TRUE(message::Exists("g", Name(2)));
  setGroupMembers(std::make_shared<GroupTable>());
}

// A queued notice is on disk before it is remembered: a process killed
// between the two, or while it appended the notice, hands each notice out
// once.
TEST_F(NoticeTest, AKillWhileANoticeIsQueuedHandsItOutOnce) {
  const std::string dir = store_.root() + "notices/";
  auto first = Notice(1, {{"type", "join"}});
  auto second = Notice(2, {{"type", "leave"}});
  putNotice(first);
  std::filesystem::remove(dir + "seen");  // killed before it was remembered
  {
    std::ofstream cut(dir + "queued", std::ios::app);
    cut << R"({"id":"half)";  // killed while appending another
  }
  internal::ResetNoticesForTesting();  // a new process
  putNotice(first);                    // handed out again: its "got" was lost
  putNotice(second);
  json got = json::parse(GetNotice(), nullptr, false);
  ASSERT_TRUE(got.is_object());
  ASSERT_EQ(got["data"].size(), 2u);
  EXPECT_EQ(got["data"][0]["id"], first.ID);
  EXPECT_EQ(got["data"][1]["id"], second.ID);
  internal::ResetNoticesForTesting();
  putNotice(first);
  putNotice(second);
  EXPECT_EQ(GetNotice(), "");
}

// The queue is kept as the text the host gets: a queue file written by an
// earlier version, which wrote some characters otherwise, is handed out as
// the JSON writer writes it, and a notice queued after it as well.
TEST_F(NoticeTest, AnEarlierVersionsQueueIsHandedOutAsTheWriterWritesIt) {
  const json view = {{"id", "old"},       {"group", "g"},     {"sender", "bob"}, {"genre", "notice"},
                     {"secret", ""},      {"meta", ""},       {"time", Name(1)}, {"putting", 0},
                     {"body", {{"type", "<b>&"}, {"n", 1.5}, {"text", "\u2028\u00e9"}}}};
  std::filesystem::create_directories(store_.root() + "notices");
  testing_support::WriteFileText(store_.root() + "notices/queued", view.dump() + "\n");
  internal::ResetNoticesForTesting();  // a new process
  auto next = Notice(2, {{"type", "<i>"}});
  putNotice(next);
  const std::string got = GetNotice();
  json want = {{"code", 0}, {"data", {view, json::parse(got)["data"][1]}}};
  EXPECT_EQ(got, map2string(want));
  EXPECT_NE(got.find(R"("type":"\u003cb\u003e\u0026")"), std::string::npos) << got;
  EXPECT_EQ(json::parse(got)["data"][1]["id"], next.ID);
  EXPECT_EQ(GetNotice(), "");
}

// A held "delete" stays on disk until it took effect: a process killed while
// Groups applies it applies it at its next Groups.
TEST_F(NoticeTest, AHeldDeleteKilledWhileAppliedTakesEffectAfterARestart) {
  const GroupTable described{{"late", {"alice", "bob"}}};
  const message::Message old = Encrypted("late", "carol", "text", T(1), {{"text", "x"}}, {"alice"});
  Store(old);
  Store(Encrypted("other", "carol", "text", T(1), {{"text", "y"}}, {"alice"}));
  putNotice(Notice(2, {{"type", "delete"}, {"group", "late"}}));  // held: never described
  ASSERT_TRUE(message::Exists("late", Name(1)));

  // The store's write lock held: the delete, once judged, waits before it
  // empties anything, and the disk is looked at there.
  auto locked = std::make_shared<testing_support::Gate>();
  auto release = std::make_shared<testing_support::Gate>();
  std::thread holder([=] {
    (void)message::Update("other", Name(1), [&](message::Message&) {
      locked->Open();
      release->Wait();
    });
  });
  locked->Wait();
  std::thread groups([&] { describeGroups(described); });
  bool waiting = testing_support::Eventually([] { return message::internal::WriteWaitersForTesting() > 0; });
  testing_support::TempDir killed;
  testing_support::CopyTree(store_.root() + "notices", killed.path());
  release->Open();
  holder.join();
  groups.join();
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(message::Exists("late", Name(1)));

  // Restarted from the disk as the kill left it: the message not yet removed.
  Store(old);
  testing_support::RestoreTree(killed.path(), store_.root() + "notices");
  internal::ResetNoticesForTesting();
  setGroupMembers(std::make_shared<GroupTable>());
  describeGroups(described);
  EXPECT_FALSE(message::Exists("late", Name(1)));
  setGroupMembers(std::make_shared<GroupTable>());
}

// What a sender puts in a refused notice is logged cut to its start and
// length.
TEST_F(NoticeTest, ARefusedNoticeIsLoggedCut) {
  setGroupMembers(std::make_shared<GroupTable>(GroupTable{{"theirs", {"alice", "carol"}}}));
  const std::string big(100000, 'x');
  message::Message outsider = Notice(5, {{"type", "delete"}, {"group", "theirs"}});
  outsider.Sender = big;
  struct Case {
    message::Message notice;
    std::string warning;
  } cases[] = {
      {Notice(1, {{"kind", big}}), R"(notice {"kind":"xxx)"},
      {Notice(2, {{"type", 3}, {"more", big}}), R"(notice {"more":"xxx)"},
      {Notice(3, json::array({big})), R"(unmarshal message err not a JSON object: ["xxx)"},
      {outsider, "notice delete of theirs from xxx"},
  };
  for (const auto& c : cases) {
    testing_support::LogCapture log;
    putNotice(c.notice);
    std::string text = log.Text();
    EXPECT_NE(text.find(c.warning), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("bytes)"), std::string::npos) << text.substr(0, 200);
    EXPECT_LT(text.size(), 2048u);
  }
  setGroupMembers(std::make_shared<GroupTable>());
}

// A sender's body nested far too deep is refused before anything walks it,
// whether it is an object or not.
TEST_F(NoticeTest, DeeplyNestedNoticeIsRefused) {
  const size_t depth = 200000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  int64_t n = 0;
  for (const std::string& body : {deep, R"({"kind":)" + deep + "}", R"({"type":"x","a":)" + deep + "}"}) {
    message::Message m = Notice(++n, {{"type", "x"}});
    auto [key, keyErr] = crypto::EccPublic(crypto::KeyPrefix() + "alice");
    ASSERT_FALSE(keyErr);
    ASSERT_FALSE(message::Encrypt(std::map<std::string, std::string>{{"alice", key}}, body, m));
    testing_support::LogCapture log;
    putNotice(m);
    EXPECT_NE(log.Text().find("unmarshal message err json: nesting too deep"), std::string::npos);
    EXPECT_EQ(GetNotice(), "");
  }
}

TEST_F(NoticeTest, NewestSignalIsKeptAndHandedOutOnce) {
  EXPECT_EQ(GetReal(), "");
  EXPECT_TRUE(setReal(Signal(5, "done")));
  EXPECT_TRUE(setReal(Signal(3, "done")));  // older: stored, not kept
  EXPECT_EQ(RealTime(), Name(5));
  EXPECT_EQ(GetReal(), "");
  EXPECT_TRUE(setReal(Signal(4, "done")));  // older than the one handed out
  EXPECT_EQ(GetReal(), "");
  setReal(Signal(6, "call"));
  EXPECT_EQ(RealTime(), Name(6));
}

TEST_F(NoticeTest, SignalStatesAndTheView) {
  EXPECT_FALSE(setReal(Signal(1, "call")));
  EXPECT_FALSE(setReal(Signal(2, "pass")));
  EXPECT_TRUE(setReal(Signal(3, "refuse")));
  auto noState = std::make_shared<message::Message>(Plain("g", "bob", "real", T(4), {{"real", "{}"}}));
  EXPECT_TRUE(setReal(noState));
  json got = json::parse(GetReal());
  EXPECT_EQ(got["code"], 0);
  EXPECT_EQ(got["data"]["body"], json({{"real", json::object()}}));
  EXPECT_EQ(got["data"]["genre"], "real");
}

TEST_F(NoticeTest, SignalWithoutAnObjectIsNeitherKeptNorStored) {
  for (const char* real : {"[]", "not json", ""}) {
    auto m = std::make_shared<message::Message>(Plain("g", "bob", "real", T(1), {{"real", real}}));
    EXPECT_FALSE(setReal(m)) << real;
  }
  EXPECT_FALSE(setReal(std::make_shared<message::Message>(Plain("g", "bob", "real", T(1), {}))));
  EXPECT_EQ(GetReal(), "");
}

TEST_F(NoticeTest, OfflineKeepsTheSignal) {
  setReal(Signal(1, "call"));
  setOffline(true);
  EXPECT_EQ(GetReal(), "");
  setOffline(false);
  EXPECT_EQ(RealTime(), Name(1));
}

// Through the fetch: a "call" signal is kept but not stored, a notice is
// queued and stored, and a signal stored over an earlier one shows the
// sender the store gave it.
class NoticeFetchTest : public testing_support::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    internal::ResetNoticesForTesting();
    internal::ResetRealForTesting();
  }
  void TearDown() override {
    internal::SetQueuedNoticeBytesForTesting(0);
    internal::SetResidentSizeForTesting({});
    internal::ResetMallocSettingsForTesting();
    internal::ResetNoticesForTesting();
    internal::ResetRealForTesting();
    ReceiveTest::TearDown();
  }
};

TEST_F(NoticeFetchTest, FetchHandsOverNoticesAndSignals) {
  auto call = Plain("g", "bob", "real", T(1), {{"real", R"({"state":"call"})"}});
  auto notice = Encrypted("g", "bob", "notice", T(2), {{"type", "join"}}, {"alice"});
  mailbox_.Deliver("alice", call);
  mailbox_.Deliver("alice", notice);
  Fetch();
  EXPECT_FALSE(Stored(1));
  EXPECT_TRUE(Stored(2));
  EXPECT_EQ(json::parse(GetReal())["data"]["id"], call.ID);
  EXPECT_EQ(json::parse(GetNotice())["data"][0]["id"], notice.ID);
}

// A "delete" is judged by the members the host last gave for its
// conversation, whatever the order in which the host starts: before its
// first Groups of a run, after a table that leaves the conversation out or
// is empty, and for a conversation never described (the notice waits for
// the host to describe it). A member's empties it, a non-member's never.
TEST_F(NoticeFetchTest, DeleteIsJudgedByTheLastMembersWhateverTheStartOrder) {
  struct Order {
    const char* name;
    bool describedBefore;      // an earlier run gave the conversation's members
    std::string firstGroups;   // this run's first Groups before the notice, "" for none
    bool describedAfter;       // Groups gives the conversation after the notice
  } orders[] = {
      {"notice before this run's first Groups", true, "", false},
      {"first Groups leaves the conversation out", true, R"({"other":["alice"]})", false},
      {"first Groups is empty", true, "{}", false},
      {"Groups with the conversation first", false, "describe", false},
      {"conversation described only after the notice", false, "", true},
  };
  int run = 0;
  for (const auto& order : orders) {
    for (const std::string sender : {"carol", "bob"}) {
      const std::string c = "c" + std::to_string(++run);
      const std::string table = R"({")" + c + R"(":["alice","bob"]})";
      const std::string label = std::string(order.name) + " / from " + sender;
      message::Message stored = Encrypted(c, "bob", "text", T(1), {{"text", "x"}}, {"alice"});
      testing_support::Store(stored);
      if (order.describedBefore) Groups(table);
      internal::ResetNoticesForTesting();  // a new process
      setGroupMembers(std::make_shared<GroupTable>());
      if (!order.firstGroups.empty()) Groups(order.firstGroups == "describe" ? table : order.firstGroups);
      mailbox_.Deliver("alice", Encrypted(c, sender, "notice", T(2), {{"type", "delete"}, {"group", c}}, {"alice"}));
      Fetch();
      if (order.describedAfter) {
        EXPECT_TRUE(message::Exists(c, Name(1))) << label << ": held";
        Groups(table);
      }
      EXPECT_EQ(message::Exists(c, Name(1)), sender != "bob") << label;
      EXPECT_TRUE(mailbox_.Pending("alice").empty()) << label;
    }
  }
}

// A notice stays until GetNotice hands it over, also across a restart:
// whether its "got" was lost (the server hands it out again) or not (the
// server never does); once handed over it never comes again.
TEST_F(NoticeFetchTest, AQueuedNoticeOutlivesARestartUntilHandedOver) {
  int64_t n = 0;
  for (bool gotLost : {true, false}) {
    SCOPED_TRACE(gotLost ? "got lost" : "got taken");
    auto notice = Encrypted("g", "bob", "notice", T(++n), {{"type", "join"}}, {"alice"});
    mailbox_.Deliver("alice", notice);
    Fetch();
    internal::ResetNoticesForTesting();  // killed before GetNotice: a new process
    if (gotLost) mailbox_.Deliver("alice", notice);
    Fetch();
    json got = json::parse(GetNotice(), nullptr, false);
    ASSERT_TRUE(got.is_object());
    ASSERT_EQ(got["data"].size(), 1u);
    EXPECT_EQ(got["data"][0]["id"], notice.ID);
    EXPECT_TRUE(mailbox_.Pending("alice").empty());
    internal::ResetNoticesForTesting();
    Fetch();
    EXPECT_EQ(GetNotice(), "");
  }
}

// A notice that cannot be queued on disk is not taken: neither stored nor
// acknowledged, it comes again and is handed over once the disk takes it.
TEST_F(NoticeFetchTest, ANoticeThatCannotBeQueuedIsNotAcknowledged) {
  const std::string queued = store_.root() + "notices/queued";
  std::filesystem::create_directories(queued);  // no file can be written there
  auto notice = Encrypted("g", "bob", "notice", T(1), {{"type", "join"}}, {"alice"});
  mailbox_.Deliver("alice", notice);
  Fetch();
  EXPECT_EQ(GetNotice(), "");
  EXPECT_EQ(mailbox_.Pending("alice").size(), 1u);
  EXPECT_FALSE(Stored(1));
  std::filesystem::remove(queued);
  Fetch();
  json got = json::parse(GetNotice(), nullptr, false);
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["data"][0]["id"], notice.ID);
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  EXPECT_TRUE(Stored(1));
}

// A "delete" of a conversation never described that cannot be held on disk
// is not taken: neither remembered nor acknowledged, it comes again, is held
// once the disk takes it, and takes effect when the host describes the
// conversation.
TEST_F(NoticeFetchTest, ADeleteThatCannotBeHeldIsNotAcknowledged) {
  Store(Encrypted("late", "carol", "text", T(1), {{"text", "x"}}, {"alice"}));
  const std::string held = store_.root() + "notices/held";
  std::filesystem::create_directories(held);  // no file can be written there
  auto notice = Encrypted("g", "bob", "notice", T(2), {{"type", "delete"}, {"group", "late"}}, {"alice"});
  mailbox_.Deliver("alice", notice);
  Fetch();
  EXPECT_EQ(mailbox_.Pending("alice").size(), 1u);
  EXPECT_FALSE(Stored(2));
  std::filesystem::remove(held);
  internal::ResetNoticesForTesting();  // what a kill leaves: the disk alone
  Fetch();
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  internal::ResetNoticesForTesting();
  Groups(R"({"late":["alice","bob"]})");
  EXPECT_FALSE(message::Exists("late", Name(1)));
  setGroupMembers(std::make_shared<GroupTable>());
}

// A member floods the user with notices whose object costs many times its
// text once parsed (an array of empty objects), then sends texts, and the
// host never takes its notices while the server hands out a few packets a
// "get", those not acknowledged first. The queue holds no more memory than
// its bound counts; the notices beyond it are stored and acknowledged with a
// warning, so the texts after them arrive; GetNotice hands over those that
// fit, oldest first, frees them, and makes room for the next.
TEST_F(NoticeFetchTest, ANoticeFloodStaysWithinItsBoundAndHoldsNoMessageBack) {
  constexpr size_t kBound = size_t{512} << 10;
  constexpr int kNotices = 40, kTexts = 3, kBatch = 8;
  internal::SetQueuedNoticeBytesForTesting(kBound);
  mailbox_.SetBatchLimit(kBatch);
  const json param(std::vector<json>(16000, json::object()));  // 48 KB of text
  std::vector<std::string> flood;
  for (int n = 1; n <= kNotices; ++n) {
    auto notice = Encrypted("g", "bob", "notice", T(n), {{"type", "flood"}, {"param", param}}, {"alice"});
    mailbox_.Deliver("alice", notice);
    flood.push_back(notice.ID);
  }
  for (int n = kNotices + 1; n <= kNotices + kTexts; ++n) mailbox_.Deliver("alice", Text(n));
  // Each fetch looks whether what its batch freed is worth giving back.
  auto looks = std::make_shared<std::atomic<int>>(0);
  internal::ResetMallocSettingsForTesting();
  internal::SetTrimIntervalForTesting(std::chrono::nanoseconds(0));
  internal::SetResidentSizeForTesting([looks] {
    ++*looks;
    return size_t{0};
  });
  const size_t before = HeldBytes();
  testing_support::LogCapture log;
  // A few fetches more than the batches need.
  for (int i = 0; i < (kNotices + kTexts) / kBatch + 4 && !mailbox_.Pending("alice").empty(); ++i) Fetch();
  EXPECT_GT(looks->load(), 0);
  for (int n = kNotices + 1; n <= kNotices + kTexts; ++n) EXPECT_TRUE(Stored(n)) << n;
  for (int n = 1; n <= kNotices; ++n) EXPECT_TRUE(Stored(n)) << n;
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  EXPECT_NE(log.Text().find("not queued"), std::string::npos);
  const size_t full = HeldBytes();
  if (!kOwnAllocator) {
    EXPECT_LE(full, before + kBound + (size_t{1} << 20));
  }

  size_t handed = 0;
  {
    json got = json::parse(GetNotice(), nullptr, false);
    ASSERT_TRUE(got.is_object());
    ASSERT_TRUE(got["data"].is_array());
    handed = got["data"].size();
    EXPECT_GT(handed, 0u);
    EXPECT_LT(handed, static_cast<size_t>(kNotices));
    for (size_t i = 0; i < handed && i < flood.size(); ++i) {
      EXPECT_EQ(got["data"][i]["id"], flood[i]) << i;
      EXPECT_EQ(got["data"][i]["body"]["param"], param) << i;
    }
  }
  // What GetNotice freed is what the queue held.
  if (!kOwnAllocator) {
    EXPECT_LE(full - std::min(full, HeldBytes()), kBound + (size_t{64} << 10));
  }
  EXPECT_EQ(GetNotice(), "");

  auto next = Encrypted("g", "bob", "notice", T(kNotices + kTexts + 1), {{"type", "join"}}, {"alice"});
  mailbox_.Deliver("alice", next);
  Fetch();
  json got = json::parse(GetNotice(), nullptr, false);
  ASSERT_TRUE(got.is_object());
  ASSERT_EQ(got["data"].size(), 1u);
  EXPECT_EQ(got["data"][0]["id"], next.ID);
}

// A signal whose "prev" names another member's signal leaves that one
// stored, and is kept and stored with its own sender.
TEST_F(NoticeFetchTest, StoredSignalKeepsItsOwnSender) {
  Store(Plain("g", "carol", "real", T(1), {{"real", R"({"state":"done"})"}}));
  auto answer = Plain("g", "bob", "real", T(2), {{"real", R"({"state":"done"})"}, {"prev", Name(1)}});
  Wire w = WireOf(answer);
  EXPECT_EQ(getwOne(w.base64, w.sum), answer.ID);
  EXPECT_EQ(json::parse(GetReal())["data"]["sender"], "bob");
  EXPECT_TRUE(message::Exists("g", Name(1)));
  EXPECT_TRUE(message::Exists("g", Name(2)));
}

}  // namespace
}  // namespace sdk
