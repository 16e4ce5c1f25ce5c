#include "sdk/send.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/crypto/key.h"
#include "common/crypto/sha256.h"
#include "common/message/encrypt.h"
#include "common/message/message.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "sdk/clock.h"
#include "sdk/page.h"
#include "sdk/transport/json.h"
#include "sdk/putting.h"
#include "sdk/send_genres.h"
#include "sdk/transport/serve.h"
#include "sdk/task.h"
#include "sdk/threads.h"
#include "sdk/attach/upload_workers.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/send_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::SendFixture;

class SendTest : public ::testing::Test, public SendFixture {};

// The plaintext body of the record for member, as that member decrypts it.
std::string DecryptFor(message::Message record, const std::string& member) {
  Error err = message::Decrypt(member, crypto::KeyPrefix() + member, record);
  EXPECT_FALSE(err) << err.text();
  const std::string* part = record.BodyPart(member);
  return part ? *part : "";
}

TEST_F(SendTest, EveryGenreReachesTheServerEncryptedForEveryMember) {
  struct Case {
    std::string genre;
    std::string secret, meta;  // what the record carries
    std::function<std::string(const std::string& group)> send;
    json body;  // what every member decrypts
  } cases[] = {
      {"text", "s", "m", [](auto& g) { return SendText(g, "s", "m", "hi <b>&"); }, {{"text", "hi <b>&"}}},
      {"audio", "s", "m", [](auto& g) { return SendAudio(g, "s", "m", "", "12"); }, {{"duration", "12"}}},
      {"quote", "s", "m", [](auto& g) { return SendQuote(g, "s", "m", "q", "1000000000000000001"); },
       {{"text", "q"}, {"time", "1000000000000000001"}}},
      {"clear", "", "m", [](auto& g) { return SendClear(g, "m"); }, json::object()},
      {"empty", "", "m", [](auto& g) { return SendEmpty(g, "m"); }, json::object()},
      {"erase", "", "m", [](auto& g) { return SendErase(g, "m"); }, json::object()},
      {"notice", "", "", [](auto& g) { return SendNotice(g, "p"); }, {{"param", "p"}}},
      {"image", "s", "m", [](auto& g) { return SendImage(g, "s", "m", "", "thumb", "640", "abc"); },
       {{"thumbnail", "thumb"}, {"width", 640}, {"height", 0}}},
      {"video", "s", "m", [](auto& g) { return SendVideo(g, "s", "m", "", "", "-3", "+7", "9"); },
       {{"thumbnail", ""}, {"width", -3}, {"height", 7}, {"duration", "9"}}},
      {"file", "s", "m",
       [](auto& g) { return SendFile(g, "s", "m", "", R"({"fileName":"a","n":1.0,"x":[2]})"); },
       {{"fileName", "a"}, {"n", 1}, {"x", {2}}}},
      {"card", "s", "m", [](auto& g) { return SendCard(g, "s", "m", "id", "un", "nk", "av"); },
       {{"userId", "id"}, {"username", "un"}, {"nick", "nk"}, {"avatar", "av"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.genre);
    std::string group = "g-" + c.genre;
    box().SetMembers(group, {"u1", "u2"});
    SetGroups({{group, {"u1", "u2"}}});
    std::string id = c.send(group);
    std::string result = AwaitResult(id);
    EXPECT_TRUE(isSuccess(result)) << result;

    auto posted = PostedOf(id);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->sum, crypto::Sha256(posted->packet));
    const message::Message& r = posted->record;
    EXPECT_EQ(r.Group, group);
    EXPECT_EQ(r.Genre, c.genre);
    EXPECT_EQ(r.Secret, c.secret);
    EXPECT_EQ(r.Meta, c.meta);
    EXPECT_EQ(r.Sender, "u1");
    EXPECT_EQ(std::to_string(r.Time).size(), 19u);
    ASSERT_TRUE(r.Body);
    EXPECT_EQ(r.Body->size(), 2u);
    for (const char* member : {"u1", "u2"}) {
      EXPECT_EQ(DecryptFor(r, member), WriteJSON(c.body).value + "\n") << member;
    }
    EXPECT_EQ(isPutting(id), kPuttingSending);
    if (c.genre != "clear" && c.genre != "empty" && c.genre != "erase") {
      EXPECT_TRUE(std::filesystem::exists(LocalCopy(group, r.Time)));
    }
  }
}

TEST_F(SendTest, JSONBodyEscapesLikeTheLibraryWriter) {
  std::string id = SendText("g", "", "", "a<b>&c");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  EXPECT_EQ(DecryptFor(RecordOf(id), "u2"), "{\"text\":\"a\\u003cb\\u003e\\u0026c\"}\n");
}

TEST_F(SendTest, DeleteAndHideCarryOnlyThePlainPrev) {
  for (const char* genre : {"delete", "hide"}) {
    SCOPED_TRACE(genre);
    std::string id = std::string(genre) == "delete" ? SendDelete("g", "m", "1000000000000000007")
                                                    : SendHide("g", "m", "1000000000000000007");
    ASSERT_TRUE(isSuccess(AwaitResult(id)));
    message::Message r = RecordOf(id);
    EXPECT_EQ(r.Secret, "");
    EXPECT_EQ(r.Meta, "m");
    ASSERT_TRUE(r.Body);
    EXPECT_EQ(*r.Body, (message::BodyTable{{"prev", "1000000000000000007"}}));
  }
}

TEST_F(SendTest, DeleteWithoutATimeTextHasNoPrev) {
  std::string id = put("g", "delete", "", "", "", {{"time", 5}});
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  message::Message r = RecordOf(id);
  EXPECT_EQ(r.BodyPart("prev"), nullptr);
}

TEST_F(SendTest, RealGoesOutPlainUnstampedAndUnrecorded) {
  SetGroups({{"g", {"u1", "u2"}}, {"nobody", {"x-unknown"}}});
  for (const char* group : {"g", "nobody"}) {
    SCOPED_TRACE(group);
    std::string id = SendReal(group, "rc", "1", "video", "30");
    ASSERT_TRUE(isSuccess(AwaitResult(id)));
    message::Message r = RecordOf(id);
    EXPECT_EQ(r.Sender, "");
    EXPECT_EQ(r.Time, 0);
    EXPECT_EQ(r.Secret, "");
    EXPECT_EQ(r.Meta, "");
    ASSERT_TRUE(r.Body);
    EXPECT_EQ(*r.Body, (message::BodyTable{
                           {"real", R"({"duration":"30","mode":"video","rcid":"rc","state":"1"})"
                                    "\n"}}));
    EXPECT_EQ(isPutting(id), kPuttingNone);
  }
}

TEST_F(SendTest, NoRecipientWithAKeyFailsBeforeAnythingHappens) {
  SetGroups({{"g", {"u1", "u2"}}, {"nobody", {"x-unknown"}}});
  for (const char* group : {"nobody", "missing"}) {
    std::string id = SendText(group, "", "", "t");
    EXPECT_EQ(AwaitResult(id), R"({"code":1303,"message":"public is empty"})");
    EXPECT_EQ(isPutting(id), kPuttingNone);
    EXPECT_FALSE(std::filesystem::exists(root() + "messages/" + group));
  }
  EXPECT_TRUE(server().Requests("put").empty());
}

TEST_F(SendTest, OnlyMembersWithKnownKeysAreRecipients) {
  SetGroups({{"g", {"u2", "x-unknown"}}});
  std::string id = SendText("g", "", "", "t");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  message::Message r = RecordOf(id);
  ASSERT_TRUE(r.Body);
  EXPECT_EQ(r.Body->size(), 1u);  // the user is no member here
  EXPECT_NE(r.BodyPart("u2"), nullptr);
}

TEST_F(SendTest, ALargeConversationGetsOnePartPerMember) {
  std::vector<std::string> members;
  for (int i = 0; i < 120; i++) members.push_back("m" + std::to_string(i));
  SetGroups({{"big", members}});
  std::string id = SendText("big", "", "", "to all");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  message::Message r = RecordOf(id);
  ASSERT_TRUE(r.Body);
  EXPECT_EQ(r.Body->size(), 120u);
  EXPECT_EQ(DecryptFor(r, "m119"), "{\"text\":\"to all\"}\n");
}

TEST_F(SendTest, ImmediateResults) {
  struct Case {
    std::string fields;
    std::string want_prefix;
  } cases[] = {
      {"[1,2]", R"({"code":1601,"message":"json: cannot unmarshal array)"},
      {"not json", R"({"code":1601,"message":")"},
      {"", R"({"code":1601,"message":")"},
  };
  for (const auto& c : cases) {
    std::string id = SendFile("g", "", "", "", c.fields);
    std::string result = Async(id);  // there at once
    EXPECT_EQ(result.rfind(c.want_prefix, 0), 0u) << result;
    EXPECT_TRUE(json::accept(result)) << result;
  }
  EXPECT_EQ(Async(SendRead("g")), R"({"code":0})");  // nothing stored yet
  EXPECT_TRUE(server().Requests("put").empty());
}

// Sends without an attachment (an image without a path included) queue no
// upload, so they start no upload worker.
TEST_F(SendTest, SendsWithoutAnAttachmentStartNoUploadWorker) {
  // With no worker running, a queued upload would have to start one.
  ASSERT_TRUE(testing_support::Eventually([] { return internal::UploadWorkersForTesting() == 0; }));
  std::atomic<int> starts{0};
  internal::SetThreadRefusalForTesting([&starts](std::string_view role) {
    if (role == "upload") ++starts;
    return false;
  });
  for (int i = 0; i < 10; i++) {
    for (const std::string& id : {SendText("g", "s", "m", "hi"), SendImage("g", "s", "m", "", "t", "1", "1")}) {
      EXPECT_NE(AwaitResult(id).find(R"("code":0)"), std::string::npos);
    }
  }
  internal::SetThreadRefusalForTesting(nullptr);
  EXPECT_EQ(starts.load(), 0);
  EXPECT_EQ(server().Requests("put").size(), 20u);
}

TEST_F(SendTest, NullFieldsCountAsAnEmptyObject) {
  std::string id = SendFile("g", "", "", "", "null");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  EXPECT_EQ(DecryptFor(RecordOf(id), "u1"), "{}\n");
}

TEST_F(SendTest, ReadReceiptOnlyWhenSomethingIsUnread) {
  ASSERT_TRUE(isSuccess(AwaitResult(SendText("g", "", "", "t"))));
  std::string id = SendRead("g");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  message::Message r = RecordOf(id);
  EXPECT_EQ(r.Genre, "read");
  EXPECT_EQ(DecryptFor(r, "u2"), "{}\n");
  // The receipt raised the user's read time: nothing more is due.
  EXPECT_EQ(Async(SendRead("g")), R"({"code":0})");
}

TEST_F(SendTest, FailedPutIsTriedThreeTimesWithGrowingPausesThenFailed) {
  server().SetFault("put", {.status = 500});
  std::string id = SendText("g", "", "", "t");
  std::string result = AwaitResult(id);
  EXPECT_EQ(result.rfind(R"({"code":9001,"message":"serve put err)", 0), 0u) << result;
  EXPECT_EQ(server().Requests("put").size(), 3u);
  using std::chrono::seconds;
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{seconds(1), seconds(2), seconds(4)}));
  EXPECT_EQ(isPutting(id), kPuttingFailed);
}

