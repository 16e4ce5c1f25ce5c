#include "sdk/collection/favorite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "common/message/store_read.h"
#include "common/storage/file_util.h"
#include "common/storage/storage.h"
#include "sdk/collection/favorite_sync.h"
#include "sdk/send_genres.h"
#include "sdk/task.h"
#include "sdk/threads.h"
#include "tests/support/collection_fixture.h"
#include "tests/support/engine_store.h"
#include "tests/support/receive_fixture.h"
#include "tests/support/thread_count.h"

namespace sdk {
namespace {

using testing_support::CollectionFixture;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::ReadFileText;
using testing_support::T;
using testing_support::WriteFileText;

class FavoriteTest : public ::testing::Test {
 protected:
  // A message of u1 stored in "g" and kept by the server.
  message::Message Stored(const std::string& genre, int64_t n, const nlohmann::json& body) {
    message::Message m = Encrypted("g", "u2", genre, T(n), body, {"u1", "u2"});
    testing_support::Store(m);
    f.collections().Keep(m);
    return m;
  }
  std::string Local(const std::string& name) { return f.Dir("favorite", "0") + name; }
  std::string Times() { return ReadFileText(Local("times")); }
  // Writes favorite files of the local collection 0 and its index.
  // The listings' synchronisation is refused, so that it keeps the seeds.
  void Seed(const std::vector<message::Message>& records, const std::string& times) {
    f.server().SetFault("favorite.sync", {.status = 503});
    ASSERT_FALSE(storage::MkdirAll(f.Dir("favorite", "0")));
    for (const auto& m : records) WriteFileText(Local(std::to_string(m.Time)), message::Pack(m).value);
    WriteFileText(Local("times"), times);
  }

  CollectionFixture f;
};

TEST_F(FavoriteTest, PutCopiesTheMessageItsFilesAndIndexesIt) {
  message::Message m = Stored("image", 1, {{"width", 1}});
  WriteFileText(f.root() + "messages/g/" + m.ID, "attachment");
  WriteFileText(f.root() + "messages/g/" + m.ID + ".thumbnail", "thumb");
  std::string reply = f.AwaitResult(PutFavorite("0", "g", Name(1), ""));
  EXPECT_EQ(reply, R"({"code":0,"message":"ok"})");
  auto put = f.server().Requests("favorite.put");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].form, (std::map<std::string, std::string>{
                             {"token", "t1"}, {"parallel", "0"}, {"group", "g"}, {"time", Name(1)},
                             {"meta", ""}, {"suffix", ""}}));
  EXPECT_EQ(ReadFileText(Local(Name(1))), ReadFileText(f.root() + "messages/g/" + Name(1)));
  EXPECT_EQ(ReadFileText(Local(m.ID)), "attachment");
  EXPECT_EQ(ReadFileText(Local(m.ID + ".thumbnail")), "thumb");
  EXPECT_EQ(Times().substr(0, 20), Name(1) + ",");
}

TEST_F(FavoriteTest, PutWithMetaRepacksAndAMissingAttachmentCreatesNothing) {
  Stored("text", 1, {{"text", "hi"}});
  f.AwaitResult(PutFavorite("1", "g", Name(1), "kept"));
  auto [m, err] = message::Read(f.Dir("favorite", "1") + Name(1));
  ASSERT_FALSE(err);
  EXPECT_EQ(m.Meta, "kept");
  EXPECT_EQ(f.Files("favorite", "1"), (std::vector<std::string>{Name(1), "times"}));
}

TEST_F(FavoriteTest, AReplyWithoutTheCommaChangesNothing) {
  Stored("text", 1, {{"text", "hi"}});
  f.server().SetFault("favorite.put", {.body = R"({"code":0})"});
  EXPECT_EQ(f.AwaitResult(PutFavorite("0", "g", Name(1), "")), R"({"code":0})");
  EXPECT_TRUE(f.Files("favorite", "0").empty());
}

