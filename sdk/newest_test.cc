#include "sdk/newest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>

#include "common/message/store.h"
#include "sdk/session.h"
#include "sdk/newer.h"
#include "sdk/session_values.h"
#include "sdk/threads.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_count.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::Plain;
using testing_support::Store;
using testing_support::T;

class ListTest : public testing_support::ReceiveTest {
 protected:
  void TearDown() override {
    resetNewest();
    ReceiveTest::TearDown();
  }
  static void Known(GroupTable groups) { setGroupMembers(std::make_shared<GroupTable>(groups)); }
};

TEST_F(ListTest, NewerBeforeAndAfterGroups) {
  Known({});
  addNewer(Text(1));
  addNewer(Plain("x", "bob", "text", T(1), {}));
  EXPECT_EQ(Newer(), R"({"code":0,"data":{}})");
  Known({{"g", {"alice", "bob"}}, {"h", {"alice"}}});
  EXPECT_EQ(Newer(), R"({"code":0,"data":{"g":1,"h":0}})");
  // Counts of conversations no longer known stay and come back.
  saveNewer();
  internal::resetNewerForTesting();
  readNewer();
  Known({{"x", {"alice"}}});
  EXPECT_EQ(Newer(), R"({"code":0,"data":{"x":1}})");
}

TEST_F(ListTest, NewerReportsFetchFailures) {
  // Two failed fetches, then fetches that wait until released and succeed.
  auto gate = std::make_shared<testing_support::Gate>();
  server_.Handle("get", [gate](const fake::Request& req) {
    if (req.call < 2) return fake::Reply{500, "down"};
    gate->Wait();
    return fake::Reply{200, R"({"code":0,"data":[],"message":""})"};
  });
  Fetch();
  Fetch();
  EXPECT_EQ(json::parse(Newer())["code"], 2);
  gate->Open();
  ASSERT_TRUE(testing_support::Eventually([] { return internal::fetchIdleForTesting(); }));
  Fetch();
  EXPECT_EQ(json::parse(Newer())["code"], 0);
}

TEST_F(ListTest, NewestBeforeInitLeavesGroupsFree) {
  // No store yet: Newest waits for one, and Groups (allowed before Init)
  // must not wait behind it.
  message::internal::ResetForTesting();
  std::atomic<bool> listed{false}, grouped{false};
  std::thread lister([&] {
    Newest();
    listed = true;
  });
  std::thread grouper([&] {
    Groups(R"({"g":["alice","bob"]})");
    grouped = true;
  });
  EXPECT_TRUE(testing_support::Eventually([] { return message::internal::RootWaitersForTesting() == 1; }));
  EXPECT_TRUE(testing_support::Eventually([&] { return grouped.load(); }));
  EXPECT_FALSE(listed);
  message::Path(store_.messages());  // Init sets the store: the list is built
  lister.join();
  grouper.join();
  EXPECT_TRUE(listed);
}

TEST_F(ListTest, NewestBeforeGroups) {
  Known({});
  Store(Text(1));
  EXPECT_EQ(Newest(), R"({"code":0,"data":[],"newer":{},"times":{}})");
}

