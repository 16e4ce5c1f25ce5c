#include "sdk/fetch.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "common/crypto/base64.h"
#include "common/crypto/sha256.h"
#include "common/gob/records.h"
#include "common/message/message.h"
#include "common/message/read_times.h"
#include "common/message/store.h"
#include "common/message/store_read.h"
#include "sdk/clock.h"
#include "sdk/history.h"
#include "sdk/newer.h"
#include "sdk/notice/notice.h"
#include "sdk/page.h"
#include "sdk/attach/prefetch.h"
#include "sdk/putting.h"
#include "sdk/send_genres.h"
#include "sdk/transport/serve.h"
#include "sdk/session.h"
#include "sdk/task.h"
#include "sdk/session_values.h"
#include "tests/support/engine_store.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/fake_server.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::Plain;
using testing_support::T;

using FetchTest = testing_support::ReceiveTest;
using testing_support::Eventually;
using testing_support::Wire;
using testing_support::WireOf;

// Records the files that prefetches ask for ("group/name"), each answered
// at once as fetched.
class AskedFiles {
 public:
  AskedFiles() {
    setPrefetchDownloader(testing_support::DownloaderOf([this](const std::string& group, const std::string& name) {
      std::lock_guard lock(mu_);
      files_.push_back(group + "/" + name);
      return 0;
    }));
  }
  ~AskedFiles() {
    EXPECT_TRUE(Eventually([] { return internal::prefetchIdleForTesting(); }));
    setPrefetchDownloader({});
  }
  std::vector<std::string> Files() {
    std::lock_guard lock(mu_);
    return files_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> files_;
};

TEST_F(FetchTest, FetchStoresCountsAndAcknowledges) {
  for (int i = 1; i <= 3; ++i) mailbox_.Deliver("alice", Text(i));
  Fetch();
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Stored(i)) << i;
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  EXPECT_EQ(GotIds(), Text(1).ID + "," + Text(2).ID + "," + Text(3).ID);
  EXPECT_EQ(server_.Requests("get")[0].form, (std::map<std::string, std::string>{{"token", "tok"}}));
  EXPECT_EQ(internal::newerCountsForTesting()["g"], 3);
  // The counts were saved after the batch.
  EXPECT_FALSE(testing_support::ReadFileText(store_.root() + "newer").empty());
  EXPECT_EQ(fetchFailures(), 0);
}