// A failed put logs the start of the reply and its length, not all of it.
TEST_F(SendTest, FailedPutLogsTheReplyCut) {
  const std::string reply = R"({"code":1,"message":")" + std::string(1000000, 'x') + "\"}";
  server().SetFault("put", {.body = reply});
  testing_support::LogCapture log;
  std::string id = SendText("g", "", "", "t");
  AwaitResult(id);
  std::string text = log.Text();
  EXPECT_LT(text.size(), 16384u);
  EXPECT_NE(text.find(R"(WARN  put fail {"code":1,"message":"xxx)"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("...(" + std::to_string(reply.size()) + " bytes)\n"), std::string::npos)
      << text.substr(0, 2000);
}

TEST_F(SendTest, SecondTrySucceedsAfterOnePause) {
  server().SetFault("put", {.status = 503, .first = 1});
  std::string id = SendText("g", "", "", "t");
  EXPECT_TRUE(isSuccess(AwaitResult(id)));
  EXPECT_EQ(server().Requests("put").size(), 2u);
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)}));
  EXPECT_EQ(isPutting(id), kPuttingSending);
}

TEST_F(SendTest, CancelledBeforeTheSendStaysLocalAndReSendsWithANewTime) {
  std::string id = newTaskId();
  Cancel("g", id);  // marked before the send
  EXPECT_EQ(putSync(id, "g", "text", "", "", "", {{"text", "t"}}),
            R"({"code":1904,"message":"upload cancel"})");
  EXPECT_TRUE(server().Requests("put").empty());
  EXPECT_EQ(isPutting(id), kPuttingCancelled);
  putting before = snapshotPutting().at(id);
  EXPECT_TRUE(std::filesystem::exists(root() + "messages/g/" + before.Time));

  Restart();
  EXPECT_EQ(isPutting(id), kPuttingFailed);

  resendOutgoing(id);
  ASSERT_EQ(server().Requests("put").size(), 1u);
  putting after = snapshotPutting().at(id);
  EXPECT_EQ(after.State, kPuttingSending);
  EXPECT_EQ(after.Time.size(), 19u);
  EXPECT_GT(after.Time, before.Time);
  EXPECT_EQ(std::to_string(RecordOf(id).Time), after.Time);
  EXPECT_FALSE(std::filesystem::exists(root() + "messages/g/" + before.Time));
  EXPECT_TRUE(std::filesystem::exists(root() + "messages/g/" + after.Time));
  EXPECT_FALSE(canceled("g", id));
}