TEST_F(FavoriteTest, AServerThatIsDownGivesItsFailure) {
  f.server().SetFault("favorite.put", {.status = 503});
  EXPECT_NE(f.AwaitResult(PutFavorite("0", "g", Name(1), "")).find("\"code\":9001"), std::string::npos);
}

TEST_F(FavoriteTest, AQuoteKeepsTheQuotedMessageOnce) {
  Stored("text", 1, {{"text", "quoted"}});
  Stored("quote", 2, {{"text", "re"}, {"time", Name(1)}});
  Stored("quote", 3, {{"text", "self"}, {"time", Name(3)}});   // quotes itself
  Stored("quote", 4, {{"text", "a"}, {"time", Name(5)}});      // 4 and 5 quote each other
  Stored("quote", 5, {{"text", "b"}, {"time", Name(4)}});
  Stored("quote", 6, {{"text", "bad"}, {"time", "../x"}});     // an unsafe quoted time

  f.AwaitResult(PutFavorite("0", "g", Name(2), "m"));
  auto put = f.server().Requests("favorite.put");
  ASSERT_EQ(put.size(), 2u);
  EXPECT_EQ(put[1].form.at("time"), Name(1));
  EXPECT_EQ(put[1].form.at("meta"), "");
  EXPECT_EQ(put[1].form.at("suffix"), ".favorite");
  EXPECT_TRUE(storage::Exists(Local(Name(1) + ".favorite")));
  EXPECT_EQ(Times().find(Name(1)), std::string::npos);  // only the quote is indexed

  f.AwaitResult(PutFavorite("0", "g", Name(3), ""));
  EXPECT_EQ(f.server().Requests("favorite.put").size(), 3u);
  f.AwaitResult(PutFavorite("0", "g", Name(4), ""));
  EXPECT_EQ(f.server().Requests("favorite.put").size(), 5u);
  f.AwaitResult(PutFavorite("0", "g", Name(6), ""));
  EXPECT_EQ(f.server().Requests("favorite.put").size(), 6u);
}

TEST_F(FavoriteTest, ListingRules) {
  std::vector<message::Message> records;
  std::string times;
  std::map<std::string, std::string> indexTime;
  for (int i = 1; i <= 25; ++i) {
    records.push_back(Encrypted("g", "u2", "text", T(i), {{"text", "t" + std::to_string(i)}}, {"u1"}));
    times += (times.empty() ? "" : ";") + Name(i) + "," + std::to_string(100 + i);
    indexTime[Name(i)] = std::to_string(100 + i);
  }
  indexTime[Name(30)] = "130";
  records.push_back(Encrypted("g", "u2", "file", T(30), {{"fileName", "a.txt"}}, {"u1"}));
  times += ";" + Name(30) + ",130;" + Name(31) + ",131,x;" + Name(32) + ",132";  // 3 fields; no file
  Seed(records, times);

  struct Case {
    std::string genre, before, size;
    size_t listed;
    int64_t count;
  } cases[] = {
      {"", "", "", 20, 26},     {"", "", "abc", 20, 26}, {"", "", "0", 0, 26}, {"", "", "-1", 0, 26},
      {"", "", "3", 3, 26},     {"text", "", "100", 25, 25}, {"tex", "", "", 0, 0}, {"file", "", "", 1, 1},
      {"", "105", "", 4, 4},    {"", "101", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.genre + "|" + c.before + "|" + c.size);
    auto page = nlohmann::json::parse(GetFavorite("0", c.genre, c.before, c.size, ""));
    EXPECT_EQ(page["code"], 0);
    EXPECT_EQ(page["data"].size(), c.listed);
    EXPECT_EQ(page["count"], c.count);
    EXPECT_EQ(page["times"].size(), c.listed);  // only the entries returned
    if (c.listed > 0) {
      std::string first = page["data"][0]["time"];
      EXPECT_EQ(page["times"][first], indexTime[first]);
    }
  }
  auto page = nlohmann::json::parse(GetFavorite("0", "", "", "1", ""));
  EXPECT_EQ(page["data"][0]["body"]["text"], "t1");
  EXPECT_EQ(page["data"][0]["time"], Name(1));
}