TEST_F(FetchTest, BatchesAndTheirSums) {
  Wire a = WireOf(Text(1)), b = WireOf(Text(2)), c = WireOf(Text(3));
  struct Case {
    std::string name;
    std::vector<std::string> data;
    std::string sums;
    std::vector<int> stored;
    std::string got;
  } cases[] = {
      {"three packets, two sums", {a.base64, b.base64, c.base64}, a.sum + "," + b.sum, {1, 2},
       Text(1).ID + "," + Text(2).ID},
      {"one packet, empty sums", {a.base64}, "", {}, "<none>"},
      {"a bad sum in the middle", {a.base64, b.base64, c.base64},
       a.sum + "," + c.sum + "," + c.sum, {1, 3}, Text(1).ID + "," + Text(3).ID},
      {"not base64", {"%%%", b.base64}, "x," + b.sum, {2}, Text(2).ID},
      {"nothing unpacks", {crypto::Base64Encode("junk")}, crypto::Sha256("junk"), {},
       "<none>"},
      {"sums beyond the packets", {a.base64}, a.sum + ",x,y", {1}, Text(1).ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::EngineStore store("alice");
    fake::FakeServer server;
    server.AddUser("tok", "alice");
    setServerAddress(server.url());
    StrsData reply;
    reply.Data = c.data;
    reply.Message = c.sums;
    getw("tok", reply, sessionNumber());
    for (int i = 1; i <= 3; ++i) {
      bool want = std::find(c.stored.begin(), c.stored.end(), i) != c.stored.end();
      EXPECT_EQ(Stored(i), want) << i;
    }
    auto got = server.Requests("got");
    EXPECT_EQ(got.empty() ? "<none>" : got[0].form["ids"], c.got);
    EXPECT_LE(got.size(), 1u);
    // Counts are saved after every batch.
    EXPECT_FALSE(testing_support::ReadFileText(store.root() + "newer").empty());
  }
}

TEST_F(FetchTest, BadSumWarnsWithBothSums) {
  Wire a = WireOf(Text(1));
  testing_support::LogCapture log;
  EXPECT_EQ(getwOne(a.base64, ""), std::nullopt);
  EXPECT_NE(log.Text().find("get sum " + a.sum + "!=\n"), std::string::npos) << log.Text();
}

// A reply of many bad packets writes a few warnings and one summary, not one
// warning per packet.
TEST_F(FetchTest, RepeatedWarningsOfABatchAreSummarised) {
  StrsData reply;
  reply.Data.assign(1000, "");
  reply.Message = "x";
  for (int i = 1; i < 1000; ++i) reply.Message += ",x";
  testing_support::LogCapture log;
  getw("tok", reply, sessionNumber());
  std::string text = log.Text();
  size_t warnings = 0;
  for (size_t at = text.find("WARN  get sum "); at != std::string::npos; at = text.find("WARN  get sum ", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 10u);
  EXPECT_NE(text.find("WARN  get sum: 990 more in this batch not shown\n"), std::string::npos) << text;
  // A later batch starts counting anew.
  StrsData one;
  one.Data = {""};
  one.Message = "y";
  getw("tok", one, sessionNumber());
  EXPECT_NE(log.Text().find("get sum " + crypto::Sha256("") + "!=y\n"), std::string::npos);
}

TEST_F(FetchTest, EmptyBatchSendsNoGot) {
  Fetch();
  EXPECT_EQ(server_.Requests("got").size(), 0u);
  EXPECT_EQ(fetchFailures(), 0);
}

TEST_F(FetchTest, FailedFetchesCount) {
  fake::Fault down;
  down.status = 500;
  down.first = 2;
  server_.SetFault("get", down);
  Fetch();
  Fetch();
  EXPECT_EQ(fetchFailures(), 2);
  Fetch();
  EXPECT_EQ(fetchFailures(), 0);
}

// A failed fetch logs the start of the reply and its length, not all of it.
TEST_F(FetchTest, FailedFetchLogsTheReplyCut) {
  const std::string reply = "{\"code\":1,\"message\":\"" + std::string(1000000, 'x') + "\"}";
  server_.Handle("get", [reply](const fake::Request&) { return fake::Reply{200, reply}; });
  testing_support::LogCapture log;
  Fetch();
  EXPECT_EQ(fetchFailures(), 1);
  std::string text = log.Text();
  EXPECT_LT(text.size(), 4096u);
  EXPECT_NE(text.find("WARN  get message fail {\"code\":1,\"message\":\"xxx"), std::string::npos)
      << text.substr(0, 2000);
  EXPECT_NE(text.find("...(" + std::to_string(reply.size()) + " bytes)\n"), std::string::npos)
      << text.substr(0, 2000);
}

TEST_F(FetchTest, CallSignals) {
  auto call = Plain("g", "bob", "real", T(1), {{"real", R"({"state":"call"})"}});
  auto pass = Plain("g", "bob", "real", T(2), {{"real", R"({"state":"pass"})"}});
  auto done = Plain("g", "bob", "real", T(3), {{"real", R"({"state":"done"})"}});
  auto broken = Plain("g", "bob", "real", T(4), {{"real", "[]"}});
  for (const auto* m : {&call, &pass, &done, &broken}) mailbox_.Deliver("alice", *m);
  Fetch();
  EXPECT_FALSE(Stored(1));
  EXPECT_FALSE(Stored(2));
  EXPECT_TRUE(Stored(3));
  EXPECT_FALSE(Stored(4));
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
}

TEST_F(FetchTest, NoticeIsStored) {
  mailbox_.Deliver("alice", Encrypted("g", "bob", "notice", T(1), {{"type", "x"}}, {"alice"}));
  Fetch();
  EXPECT_TRUE(Stored(1));
}

TEST_F(FetchTest, AttachmentPrefetch) {
  std::vector<std::string> asked;
  std::mutex mu;
  // The server has no thumbnails, only full files.
  setPrefetchDownloader(testing_support::DownloaderOf([&](const std::string& group, const std::string& name) {
    std::lock_guard lock(mu);
    asked.push_back(group + "/" + name);
    return name.ends_with(".thumbnail") ? 1 : 0;
  }));
  auto image = Encrypted("g", "bob", "image", T(1), {{"size", 10}}, {"alice"});
  auto video = Encrypted("g", "bob", "video", T(2), {{"size", 10}}, {"alice"});
  auto audio = Encrypted("g", "bob", "audio", T(3), {{"size", 10}}, {"alice"});
  auto file = Encrypted("g", "bob", "file", T(4), {{"size", 10}}, {"alice"});
  for (const auto* m : {&image, &video, &audio, &file}) mailbox_.Deliver("alice", *m);
  Fetch();
  Prefetched();
  // Messages are prefetched side by side; an image's thumbnail is asked for
  // before the image.
  auto thumbnail = std::find(asked.begin(), asked.end(), "g/" + image.ID + ".thumbnail");
  EXPECT_LT(thumbnail, std::find(asked.begin(), asked.end(), "g/" + image.ID));
  std::sort(asked.begin(), asked.end());
  std::vector<std::string> expected{"g/" + image.ID + ".thumbnail", "g/" + image.ID,
                                    "g/" + video.ID + ".thumbnail", "g/" + audio.ID};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(asked, expected);
  // A failed prefetch keeps nothing out of the store.
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(Stored(i)) << i;
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
}

TEST_F(FetchTest, PrefetchNotAvailableStillStores) {
  mailbox_.Deliver("alice", Encrypted("g", "bob", "image", T(1), json::object(), {"alice"}));
  Fetch();
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
}

TEST_F(FetchTest, ReceivedFilledPartIsIgnored) {
  auto m = Text(1);
  auto [forged, err] = gob::EncodeFilled({{"text", "forged"}});
  ASSERT_FALSE(err);
  m.body()["filled"] = forged;
  mailbox_.Deliver("alice", m);
  Fetch();
  json view = json::parse(GetOne("g", Name(1)))["data"];
  EXPECT_EQ(view["body"], json({{"text", "m1"}}));
  auto [stored, readErr] = message::Read(store_.messages() + "g/" + Name(1));
  ASSERT_FALSE(readErr);
  EXPECT_EQ(stored.BodyPart("filled"), nullptr);
}

TEST_F(FetchTest, QuotePrefetch) {
  auto present = Text(1);
  testing_support::Store(present);
  auto missing = Text(2);
  mailbox_.Keep(missing);
  mailbox_.Deliver("alice", Encrypted("g", "bob", "quote", T(10), {{"time", Name(1)}}, {"alice"}));
  mailbox_.Deliver("alice", Encrypted("g", "bob", "quote", T(11), {{"time", Name(2)}}, {"alice"}));
  Fetch();
  auto asked = server_.Requests("get.one");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].form, (std::map<std::string, std::string>{
                               {"token", "tok"}, {"group", "g"}, {"name", Name(2)}}));
  EXPECT_TRUE(Stored(2));
  EXPECT_TRUE(Stored(10));
  EXPECT_TRUE(Stored(11));
  // Only the batch's packets are acknowledged.
  EXPECT_EQ(GotIds(), Encrypted("g", "bob", "quote", T(10), {}, {}).ID + "," +
                          Encrypted("g", "bob", "quote", T(11), {}, {}).ID);
}