// A Cancel made while the message's body is built, before its entry exists,
// still leaves the entry cancelled, and a ReSend then sends it.
TEST_F(SendTest, CancelBeforeTheEntryExistsEndsCancelledAndReSends) {
  std::string id = newTaskId();
  Cancel("g", id);  // no entry yet: only the mark is set
  EXPECT_EQ(isPutting(id), kPuttingNone);
  EXPECT_EQ(putSync(id, "g", "text", "", "", "", {{"text", "t"}}),
            R"({"code":1904,"message":"upload cancel"})");
  EXPECT_EQ(isPutting(id), kPuttingCancelled);
  resendOutgoing(id);
  EXPECT_EQ(server().Requests("put").size(), 1u);
  EXPECT_TRUE(PostedOf(id));
  EXPECT_EQ(isPutting(id), kPuttingSending);
}

// A cancel seen in the retry pauses ends the tries: nothing more is posted.
TEST_F(SendTest, CancelDuringTheRetryPausesStopsTheTries) {
  server().SetFault("put", {.status = 500, .first = 1});
  std::string id = newTaskId();
  OnPause([&] { Cancel("g", id); });
  EXPECT_EQ(putSync(id, "g", "text", "", "", "", {{"text", "t"}}),
            R"({"code":1904,"message":"upload cancel"})");
  EXPECT_EQ(server().Requests("put").size(), 1u);
  EXPECT_EQ(isPutting(id), kPuttingCancelled);
}

