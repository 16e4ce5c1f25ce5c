/*
 * Tests syncFavorite and its fetches against the fixture's fake server. They cover the full mirror
 * of a listing with thumbnails, attachments, quoted messages and the index, and files of the wrong
 * size being refused. They also check that a favorite whose size changed is fetched again and that
 * a listed ".." is logged once. Finally, unusable listings must change nothing, and a second
 * synchronisation must return while one runs.
 */
#include "sdk/collection/favorite_sync.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/message/store_read.h"
#include "common/storage/file_util.h"
#include "common/storage/storage.h"
#include "sdk/collection/favorite.h"
#include "tests/support/collection_fixture.h"
#include "tests/support/engine_store.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using testing_support::CollectionFixture;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::ReadFileText;
using testing_support::T;
using testing_support::WriteFileText;

class FavoriteSyncTest : public ::testing::Test {
 protected:
  std::string Local(const std::string& c, const std::string& name) { return f.Dir("favorite", c) + name; }
  void Remote(const std::string& c, const std::string& name, const std::string& bytes) {
    f.collections().SetFile("u1", "favorite", c, name, bytes);
  }
  std::string Packet(const std::string& genre, int64_t n) {
    return message::Pack(Encrypted("g", "u2", genre, T(n), {{"text", "x"}}, {"u1"})).value;
  }
  // Names a Packet's attachment the way these tests list it on the server, matching the m.ID the
  // sync looks for.
  std::string IdOf(const std::string& genre, int64_t n) { return "g-" + genre + "-" + Name(n); }

  CollectionFixture f;
};

TEST_F(FavoriteSyncTest, MirrorsTheServer) {
  // Server: an image with a thumbnail, an image and an audio with attachments,
  // a video and a file with attachments, a quoted message, and the index.
  Remote("0", Name(1), Packet("image", 1));
  Remote("0", IdOf("image", 1), "full image");
  // Image 1 lists both a thumbnail and an attachment; only the thumbnail is expected locally.
  Remote("0", IdOf("image", 1) + ".thumbnail", "thumb");
  Remote("0", Name(2), Packet("image", 2));
  Remote("0", IdOf("image", 2), "image two");
  Remote("0", Name(3), Packet("audio", 3));
  Remote("0", IdOf("audio", 3), "sound");
  Remote("0", Name(4), Packet("video", 4));
  // Video and file attachments are listed but not fetched, since only image, audio and note fetch
  // attachments.
  Remote("0", IdOf("video", 4), "film");
  Remote("0", Name(5), Packet("file", 5));
  Remote("0", IdOf("file", 5), "doc");
  // A quoted message under its ".favorite" name, fetched like a favorite.
  Remote("0", Name(6) + ".favorite", Packet("text", 6));
  Remote("1", Name(7), Packet("text", 7));
  f.collections().SetTimes("u1", "favorite", "0", {{Name(1), "11"}, {Name(2), "12"}});

  // Local: a present favorite without its thumbnail, unlisted files, a
  // download in progress.
  ASSERT_FALSE(storage::MkdirAll(f.Dir("favorite", "0")));
  ASSERT_FALSE(storage::MkdirAll(f.Dir("favorite", "1")));
  // Already present with the listed size, so it is not fetched again.
  WriteFileText(Local("0", Name(1)), Packet("image", 1));
  WriteFileText(Local("0", "gone"), "x");
  // "gone" is unlisted and deleted; the ".downloading" file is kept.
  WriteFileText(Local("0", "gone.downloading"), "x");
  // Collection 1's old index is unlisted, so it is deleted, and the reload then leaves an empty
  // cache.
  WriteFileText(Local("1", "times"), "old,1");
  EXPECT_EQ(getFavoritePathTimes("1").second->size(), 1u);  // cached before the sync

  syncFavorite();
  EXPECT_EQ(f.Files("favorite", "0"),
            (std::vector<std::string>{Name(1), Name(2), Name(3), Name(4), Name(5), Name(6) + ".favorite",
                                      IdOf("audio", 3), IdOf("image", 1) + ".thumbnail", IdOf("image", 2),
                                      "gone.downloading", "times"}));
  EXPECT_EQ(f.Files("favorite", "1"), (std::vector<std::string>{Name(7)}));
  EXPECT_EQ(ReadFileText(Local("0", IdOf("image", 1) + ".thumbnail")), "thumb");
  EXPECT_EQ(ReadFileText(Local("0", "times")), Name(1) + ",11;" + Name(2) + ",12");
  auto [dir, records] = getFavoritePathTimes("0");
  EXPECT_EQ(records->size(), 2u);
  EXPECT_TRUE(getFavoritePathTimes("1").second->empty());  // replaced by the sync

  // Present files are not fetched again; "times" is, in both collections
  // (with size 0 where the server lists none).
  size_t before = f.server().Requests("favorite.download").size();
  syncFavorite();
  auto again = f.server().Requests("favorite.download");
  // Each collection refetches only "times"; the second request, for collection "1", carries
  // parallel "1".
  ASSERT_EQ(again.size(), before + 2);
  EXPECT_EQ(again[before].form.at("name"), "times");
  EXPECT_EQ(again[before + 1].form.at("name"), "times");
  EXPECT_EQ(again[before + 1].form.at("parallel"), "1");
}