TEST_F(FetchTest, QuoteChainsEnd) {
  // A cycle: 1 quotes 2, 2 quotes 1; neither is stored.
  mailbox_.Keep(Encrypted("g", "bob", "quote", T(1), {{"time", Name(2)}}, {"alice"}));
  mailbox_.Keep(Encrypted("g", "bob", "quote", T(2), {{"time", Name(1)}}, {"alice"}));
  // A chain: 100 quotes 101, which quotes 102, ... up to 120.
  for (int i = 100; i < 120; ++i) {
    mailbox_.Keep(Encrypted("h", "bob", "quote", T(i), {{"time", Name(i + 1)}}, {"alice"}));
  }
  mailbox_.Deliver("alice", Encrypted("g", "bob", "quote", T(50), {{"time", Name(1)}}, {"alice"}));
  mailbox_.Deliver("alice", Encrypted("h", "bob", "quote", T(51), {{"time", Name(100)}}, {"alice"}));
  Fetch();
  int cycle = 0, chain = 0;
  for (const auto& req : server_.Requests("get.one")) ++(req.form.at("group") == "g" ? cycle : chain);
  EXPECT_EQ(cycle, 2);
  EXPECT_EQ(chain, kQuoteDepth);
  EXPECT_TRUE(Stored(50));
  EXPECT_TRUE(Stored(51, "h"));
}

TEST_F(FetchTest, ChangedTokenDropsTheBatch) {
  Wire a = WireOf(Text(1));
  // A new login happens while "get" is on its way.
  server_.Handle("get", [&](const fake::Request&) {
    setSessionToken("tok2");
    return fake::Reply{200, json({{"code", 0}, {"data", {a.base64}}, {"message", a.sum}}).dump()};
  });
  Fetch();
  EXPECT_FALSE(Stored(1));
  EXPECT_EQ(server_.Requests("got").size(), 0u);
  EXPECT_EQ(fetchFailures(), 0);
}