// Polls until the server has had n "put" requests; false after 20 seconds
// or when there were more.
bool AwaitPuts(SendFixture& f, size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    size_t count = f.server().Requests("put").size();
    if (count >= n) return count == n;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Cancel and then ReSend while the first send pauses after a refused try:
// the first task stops at the cancel, the re-send runs after it, and the
// message is posted once.
TEST_F(SendTest, CancelThenReSendDuringThePausesPostsOnce) {
  server().SetFault("put", {.status = 500, .first = 1});
  std::string id = newTaskId();
  bool once = false;
  OnPause([&] {
    if (std::exchange(once, true)) return;
    Cancel("g", id);
    resendOutgoing(id);
  });
  EXPECT_EQ(putSync(id, "g", "text", "", "", "", {{"text", "t"}}),
            R"({"code":1904,"message":"upload cancel"})");
  // The refused try, then the re-send once; the first task posted nothing
  // after its cancel.
  EXPECT_LE(server().Requests("put").size(), 2u);
  EXPECT_TRUE(AwaitPuts(*this, 2));
  EXPECT_TRUE(PostedOf(id));
}

// A login marks every entry failed, also one whose first send is still in its
// pauses; a ReSend then must not post it a second time once that send got
// through.
TEST_F(SendTest, ReSendWhileTheFirstSendLivesDoesNotPostTwice) {
  server().SetFault("put", {.status = 500, .first = 1});
  std::string id = newTaskId();
  bool once = false;
  OnPause([&] {
    if (std::exchange(once, true)) return;
    setPuttingState(id, kPuttingFailed);  // as a login does
    resendOutgoing(id);
  });
  EXPECT_TRUE(isSuccess(putSync(id, "g", "text", "", "", "", {{"text", "t"}})));
  EXPECT_EQ(server().Requests("put").size(), 2u);  // the refused try and the one that passed
  EXPECT_EQ(isPutting(id), kPuttingSending);       // posted: a ReSend does nothing
  resendOutgoing(id);
  EXPECT_EQ(server().Requests("put").size(), 2u);
}

// Expects conversation g to hold one message file, name, whose record has
// that time and the meta text "changed".
void ExpectOneChangedCopy(const std::string& root, const std::string& name) {
  std::vector<std::string> messages;
  for (auto& e : std::filesystem::directory_iterator(root + "messages/g")) {
    std::string file = e.path().filename().string();
    if (file.size() == 19) messages.push_back(file);
  }
  EXPECT_EQ(messages, std::vector<std::string>{name});
  auto [stored, err] = message::Read(root + "messages/g/" + name);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(std::to_string(stored.Time), name);
  EXPECT_EQ(stored.Meta, "changed");
}

// After a ReSend the local copy holds the new time as well as its name, so a
// Meta rewrites that one file instead of adding a copy under the old time.
TEST_F(SendTest, MetaAfterReSendKeepsOneFile) {
  std::string id = newTaskId();
  Cancel("g", id);
  (void)putSync(id, "g", "text", "", "", "", {{"text", "t"}});
  resendOutgoing(id);
  std::string name = snapshotPutting().at(id).Time;
  EXPECT_EQ(Meta("g", name, "changed"), R"({"code":0})");
  ExpectOneChangedCopy(root(), name);
}

// A ReSend killed inside its move, after the rename and before the
// rewrite, leaves the copy under the new name with the old time packed in
// it: a Meta on that listed copy rewrites it in place, one copy.
TEST_F(SendTest, MetaAfterAReSendKilledInItsMoveKeepsOneFile) {
  std::string id = newTaskId();
  Cancel("g", id);
  (void)putSync(id, "g", "text", "", "", "", {{"text", "t"}});
  const std::string dir = root() + "messages/g/";
  std::string moved, left;
  message::internal::SetMoveHookForTesting([&] {
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string file = e.path().filename().string();
      if (file.size() == 19) moved = file;
    }
    left = testing_support::ReadFileText(dir + moved);
  });
  resendOutgoing(id);
  message::internal::SetMoveHookForTesting(nullptr);
  ASSERT_FALSE(moved.empty());
  testing_support::WriteFileText(dir + moved, left);  // as the kill left it
  EXPECT_EQ(Meta("g", moved, "changed"), R"({"code":0})");
  ExpectOneChangedCopy(root(), moved);
}