TEST_F(FavoriteTest, ListingByWord) {
  Seed({Encrypted("g", "u2", "text", T(1), {{"text", "hello world"}}, {"u1"}),
        Encrypted("g", "u2", "text", T(2), {{"text", "Hello"}}, {"u1"}),
        Encrypted("g", "u2", "file", T(3), {{"fileName", "world.pdf"}}, {"u1"})},
       Name(1) + ",1;" + Name(2) + ",2;" + Name(3) + ",3");
  auto page = nlohmann::json::parse(GetFavorite("0", "", "", "", "world"));
  EXPECT_EQ(page["count"], 2);
  ASSERT_EQ(page["data"].size(), 2u);
  EXPECT_EQ(page["data"][0]["body"]["text"], "hello world");
  EXPECT_EQ(page["data"][1]["body"]["file"]["fileName"], "world.pdf");
  EXPECT_EQ(page["times"], (nlohmann::json{{Name(1), "1"}, {Name(3), "3"}}));
}

TEST_F(FavoriteTest, OneFavorite) {
  Seed({Encrypted("g", "u2", "text", T(1), {{"text", "one"}}, {"u1"})}, "");
  auto one = nlohmann::json::parse(GetFavoriteOne("0", Name(1)));
  EXPECT_EQ(one["data"]["body"]["text"], "one");
  EXPECT_EQ(GetFavoriteOne("0", Name(2)), "");
  EXPECT_EQ(GetFavoriteOne("0", "../0/" + Name(1)), "");
  EXPECT_EQ(GetFavoriteOne("..", Name(1)), "");
}

TEST_F(FavoriteTest, DownloadInOneRequestOrInPieces) {
  const std::string small(262144, 's'), big = std::string(262144, 'b') + "!";
  f.collections().SetFile("u1", "favorite", "0", "small", small);
  f.collections().SetFile("u1", "favorite", "0", "big", big);
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "small", "262144")), R"({"code":0})");
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "big", "262145")), R"({"code":0})");
  auto requests = f.server().Requests("favorite.download");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].form.at("name"), "small");
  EXPECT_EQ(requests[1].form.at("name"), "big.0");
  EXPECT_EQ(requests[2].form.at("name"), "big.1");
  EXPECT_EQ(ReadFileText(Local("small")), small);
  EXPECT_EQ(ReadFileText(Local("big")), big);
  EXPECT_EQ(Progress("0", "big"), "100");
  // A size that does not match leaves nothing.
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "small", "9")), R"({"code":1902,"message":""})");
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "missing", "abc")), R"({"code":1902,"message":""})");
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "../x", "1")), R"({"code":1902,"message":""})");
  EXPECT_EQ(f.Files("favorite", "0"), (std::vector<std::string>{"big", "small"}));
}

TEST_F(FavoriteTest, CancelBetweenPieces) {
  f.collections().SetFile("u1", "favorite", "0", "big", std::string(3 * 262144, 'x'));
  Cancel("0", "big");  // an earlier cancel does not stop the next download
  f.server().Handle("favorite.download", [](const fake::Request&) {
    Cancel("0", "big");
    return fake::Reply{200, std::string(262144, 'x'), "application/octet-stream"};
  });
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "big", std::to_string(3 * 262144))),
            R"({"code":1902,"message":""})");
  EXPECT_EQ(f.server().Requests("favorite.download").size(), 1u);
  EXPECT_EQ(Progress("0", "big"), "100");
  EXPECT_TRUE(f.Files("favorite", "0").empty());
}