TEST_F(FetchTest, PollsDuringASlowFetchStartNoSecondFetch) {
  auto gate = std::make_shared<testing_support::Gate>();
  server_.Handle("get", [gate](const fake::Request&) {
    gate->Wait();
    return fake::Reply{200, R"({"code":0,"data":[],"message":""})"};
  });
  std::thread first(fetchNow);
  ASSERT_TRUE(Eventually([&] { return server_.Requests("get").size() == 1; }));
  for (int i = 0; i < 20; ++i) {
    fetchNow();  // returns at once: a fetch is running
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(server_.Requests("get").size(), 1u);
  gate->Open();
  first.join();
  ASSERT_TRUE(Eventually([] { return internal::fetchIdleForTesting(); }));
  Fetch();
  EXPECT_EQ(server_.Requests("get").size(), 2u);
}

TEST_F(FetchTest, TriggerStopsWaitingWhileOffline) {
  auto gate = std::make_shared<testing_support::Gate>();
  server_.Handle("get", [gate](const fake::Request&) {
    gate->Wait();
    return fake::Reply{200, R"({"code":0,"data":[],"message":""})"};
  });
  setOffline(true);
  fetchNow();  // returns although the fetch still runs
  EXPECT_FALSE(internal::fetchIdleForTesting());
  gate->Open();
  ASSERT_TRUE(Eventually([] { return internal::fetchIdleForTesting(); }));
  setOffline(false);
}

TEST_F(FetchTest, FailedWriteIsNotAcknowledgedAndStoredNextTime) {
  mailbox_.Deliver("alice", Text(1));
  // A file where the conversation's directory belongs makes the write fail.
  testing_support::WriteFileText(store_.messages() + "g", "");
  testing_support::LogCapture log;
  Fetch();
  EXPECT_NE(log.Text().find("Write message err "), std::string::npos) << log.Text();
  EXPECT_EQ(mailbox_.Pending("alice").size(), 1u);
  EXPECT_EQ(internal::newerCountsForTesting()["g"], 0);

  ASSERT_EQ(::unlink((store_.messages() + "g").c_str()), 0);
  Fetch();
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  EXPECT_EQ(internal::newerCountsForTesting()["g"], 1);
}

// A notice that cannot be stored comes back at every fetch, unacknowledged;
// it takes effect the first time only.
TEST_F(FetchTest, StuckNoticeTakesEffectOnce) {
  internal::ResetNoticesForTesting();
  // A file where the conversation "n" belongs makes every write there fail.
  testing_support::WriteFileText(store_.messages() + "n", "");
  mailbox_.Deliver("alice", Encrypted("n", "bob", "notice", T(1), {{"type", "delete"}, {"group", "g"}}, {"alice"}));
  mailbox_.Deliver("alice", Encrypted("n", "bob", "notice", T(2), {{"type", "join"}}, {"alice"}));
  Fetch();
  mailbox_.Deliver("alice", Text(3));
  for (int i = 0; i < 3; ++i) Fetch();
  EXPECT_EQ(mailbox_.Pending("alice").size(), 2u);
  EXPECT_TRUE(Stored(3));
  std::string notices = GetNotice();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(json::parse(notices)["data"].size(), 1u) << notices;
  internal::ResetNoticesForTesting();
}

// What the store refuses by its rules would be refused at every fetch: it
// is acknowledged, unlike a write that failed.
TEST_F(FetchTest, MessagesTheStoreRefusesAreAcknowledged) {
  testing_support::Store(Text(1, "alice"));
  auto withId = [](message::Message m, const std::string& id) {
    m.ID = id;
    return m;
  };
  struct Case {
    const char* name;
    message::Message m;
  } cases[] = {
      {"recall of someone else's message", Plain("g", "bob", "delete", T(2), {{"prev", Name(1)}})},
      {"unsafe conversation", Plain("..", "bob", "text", T(3), {})},
      {"unsafe recalled name", Plain("g", "bob", "delete", T(4), {{"prev", "../x"}})},
      {"conversation name too long", withId(Plain(std::string(256, 'g'), "bob", "text", T(5), {}), "i5")},
      {"conversation named like the read-time file", withId(Plain("reads", "bob", "text", T(6), {}), "i6")},
      {"conversation named like a temporary", withId(Plain(".tmp~1.2", "bob", "text", T(7), {}), "i7")},
      {"empty message id", withId(Plain("g", "bob", "text", T(8), {}), "")},
      {"id of a message name's form", withId(Plain("g", "bob", "text", T(9), {}), Name(1))},
      {"id too long for its attachment", withId(Plain("g", "bob", "text", T(10), {}), std::string(250, 'i'))},
      {"id named like a temporary", withId(Plain("g", "bob", "text", T(11), {}), ".tmp~1.2")},
  };
  for (const auto& c : cases) ExpectRefused(c.m, "", c.name);
  EXPECT_TRUE(Stored(1));
}

// An id that is no single safe file name is refused for every genre before
// anything is written or removed: a member's text message under a crafted id
// touches no file outside the store, no message of the user, no attachment
// of another member and no table of the engine.
TEST_F(FetchTest, IdsThatAreNoSafeFileNameNeverReachTheFileSystem) {
  using namespace std::string_literals;
  namespace fs = std::filesystem;
  const std::string root = store_.root(), dir = store_.messages() + "g/";
  testing_support::WriteFileText(root + "outside", "outside the store");
  testing_support::WriteFileText(root + "putting", "outgoing table");
  auto own = Text(1, "alice");
  auto carols = Plain("g", "carol", "file", T(2), {});
  testing_support::Store(own);
  testing_support::Store(carols);
  testing_support::WriteFileText(dir + carols.ID, "carol's attachment");
  // Every file of the engine's root with its content, symbolic links marked.
  auto snapshot = [&root] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string path = e.path().string().substr(root.size());
      if (path == "newer") continue;  // the unread counts, saved after every batch
      if (e.is_symlink()) {
        files[path] = "link";
      } else if (e.is_regular_file()) {
        files[path] = testing_support::ReadFileText(e.path().string());
      }
    }
    return files;
  };
  const auto before = snapshot();
  const std::string ids[] = {
      std::string(14 * 3, '.') + "outside\0"s,  // "..." x14 is replaced below
      Name(1) + "\0x"s,
      carols.ID + "\0"s,
      "../../putting\0"s,
      "./" + carols.ID,
      "../../outside",
      ".",
      "..",
      "/",
      "a\nb",
      "x\x7f",
  };
  const char* genres[] = {"text", "read", "real", "erase", "hide", "file"};
  int64_t n = 10;
  for (std::string id : ids) {
    if (id.starts_with("...")) {
      id.clear();
      for (int i = 0; i < 14; ++i) id += "../";
      id += root.substr(1) + "outside"s + '\0';
    }
    for (const char* genre : genres) {
      message::BodyTable body;
      if (std::string(genre) == "file") body = {{"file", "g/" + carols.ID}};
      if (std::string(genre) == "hide") body = {{"prev", Name(1)}};
      message::Message m = Plain("g", "bob", genre, T(n++), body);
      m.ID = id;
      ExpectRefused(m, "unsafe message id", std::string(genre) + " " + id);
    }
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(testing_support::ReadFileText(dir + carols.ID), "carol's attachment");
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(Stored(2));
}