TEST_F(FavoriteSyncTest, AFileOfTheWrongSizeStaysAbsent) {
  Remote("0", Name(1), Packet("text", 1));
  // Lists Name(1) with 3 bytes in collection 0 and nothing in collection 1.
  f.server().Handle("favorite.sync", [](const fake::Request&) {
    return fake::Reply{200, nlohmann::json{{"code", 0}, {"data", {Name(1) + ":3,empty:0", ""}}}.dump()};
  });
  f.server().SetFault("favorite.download", {.status = 404, .first = 0});
  syncFavorite();
  EXPECT_TRUE(f.Files("favorite", "0").empty());  // no half file, and size 0 of a failed request is no file
  f.server().ClearFaults();
  syncFavorite();
  // The real packet is longer than the 3 listed bytes, so it is not kept.
  EXPECT_TRUE(f.Files("favorite", "0").empty());  // 3 bytes listed, more sent
}

TEST_F(FavoriteSyncTest, AFavoriteChangedOnAnotherDeviceComesAgain) {
  auto withMeta = [&](const std::string& meta) {
    message::Message m = Encrypted("g", "u2", "text", T(1), {{"text", "x"}}, {"u1"});
    m.Meta = meta;
    return message::Pack(m).value;
  };
  Remote("0", Name(1), withMeta("a"));
  syncFavorite();
  ASSERT_EQ(message::Read(Local("0", Name(1))).value.Meta, "a");
  // A longer meta changes the packed size, which is what makes the present file differ from the
  // listing.
  Remote("0", Name(1), withMeta("longer meta"));
  syncFavorite();
  EXPECT_EQ(message::Read(Local("0", Name(1))).value.Meta, "longer meta");
}

// A listing is read once per synchronisation: an unsafe name in it is
// logged once.
TEST_F(FavoriteSyncTest, AnUnsafeListedNameIsLoggedOnce) {
  Remote("0", "..", "x");
  testing_support::LogCapture log;
  syncFavorite();
  const std::string text = log.Text();
  const std::string warning = "sync skips unsafe name ..";
  size_t first = text.find(warning);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
}

TEST_F(FavoriteSyncTest, UnusableListsChangeNothing) {
  ASSERT_FALSE(storage::MkdirAll(f.Dir("favorite", "0")));
  // Any usable listing would delete this unlisted file, so its survival shows that no deletion
  // ran.
  WriteFileText(Local("0", "keep"), "x");
  // One list instead of two, three lists, a non-zero code, data that is no array, and text that is
  // no JSON.
  for (std::string body : {R"({"code":0,"data":["a:1"]})", R"({"code":0,"data":["","",""]})",
                           R"({"code":1,"data":["",""]})", R"({"code":0,"data":"x"})", "not json"}) {
    f.server().SetFault("favorite.sync", {.body = body});
    syncFavorite();
    EXPECT_EQ(f.Files("favorite", "0"), (std::vector<std::string>{"keep"})) << body;
  }
  f.server().SetFault("favorite.sync", {.status = 500});
  syncFavorite();
  EXPECT_EQ(f.Files("favorite", "0"), (std::vector<std::string>{"keep"}));
}

TEST_F(FavoriteSyncTest, ASecondSyncWhileOneRunsReturnsAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  f.server().Handle("favorite.sync", [&](const fake::Request&) {
    std::unique_lock lock(mu);
    // The first synchronisation holds its request here, keeping the flag taken.
    cv.wait(lock, [&] { return release; });
    return fake::Reply{200, R"({"code":0,"data":["",""]})"};
  });
  std::thread first(syncFavorite);
  ASSERT_TRUE(f.AwaitRequests("favorite.sync", 1));
  syncFavorite();  // returns without a request of its own
  EXPECT_EQ(f.server().Requests("favorite.sync").size(), 1u);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  // Once the first call ends the flag is free again, and a new synchronisation makes its own
  // request.
  syncFavorite();
  EXPECT_EQ(f.server().Requests("favorite.sync").size(), 2u);
}

}  // namespace
}  // namespace sdk