TEST_F(FavoriteTest, ADownloadStopsAtTheFirstFailedPieceAndTheListedSize) {
  f.collections().SetFile("u1", "favorite", "0", "big", std::string(3 * 262144, 'x'));
  // Serves every piece but the second, however far the name goes.
  f.server().Handle("favorite.download", [](const fake::Request& req) {
    if (req.form.at("name") == "big.1") return fake::Reply{404, "404 page not found", "text/plain"};
    return fake::Reply{200, std::string(262144, 'x'), "application/octet-stream"};
  });
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "big", std::to_string(3 * 262144))),
            R"({"code":1902,"message":""})");
  EXPECT_EQ(f.server().Requests("favorite.download").size(), 2u);

  // A size from the favorite's sender, far beyond what the server lists.
  for (std::string size : {"9223372036854775807", "9000000000000000000", "9223372036854775806"}) {
    SCOPED_TRACE(size);
    size_t before = f.server().Requests("favorite.download").size();
    std::string result = f.AwaitResult(DownloadFavorite("0", "big", size));
    if (result.empty()) Cancel("0", "big");
    EXPECT_EQ(result, R"({"code":1902,"message":""})");
    EXPECT_EQ(f.server().Requests("favorite.download").size(), before);
    EXPECT_TRUE(f.Files("favorite", "0").empty());
  }
}

// Two downloads of one favorite at once: a cancel given while the first
// runs stops both, and a piece that fails in one of them leaves the other
// whole.
TEST_F(FavoriteTest, TwoDownloadsOfOneFavoriteAtOnce) {
  const std::string bytes = std::string(262144, 'a') + std::string(262144, 'b') + "c";
  const std::string size = std::to_string(bytes.size());
  f.collections().SetFile("u1", "favorite", "0", "big", bytes);
  struct Case {
    std::string name;
    bool cancel;  // else the first request of the second piece is refused
    std::string results;
    bool whole;
  } cases[] = {
      {"cancel", true, R"({"code":1902,"message":""}{"code":1902,"message":""})", false},
      {"failed piece", false, R"({"code":1902,"message":""}{"code":0})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::condition_variable opened;
    bool open = false, refused = c.cancel;
    int calls = 0;
    // The first request waits for the gate.
    f.server().Handle("favorite.download", [&](const fake::Request& req) {
      std::unique_lock lock(mu);
      if (++calls == 1) opened.wait(lock, [&] { return open; });
      const std::string& name = req.form.at("name");
      if (name == "big.1" && !std::exchange(refused, true)) return fake::Reply{503, "busy", "text/plain"};
      size_t piece = static_cast<size_t>(name.back() - '0');
      return fake::Reply{200, bytes.substr(piece * 262144, 262144), "application/octet-stream"};
    });
    const size_t before = f.server().Requests("favorite.download").size();
    std::string first = DownloadFavorite("0", "big", size);
    ASSERT_TRUE(f.AwaitRequests("favorite.download", before + 1));
    std::string second = DownloadFavorite("0", "big", size);
    // The second one's requests, were it not to wait.
    f.AwaitRequests("favorite.download", before + 3, std::chrono::milliseconds(500));
    if (c.cancel) Cancel("0", "big");
    {
      std::lock_guard lock(mu);
      open = true;
    }
    opened.notify_all();
    std::string results = f.AwaitResult(first) + f.AwaitResult(second);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(ReadFileText(Local("big")) == bytes, c.whole);
  }
}

// Downloads of one favorite that find it already there, fetched by the one
// before them or earlier, end at once as the fetch did, without a request;
// a local file of another size is fetched again.
TEST_F(FavoriteTest, DownloadsOfAFavoriteAlreadyThereMakeNoRequest) {
  constexpr int kDownloads = 40;
  const std::string bytes = std::string(2 * 262144, 'a') + "b";
  const std::string size = std::to_string(bytes.size());
  f.collections().SetFile("u1", "favorite", "0", "big", bytes);
  std::mutex mu;
  std::condition_variable opened;
  bool open = false;
  // The first request waits until every download has been asked for.
  f.server().Handle("favorite.download", [&](const fake::Request& req) {
    std::unique_lock lock(mu);
    opened.wait(lock, [&] { return open; });
    size_t piece = static_cast<size_t>(req.form.at("name").back() - '0');
    return fake::Reply{200, bytes.substr(piece * 262144, 262144), "application/octet-stream"};
  });
  std::vector<std::string> ids;
  for (int i = 0; i < kDownloads; i++) ids.push_back(DownloadFavorite("0", "big", size));
  {
    std::lock_guard lock(mu);
    open = true;
  }
  opened.notify_all();
  for (const std::string& id : ids) EXPECT_EQ(f.AwaitResult(id), R"({"code":0})");
  EXPECT_EQ(f.server().Requests("favorite.download").size(), 3u);
  EXPECT_EQ(ReadFileText(Local("big")), bytes);

  // Later: at once, with the progress a finished download shows.
  setProgress("0", "big", 100, 1);
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "big", size)), R"({"code":0})");
  EXPECT_EQ(f.server().Requests("favorite.download").size(), 3u);
  EXPECT_EQ(Progress("0", "big"), "100");

  // A local file of another size is not the favorite.
  WriteFileText(Local("big"), "stale");
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "big", size)), R"({"code":0})");
  EXPECT_EQ(f.server().Requests("favorite.download").size(), 6u);
  EXPECT_EQ(ReadFileText(Local("big")), bytes);
}