// A received message under the id of another sender's stored message would
// name that message's attachment: it is acknowledged and not stored, and the
// attachment stays as it was. The same message delivered again is stored as
// ever.
TEST_F(FetchTest, IdOfAnotherSendersMessageIsRefused) {
  const std::string dir = store_.messages() + "g/";
  auto victim = Text(1, "carol");  // its attachment downloaded
  auto pending = Text(2, "carol");  // its attachment not downloaded yet
  testing_support::Store(victim);
  testing_support::Store(pending);
  testing_support::WriteFileText(dir + victim.ID, "carol's attachment");
  testing_support::WriteFileText(dir + "own", "bob's bytes");
  auto under = [](const message::Message& target, int64_t n, message::BodyTable body) {
    message::Message m = Plain("g", "bob", "file", T(n), std::move(body));
    m.ID = target.ID;
    return m;
  };
  struct Case {
    const char* name;
    message::Message m;
  } cases[] = {
      {"forward under a downloaded attachment's id", under(victim, 3, {{"file", "g/own"}})},
      {"forward under a pending attachment's id", under(pending, 4, {{"file", "g/own"}})},
      {"plain message under a downloaded attachment's id", under(victim, 5, {})},
  };
  for (const auto& c : cases) ExpectRefused(c.m, "unsafe message id", c.name);
  EXPECT_EQ(testing_support::ReadFileText(dir + victim.ID), "carol's attachment");
  EXPECT_FALSE(std::filesystem::exists(dir + pending.ID));

  mailbox_.Deliver("alice", victim);
  testing_support::LogCapture log;
  Fetch();
  EXPECT_EQ(log.Text().find("Write message err"), std::string::npos) << log.Text();
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
}

// A message is stored under its time: a received one whose time names a
// stored message of another id or sender would replace that message. It is
// acknowledged and not stored, and the message there stays as it was; the
// same message delivered again is stored as ever.
TEST_F(FetchTest, AMessageAtAnotherStoredMessagesTimeIsRefused) {
  const std::string dir = store_.messages() + "g/";
  auto own = Text(1, "alice");
  auto bobs = Text(2, "bob");
  testing_support::Store(own);
  testing_support::Store(bobs);
  const std::string own_record = testing_support::ReadFileText(dir + Name(1));
  const std::string bobs_record = testing_support::ReadFileText(dir + Name(2));
  auto at = [](int64_t n, const std::string& sender, const std::string& id) {
    message::Message m = Encrypted("g", sender, "text", T(n), {{"text", "forged"}}, {"alice", "bob"});
    m.ID = id;
    return m;
  };
  struct Case {
    const char* name;
    message::Message m;
  } cases[] = {
      {"another member at the user's message's time", at(1, "carol", "carols-1")},
      {"another member at a member's message's time", at(2, "carol", "carols-2")},
      {"another member under the id at its time", at(2, "carol", bobs.ID)},
      {"the member at his own message's time under another id", at(2, "bob", "bobs-other")},
      {"a genre that purges at the user's message's time", [&] {
         message::Message m = Plain("g", "carol", "erase", T(1), {});
         m.ID = "carols-erase";
         return m;
       }()},
  };
  for (const auto& c : cases) {
    mailbox_.Deliver("alice", c.m);
    testing_support::LogCapture log;
    Fetch();
    EXPECT_NE(log.Text().find("Write message err unsafe message id"), std::string::npos) << c.name << log.Text();
    EXPECT_TRUE(mailbox_.Pending("alice").empty()) << c.name;
    EXPECT_EQ(testing_support::ReadFileText(dir + Name(1)), own_record) << c.name;
    EXPECT_EQ(testing_support::ReadFileText(dir + Name(2)), bobs_record) << c.name;
  }

  mailbox_.Deliver("alice", bobs);
  testing_support::LogCapture log;
  Fetch();
  EXPECT_EQ(log.Text().find("Write message err"), std::string::npos) << log.Text();
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  auto [stored, err] = message::Read(dir + Name(2));
  ASSERT_FALSE(err);
  EXPECT_EQ(stored.ID, bobs.ID);
  EXPECT_EQ(stored.Sender, "bob");
}