// A ReSend while a Meta rewrites the local copy: the move waits for the
// store's write, so the old name is not written back beside the new one and
// the change is kept.
TEST_F(SendTest, ReSendDuringMetaKeepsOneFile) {
  std::string id = newTaskId();
  Cancel("g", id);
  (void)putSync(id, "g", "text", "", "", "", {{"text", "t"}});
  setPuttingState(id, kPuttingFailed);
  const std::string old = snapshotPutting().at(id).Time;
  std::thread resend;
  Error err = message::Update("g", old, [&](message::Message& m) {
    m.Meta = "changed";
    resend = std::thread([&] { resendOutgoing(id); });
    // Until the re-send has moved the copy or waits for the store.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (snapshotPutting().at(id).Time == old && message::internal::WriteWaitersForTesting() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  resend.join();
  ASSERT_FALSE(err) << err.text();
  std::string name = snapshotPutting().at(id).Time;
  EXPECT_NE(name, old);
  ExpectOneChangedCopy(root(), name);
}

TEST_F(SendTest, ReSendOfAnEntryStillSendingDoesNothing) {
  std::string id = SendText("g", "", "", "t");
  ASSERT_TRUE(isSuccess(AwaitResult(id)));
  putting before = snapshotPutting().at(id);
  resendOutgoing(id);
  EXPECT_EQ(server().Requests("put").size(), 1u);
  EXPECT_EQ(snapshotPutting().at(id), before);
}

// Two ReSend calls of one failed message, the second made while the first
// takes the new time: one "put" goes out.
TEST_F(SendTest, ConcurrentReSendsSendOnce) {
  std::string id = newTaskId();
  Cancel("g", id);
  (void)putSync(id, "g", "text", "", "", "", {{"text", "t"}});
  setPuttingState(id, kPuttingFailed);

  std::mutex mu;
  std::condition_variable cv;
  std::thread::id firstThread;
  bool entered = false, release = false;
  internal::SetClockForTesting(
      [&] {
        std::unique_lock lock(mu);
        if (std::this_thread::get_id() == firstThread && !entered) {
          entered = true;
          cv.notify_all();
          cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      nullptr);
  std::thread first;
  {
    std::lock_guard lock(mu);
    first = std::thread([&] { resendOutgoing(id); });
    firstThread = first.get_id();
  }
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  resendOutgoing(id);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  internal::SetClockForTesting(nullptr, nullptr);
  EXPECT_EQ(server().Requests("put").size(), 1u);
  EXPECT_EQ(isPutting(id), kPuttingSending);
}

TEST_F(SendTest, ReSendWithoutEntryOrLocalCopyDoesNothing) {
  resendOutgoing(newTaskId());
  std::string id = newTaskId();
  Cancel("g", id);
  (void)putSync(id, "g", "text", "", "", "", {{"text", "t"}});
  setPuttingState(id, kPuttingFailed);
  std::filesystem::remove(root() + "messages/g/" + snapshotPutting().at(id).Time);
  resendOutgoing(id);
  EXPECT_TRUE(server().Requests("put").empty());
  EXPECT_EQ(isPutting(id), kPuttingFailed);
}

TEST_F(SendTest, AttachmentKeyLengthFollowsTheRecipientCount) {
  EXPECT_EQ(newKey(0).size(), 1024u);
  EXPECT_EQ(newKey(9).size(), 1024u);
  EXPECT_EQ(newKey(10).size(), 256u);
  EXPECT_EQ(newKey(99).size(), 256u);
  EXPECT_EQ(newKey(100).size(), 64u);
  EXPECT_NE(newKey(5), newKey(5));
}

}  // namespace
}  // namespace sdk