// Downloads of one favorite wait for the first one without a pool thread:
// while its request is held, a send made after them goes out.
TEST_F(FavoriteTest, DownloadsOfOneFavoriteLeaveThePoolToNewWork) {
  constexpr int kSameFile = kMaxBackgroundThreads + 8;
  const std::string bytes(1000, 'f');
  f.collections().SetFile("u1", "favorite", "0", "one", bytes);
  std::mutex mu;
  std::condition_variable opened;
  bool open = false;
  f.server().Handle("favorite.download", [&](const fake::Request&) {
    std::unique_lock lock(mu);
    opened.wait(lock, [&] { return open; });
    return fake::Reply{200, bytes, "application/octet-stream"};
  });
  std::vector<std::string> ids;
  for (int i = 0; i < kSameFile; i++) ids.push_back(DownloadFavorite("0", "one", "1000"));
  ASSERT_TRUE(f.AwaitRequests("favorite.download", 1));

  std::string id = SendText("g", "", "", "now");
  EXPECT_TRUE(testing_support::Eventually([&] { return f.PostedOf(id).has_value(); }));
  EXPECT_EQ(f.server().Requests("favorite.download").size(), 1u);

  {
    std::lock_guard lock(mu);
    open = true;
  }
  opened.notify_all();
  EXPECT_TRUE(isSuccess(f.AwaitResult(id)));
  for (const std::string& download : ids) EXPECT_EQ(f.AwaitResult(download), R"({"code":0})");
  EXPECT_EQ(ReadFileText(Local("one")), bytes);
}

TEST_F(FavoriteTest, RemoveMatchesNamesExactly) {
  message::Message quoted = Encrypted("g", "u2", "text", T(1), {{"text", "q"}}, {"u1"});
  message::Message quote = Encrypted("g", "u2", "quote", T(2), {{"text", "re"}, {"time", Name(1)}}, {"u1"});
  Seed({quote}, Name(2) + ",5;" + Name(9) + ",6");
  WriteFileText(Local(Name(1) + ".favorite"), message::Pack(quoted).value);
  for (const std::string& name : std::vector<std::string>{"1", "1.thumbnail", "1.downloading", "10", "1x", quoted.ID,
                                                           quoted.ID + ".thumbnail"}) {
    WriteFileText(Local(name), "x");
  }
  EXPECT_EQ(f.AwaitResult(RemoveFavorite("0", "1", Name(2))), R"({"code":0,"message":"ok"})");
  auto removed = f.server().Requests("favorite.remove");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[1].form.at("id"), quoted.ID);
  EXPECT_EQ(removed[1].form.at("time"), Name(1) + ".favorite");
  EXPECT_EQ(f.Files("favorite", "0"), (std::vector<std::string>{"10", "1x", "times"}));
  EXPECT_EQ(Times(), Name(9) + ",6");

  // A refused removal changes nothing; an empty id removes only the favorite.
  Seed({quoted}, Name(1) + ",1");
  f.server().SetFault("favorite.remove", {.body = R"({"code":0})"});
  EXPECT_EQ(f.AwaitResult(RemoveFavorite("0", "", Name(1))), R"({"code":0})");
  EXPECT_TRUE(storage::Exists(Local(Name(1))));
  f.server().ClearFaults();
  f.AwaitResult(RemoveFavorite("0", "", Name(1)));
  EXPECT_EQ(f.Files("favorite", "0"), (std::vector<std::string>{"10", "1x", "times"}));
  EXPECT_EQ(Times(), "");
}