// An id that spells a name the store makes from another id (its
// thumbnail, a piece, a partial download or join) is refused for every
// genre before anything is written, copied, fetched or removed: another
// member's files not fetched yet stay missing, and the user's own stay as
// they are.
TEST_F(FetchTest, IdsSpellingAnotherIdsFileNamesAreRefused) {
  namespace fs = std::filesystem;
  const std::string dir = store_.messages() + "g/";
  AskedFiles asked;
  auto victim = Plain("g", "carol", "image", T(1), {});  // nothing of it fetched yet
  auto own = Plain("g", "alice", "image", T(2), {});     // its thumbnail fetched
  testing_support::Store(victim);
  testing_support::Store(own);
  testing_support::WriteFileText(dir + own.ID + ".thumbnail", "alice's thumbnail");
  testing_support::WriteFileText(dir + "bobs", "bob's bytes");
  auto snapshot = [&dir] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.find(',') == std::string::npos) files[name] = testing_support::ReadFileText(e.path().string());
    }
    return files;
  };
  const auto before = snapshot();
  const char* suffixes[] = {".thumbnail", ".0", ".1", ".+0", ".thumbnail.0", ".downloading", ".0.downloading",
                            ".joining"};
  const char* genres[] = {"text", "image", "audio", "video", "file", "erase",
                          "empty", "clear", "hide", "real", "delete"};
  int64_t n = 10;
  for (const auto* target : {&victim, &own}) {
    for (const char* suffix : suffixes) {
      for (const std::string genre : genres) {
        message::BodyTable body;
        if (genre == "image" || genre == "audio" || genre == "video" || genre == "file") body = {{"file", "g/bobs"}};
        if (genre == "hide" || genre == "real" || genre == "delete") body = {{"prev", Name(2)}};
        message::Message m = Plain("g", "bob", genre, T(n++), body);
        m.ID = target->ID + suffix;
        ExpectRefused(m, "unsafe message id", genre + " " + m.ID);
      }
    }
  }
  Prefetched();
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(Stored(2));
  EXPECT_EQ(asked.Files(), std::vector<std::string>{});
}

// Whose an id is may not be known at a given moment (a message under it
// cannot be opened now, as when descriptors are short; a link loop stands
// in for that here): the message is not taken and comes again, and is
// stored once its owner can be told.
TEST_F(FetchTest, AMessageWhoseIdsOwnerCannotBeKnownNowComesAgain) {
  const std::string dir = store_.messages() + "g/";
  auto first = Plain("g", "carol", "file", T(1), {});
  testing_support::Store(first);
  testing_support::WriteFileText(dir + first.ID, "carol's attachment");
  auto again = Plain("g", "carol", "file", T(2), {{"file", "g/" + first.ID}});
  again.ID = first.ID;
  const std::string path = dir + Name(1);
  const std::string saved = testing_support::ReadFileText(path);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(Name(1).c_str(), path.c_str()), 0);
  mailbox_.Deliver("alice", again);
  for (int i = 0; i < 2; ++i) {
    testing_support::LogCapture log;
    Fetch();
    EXPECT_NE(log.Text().find("Write message err " + std::string(message::kOwnerUnknown)), std::string::npos)
        << log.Text();
    EXPECT_EQ(mailbox_.Pending("alice").size(), 1u);
    EXPECT_FALSE(Stored(2));
    EXPECT_EQ(internal::newerCountsForTesting()["g"], 0);
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  testing_support::WriteFileText(path, saved);
  Fetch();
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  EXPECT_TRUE(Stored(2));
  EXPECT_EQ(testing_support::ReadFileText(dir + first.ID), "carol's attachment");
}