TEST_F(ListTest, NewestOnAnEmptyStore) {
  Known({{"g", {"alice"}}, {"h", {"alice"}}});
  for (int call = 0; call < 2; ++call) {
    testing_support::LogCapture log;
    EXPECT_EQ(Newest(), R"({"code":0,"data":[],"newer":{"g":0,"h":0},"times":{}})");
    EXPECT_NE(log.Text().find("testtest:1:0:2"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("testtest:2:0:2"), std::string::npos) << log.Text();
  }
}

TEST_F(ListTest, NewMessageReplacesTheHead) {
  Store(Text(1));
  Store(Plain("g", "bob", "hide", T(2), {}));
  json list = json::parse(Newest());
  ASSERT_EQ(list["data"].size(), 1u);
  EXPECT_EQ(list["data"][0]["time"], Name(1));
  EXPECT_EQ(list["data"][0]["body"], json({{"text", "m1"}}));
  EXPECT_EQ(list["times"], json({{"g", Name(2)}}));
  EXPECT_TRUE(internal::newestCachedForTesting());

  // An older message keeps the cache; a newer one drops it.
  setNewest(Text(0));
  EXPECT_TRUE(internal::newestCachedForTesting());
  mailbox_.Deliver("alice", Text(3));
  Fetch();
  EXPECT_FALSE(internal::newestCachedForTesting());
  list = json::parse(Newest());
  EXPECT_EQ(list["data"][0]["time"], Name(3));
  EXPECT_EQ(list["times"], json({{"g", Name(3)}}));
  EXPECT_EQ(list["newer"], json({{"g", 1}}));
}

TEST_F(ListTest, CachedHeadsAreDecryptedOnce) {
  Store(Text(1));
  std::string first = Newest();
  // The cached record's part is plaintext now; a second decryption would
  // show an error.
  EXPECT_EQ(Newest(), first);
  EXPECT_EQ(json::parse(first)["data"][0]["body"], json({{"text", "m1"}}));
}

TEST_F(ListTest, DroppedByLaterReadReceiptsAndByGroups) {
  Store(Text(5));
  Newest();
  setNewest(Plain("g", "bob", "read", T(5), {}));
  EXPECT_TRUE(internal::newestCachedForTesting());
  setNewest(Plain("g", "bob", "read", T(6), {}));
  EXPECT_FALSE(internal::newestCachedForTesting());
  Newest();
  setNewest(Plain("other", "bob", "text", T(1), {}));  // no head for it yet
  EXPECT_FALSE(internal::newestCachedForTesting());
  Newest();
  testing_support::LogCapture log;
  resetNewest();
  EXPECT_FALSE(internal::newestCachedForTesting());
  EXPECT_NE(log.Text().find("testtest:4:1:1"), std::string::npos) << log.Text();
}

// A burst of polls while a fetch is held at the server starts no thread
// beyond the fetch's own; one more fetch runs after the held one.
TEST_F(ListTest, PollsDuringAFetchStartNoThreadEach) {
  auto gate = std::make_shared<testing_support::Gate>();
  server_.Handle("get", [gate](const fake::Request&) {
    gate->Wait();
    return fake::Reply{200, R"({"code":0,"data":[],"message":""})"};
  });
  Newer();
  ASSERT_TRUE(testing_support::Eventually([&] { return server_.Requests("get").size() == 1; }));
  const int before = testing_support::ThreadCount();
  int most = before;
  for (int i = 0; i < 200; i++) {
    EXPECT_EQ(json::parse(i % 2 ? Newer() : Newest())["code"], 0);
    most = std::max(most, testing_support::ThreadCount());
  }
  EXPECT_LE(most - before, 1);
  gate->Open();
  ASSERT_TRUE(testing_support::Eventually([] { return internal::fetchIdleForTesting(); }));
  EXPECT_EQ(server_.Requests("get").size(), 2u);
}

// A fetch whose thread cannot be started leaves the poll to answer from the
// store; a later poll starts it.
TEST_F(ListTest, APollAnswersWhenItsFetchCannotStart) {
  internal::SetThreadRefusalForTesting([](std::string_view role) { return role == "fetch"; });
  testing_support::LogCapture log;
  EXPECT_EQ(json::parse(Newer())["code"], 0);
  internal::SetThreadRefusalForTesting(nullptr);
  EXPECT_NE(log.Text().find("fetch not started"), std::string::npos) << log.Text();
  EXPECT_TRUE(internal::fetchIdleForTesting());
  EXPECT_EQ(server_.Requests("get").size(), 0u);
  Newer();
  ASSERT_TRUE(testing_support::Eventually([&] { return server_.Requests("get").size() == 1; }));
}

}  // namespace
}  // namespace sdk