// The collection's own files are no attachment of a favorite: a message
// whose id names one (a peer's choice) neither puts its attachment there nor
// takes the file with its removal or download.
TEST_F(FavoriteTest, AnIdNamingTheIndexLeavesTheIndex) {
  message::Message other = Encrypted("g", "u2", "text", T(9), {{"text", "kept"}}, {"u1"});
  Seed({other}, Name(9) + ",6");
  message::Message m = Encrypted("g", "u2", "file", T(1), {{"size", 5}}, {"u1", "u2"});
  m.ID = "times";
  testing_support::Store(m);
  f.collections().Keep(m);
  WriteFileText(f.root() + "messages/g/times", "bytes");
  f.server().ClearFaults();
  f.server().SetFault("favorite.sync", {.status = 503});
  EXPECT_EQ(f.AwaitResult(PutFavorite("0", "g", Name(1), "")), R"({"code":0,"message":"ok"})");
  EXPECT_NE(Times().find(Name(9) + ","), std::string::npos);
  EXPECT_NE(Times().find(Name(1) + ","), std::string::npos);
  EXPECT_EQ(f.AwaitResult(RemoveFavorite("0", "times", Name(1))), R"({"code":0,"message":"ok"})");
  EXPECT_EQ(Times(), Name(9) + ",6");
  // A server that lists a file under the index's name gets no download of
  // it; a favorite's own file is the host's to fetch.
  f.server().ClearFaults();
  f.collections().SetFile("u1", "favorite", "0", "times", "bytes");
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "times", "5")), R"({"code":1902,"message":""})");
  EXPECT_TRUE(f.server().Requests("favorite.download").empty());
}

// A favorite download shows its progress as its bytes arrive, without a
// thread of its own: while its second piece is held, the first piece's share
// shows, and every thread that appeared since the download began is one the
// engine started for its pool or workers (idle ones end and come back, so
// the process's thread count says nothing).
TEST_F(FavoriteTest, ADownloadShowsItsProgressWithoutAThreadOfItsOwn) {
  const std::string piece(262144, 'p');
  f.collections().SetFile("u1", "favorite", "0", "warm", "w");
  f.collections().SetFile("u1", "favorite", "0", "big", piece + piece + piece);
  EXPECT_EQ(f.AwaitResult(DownloadFavorite("0", "warm", "1")), R"({"code":0})");  // the pool has its thread
  auto gate = std::make_shared<testing_support::Gate>();
  f.server().Handle("favorite.download", [&piece, gate](const fake::Request& req) {
    if (req.form.at("name") == "big.1") gate->Wait();
    return fake::Reply{200, piece, "application/octet-stream"};
  });
  const uint64_t startedBefore = internal::ThreadsStartedForTesting();
  const std::set<std::string> before = testing_support::ThreadIds();
  std::string id = DownloadFavorite("0", "big", std::to_string(3 * piece.size()));
  ASSERT_TRUE(f.AwaitRequests("favorite.download", 3));
  EXPECT_TRUE(testing_support::Eventually([] { return Progress("0", "big") == "33"; })) << Progress("0", "big");
  const size_t appeared = testing_support::NewThreads(before, testing_support::ThreadIds());
  EXPECT_LE(appeared, internal::ThreadsStartedForTesting() - startedBefore);
  gate->Open();
  EXPECT_EQ(f.AwaitResult(id), R"({"code":0})");
  EXPECT_EQ(Progress("0", "big"), "100");
}

}  // namespace
}  // namespace sdk