// A message refused for its id's owner asks nothing of the server: its
// prefetch would fetch the other member's attachment, not yet downloaded,
// under that attachment's name.
TEST_F(FetchTest, ARefusedMessagePrefetchesNothing) {
  AskedFiles asked;
  auto pending = Text(1, "carol");  // its attachment not downloaded yet
  testing_support::Store(pending);
  for (const char* genre : {"image", "video", "audio"}) {
    // A forwarded copy under the id.
    message::Message under = Plain("g", "bob", genre, T(2), {{"file", "g/own"}});
    under.ID = pending.ID;
    mailbox_.Deliver("alice", under);
  }
  Fetch();
  Prefetched();
  EXPECT_TRUE(mailbox_.Pending("alice").empty());
  EXPECT_EQ(asked.Files(), std::vector<std::string>{});
}

// A received forwarded copy checks its id's owner by reading the one
// message stored under the id, however many the conversation holds.
TEST_F(FetchTest, ForwardedCopiesCheckTheirIdOwnerAtAFixedCost) {
  const std::string dir = store_.messages() + "g/";
  constexpr int kStored = 300, kCopies = 10;
  for (int i = 1; i <= kStored; ++i) testing_support::Store(Text(i, "carol"));
  testing_support::WriteFileText(dir + "own", "bob's bytes");
  auto copy = [](int64_t n) { return Plain("g", "bob", "file", T(n), {{"file", "g/own"}}); };
  // The conversation's first check may index what was stored before.
  mailbox_.Deliver("alice", copy(kStored + 1));
  Fetch();
  const int64_t before = message::internal::RecordReadsForTesting();
  for (int i = 2; i <= kCopies; ++i) mailbox_.Deliver("alice", copy(kStored + i));
  Fetch();
  EXPECT_LE(message::internal::RecordReadsForTesting() - before, 2 * (kCopies - 1));
  for (int i = 1; i <= kCopies; ++i) EXPECT_TRUE(Stored(kStored + i)) << i;
  // Under a stored message's id, a forwarded copy of another sender is
  // still refused.
  auto under = copy(kStored + kCopies + 1);
  under.ID = Text(kStored, "carol").ID;
  ExpectRefused(under, "unsafe message id", "forward under carol's id");
}

// The comma-joined "got" list cannot name an id holding ",": the server
// hands the message out again, and it is refused, not counted, each time.
TEST_F(FetchTest, AnIdWithACommaIsRefusedAndCountedNoMore) {
  auto m = Text(1);
  m.ID = "a,b";
  mailbox_.Deliver("alice", m);
  for (int i = 0; i < 3; ++i) Fetch();
  EXPECT_FALSE(Stored(1));
  EXPECT_EQ(internal::newerCountsForTesting()["g"], 0);
  auto got = server_.Requests("got");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.back().form["ids"], "a,b");
}

TEST_F(FetchTest, OwnMessagesDoNotCount) {
  mailbox_.Deliver("alice", Text(1));
  mailbox_.Deliver("alice", Text(2, "alice"));
  Fetch();
  EXPECT_EQ(internal::newerCountsForTesting().count("g"), 0u);
  EXPECT_EQ(message::GetReadTime("g", "alice"), T(2));
}

TEST_F(FetchTest, HistoryRaisesReadTimesThroughADouble) {
  // 1765555555555555555 is 227 above a multiple of 256: as a double it is
  // the nearest multiple.
  mailbox_.SetHistory("alice", R"({"code":0,"g":1765555555555555555,"h":"late","k":12.9})");
  testing_support::LogCapture log;
  history("tok", true);
  EXPECT_EQ(message::GetReadTime("g", "alice"), 1765555555555555584);
  EXPECT_EQ(message::GetReadTime("k", "alice"), 12);
  EXPECT_EQ(message::GetReadTime("h", "alice"), 0);
  EXPECT_EQ(message::GetReadTime("code", "alice"), 0);
  EXPECT_NE(log.Text().find("read time late not float64"), std::string::npos) << log.Text();
  EXPECT_EQ(server_.Requests("history")[0].form,
            (std::map<std::string, std::string>{{"token", "tok"}, {"empty", "true"}}));
}

TEST_F(FetchTest, FailedHistoryChangesNothing) {
  mailbox_.SetHistory("alice", R"({"code":1,"g":1765555555555555555})");
  history("tok", false);
  EXPECT_EQ(message::GetReadTime("g", "alice"), 0);
  EXPECT_EQ(server_.Requests("history")[0].form.at("empty"), "false");
}

TEST(FormatValueTest, AsTheLogShowsThem) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"("x")", "x"},           {"null", "<nil>"},       {"true", "true"},
      {"1000000", "1e+06"},      {"123456", "123456"},    {"0.5", "0.5"},
      {"0.00001", "1e-05"},      {R"({"b":[1,"c"],"a":{}})", "map[a:map[] b:[1 c]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(json::parse(c.json)), c.want) << c.json;
}

TEST_F(FetchTest, HistoryWithADeeplyNestedValue) {
  constexpr size_t kLevels = 500000;
  mailbox_.SetHistory("alice", R"({"code":0,"g":12,"deep":)" + std::string(kLevels, '[') +
                                   std::string(kLevels, ']') + "}");
  testing_support::LogCapture log;
  history("tok", true);
  EXPECT_EQ(message::GetReadTime("g", "alice"), 12);
  std::string line = "read time " + std::string(kLevels, '[') + std::string(kLevels, ']') + " not float64";
  EXPECT_NE(log.Text().find(line), std::string::npos);
}

TEST_F(FetchTest, OwnEchoRemovesThePendingCopyAndEntry) {
  // The user's message entered as sending, with its local copy; it comes
  // back with a later time (as after a re-send).
  auto m = Text(0, "alice");
  addPutting(m);
  ASSERT_EQ(isPutting(m.ID), 1);
  const std::string copy = store_.messages() + "g/" + std::to_string(m.Time);
  ASSERT_TRUE(message::Exists("g", std::to_string(m.Time)));
  auto echo = m;
  echo.Time = m.Time + 1;
  mailbox_.Deliver("alice", echo);
  Fetch();
  EXPECT_EQ(isPutting(m.ID), 0);
  EXPECT_FALSE(message::Exists("g", std::to_string(m.Time)));
  EXPECT_TRUE(message::Exists("g", std::to_string(echo.Time)));
  EXPECT_EQ(json::parse(GetOne("g", std::to_string(echo.Time)))["data"]["putting"], 0);
}

// Only the user's own message in the entry's conversation is the user's
// copy coming back. Another under the id of the user's pending message (a
// member's, or the user's in another conversation) leaves the entry and the
// local copy alone and is judged like every other message.
TEST_F(FetchTest, OnlyTheUsersOwnCopyComesBack) {
  struct Case {
    const char* name;
    std::string sender, group;
    bool echo;
  } cases[] = {
      {"a member's message under the id", "bob", "g", false},
      {"the user's message in another conversation", "alice", "h", false},
      {"the user's own copy", "alice", "g", true},
  };
  int64_t n = 0;
  for (const auto& c : cases) {
    auto pending = Text(n += 10, "alice");
    addPutting(pending);
    ASSERT_EQ(isPutting(pending.ID), 1) << c.name;
    auto arriving = Encrypted(c.group, c.sender, "text", pending.Time + 1, {{"text", "theirs"}}, {"alice", "bob"});
    arriving.ID = pending.ID;
    mailbox_.Deliver("alice", arriving);
    Fetch();
    EXPECT_EQ(isPutting(pending.ID), c.echo ? 0 : 1) << c.name;
    EXPECT_EQ(message::Exists("g", std::to_string(pending.Time)), !c.echo) << c.name;
    EXPECT_TRUE(message::Exists(c.group, std::to_string(arriving.Time))) << c.name;
    json mine = json::parse(GetOne("g", std::to_string(c.echo ? arriving.Time : pending.Time)))["data"];
    EXPECT_EQ(mine["sender"], "alice") << c.name;
  }
}

TEST_F(FetchTest, SentMessageComesBack) {
  std::string id = SendText("g", "", "", "hello");
  ASSERT_TRUE(Eventually([&] { return !box_.Accepted().empty(); }));
  ASSERT_TRUE(Eventually([&] { return Async(id) != ""; }));
  EXPECT_EQ(isPutting(id), 1);
  Fetch();
  EXPECT_EQ(isPutting(id), 0);
  json page = json::parse(Get("g", "", "", "", ""));
  ASSERT_EQ(page["data"].size(), 1u);
  EXPECT_EQ(page["data"][0]["id"], id);
  EXPECT_EQ(page["data"][0]["putting"], 0);
  EXPECT_EQ(page["data"][0]["body"], json({{"text", "hello"}}));
}

TEST_F(FetchTest, LoginLoadsTheCountsAndFetchesTheHistory) {
  testing_support::Store(Text(1));
  addNewer(Text(1));
  saveNewer();
  internal::resetNewerForTesting();
  mailbox_.SetHistory("alice", R"({"code":0,"g":1800000000000000000})");
  std::string reply = Init(store_.root(), server_.url(), "alice", "tok", "false");
  ASSERT_TRUE(isSuccess(reply)) << reply;
  EXPECT_EQ(internal::newerCountsForTesting()["g"], 1);
  ASSERT_TRUE(Eventually([] { return message::GetReadTime("g", "alice") == 1800000000000000000; }));
  EXPECT_EQ(server_.Requests("history")[0].form.at("empty"), "false");
}

}  // namespace
}  // namespace sdk
