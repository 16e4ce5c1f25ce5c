/*
 * Tests the merged favorite-and-note listing on a seeded collection 0. The fixture writes favorite
 * and note files with their "times" indexes and refuses both synchronisations so the seeds stay.
 * The tests check merge order, genre, before, size and word handling, and counting without reads,
 * through the "type:update" pairs that Order pulls from each page.
 */
#include "sdk/collection/favorite_note.h"

#include <gtest/gtest.h>

#include "common/storage/file_util.h"
#include "sdk/collection/favorite.h"
#include "sdk/collection/note.h"
#include "tests/support/collection_fixture.h"
#include "tests/support/engine_store.h"

namespace sdk {
namespace {

using testing_support::CollectionFixture;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::T;
using testing_support::WriteFileText;

class FavoriteNoteTest : public ::testing::Test {
 protected:
  FavoriteNoteTest() {
    f.server().SetFault("favorite.sync", {.status = 503});  // the listings' synchronisations keep the seeds
    f.server().SetFault("note.sync", {.status = 503});
    EXPECT_FALSE(storage::MkdirAll(f.Dir("favorite", "0")));
    EXPECT_FALSE(storage::MkdirAll(f.Dir("note", "0")));
  }
  // Favorites named Name(n) of genre text, with their index times.
  void Favorites(const std::vector<std::pair<int, std::string>>& entries, const std::string& genre = "text") {
    std::string times;
    for (const auto& [n, time] : entries) {
      auto m = Encrypted("g", "u2", genre, T(n), {{"text", "f" + std::to_string(n)}}, {"u1"});
      WriteFileText(f.Dir("favorite", "0") + Name(n), message::Pack(m).value);
      // Builds the index as "name,time" records joined by ";" in the order given, which is the
      // order the merge keeps within each list.
      times += (times.empty() ? "" : ";") + Name(n) + "," + time;
    }
    WriteFileText(f.Dir("favorite", "0") + "times", times);
  }
  // Notes named Name(n), fetched (or offline), with their index times.
  void Notes(const std::vector<std::pair<int, std::string>>& entries, bool offline = false) {
    std::string times;
    for (const auto& [n, time] : entries) {
      auto m = Encrypted("", "u1", "note", T(n), {{"key", "k"}, {"subject", "n" + std::to_string(n)}}, {"u1"});
      // A note's file is named by its index time, or by ".offline", matching the two names fileOf
      // tries.
      WriteFileText(f.Dir("note", "0") + Name(n) + (offline ? ".offline" : "." + time), message::Pack(m).value);
      times += (times.empty() ? "" : ";") + Name(n) + "," + time;
    }
    WriteFileText(f.Dir("note", "0") + "times", times);
  }
  std::vector<std::string> Order(const std::string& text) {
    auto page = nlohmann::json::parse(text);
    // The merged listing carries no "times" map; each view holds its own "update" instead.
    EXPECT_FALSE(page.contains("times"));
    std::vector<std::string> out;
    for (const auto& view : page["data"]) out.push_back(view["type"].get<std::string>() + ":" + view["update"].get<std::string>());
    return out;
  }

  CollectionFixture f;
};

TEST_F(FavoriteNoteTest, BothEmpty) {
  EXPECT_EQ(GetFavoriteNote("0", "", "", "", ""), R"({"code":0,"count":0,"data":[]})");
}

TEST_F(FavoriteNoteTest, MergeComparesOnlyTheNextRecordOfEachList) {
  // 3 beats 2, then 2 beats 1, so the favorites split around the note: only the head of each list
  // is compared.
  Favorites({{3, "3"}, {1, "1"}});
  Notes({{2, "2"}});
  EXPECT_EQ(Order(GetFavoriteNote("0", "", "", "", "")),
            (std::vector<std::string>{"favorite:3", "note:2", "favorite:1"}));
}

TEST_F(FavoriteNoteTest, UnsortedFavorites) {
  // "1" is not greater than "2", so the note goes first; after it the favorites follow in their
  // own unsorted order.
  Favorites({{1, "1"}, {3, "3"}});
  Notes({{2, "2"}});
  EXPECT_EQ(Order(GetFavoriteNote("0", "", "", "", "")),
            (std::vector<std::string>{"note:2", "favorite:1", "favorite:3"}));
}

TEST_F(FavoriteNoteTest, OfEqualTimesTheNoteComesFirst) {
  // Times compare as strings: "5" > "5" is false, so note:5 precedes favorite:5; these notes are
  // offline and found through their ".offline" names.
  Favorites({{4, "5"}, {1, "1"}});
  Notes({{5, "5"}, {2, "2"}}, true);
  EXPECT_EQ(Order(GetFavoriteNote("0", "", "", "", "")),
            (std::vector<std::string>{"note:5", "favorite:5", "note:2", "favorite:1"}));
}

TEST_F(FavoriteNoteTest, FiltersPagesAndViews) {
  Favorites({{3, "30"}, {1, "10"}}, "note");
  Notes({{4, "40"}, {2, "20"}});
  // With its file gone, fileOf finds nothing for time 40, and the record is left out of both the
  // data and the count.
  std::remove((f.Dir("note", "0") + Name(4) + ".40").c_str());  // an index record without envelope
  EXPECT_EQ(Order(GetFavoriteNote("0", "note", "", "", "")),
            (std::vector<std::string>{"favorite:30", "note:20", "favorite:10"}));
  EXPECT_TRUE(Order(GetFavoriteNote("0", "text", "", "", "")).empty());
  // Size 0 shows nothing yet still counts the three records that have files.
  auto page = nlohmann::json::parse(GetFavoriteNote("0", "", "", "0", ""));
  EXPECT_EQ(page["count"], 3);
  EXPECT_TRUE(page["data"].empty());
  // before is exclusive: 40 and 30 are left out, and size 1 keeps only the next record, note:20.
  EXPECT_EQ(Order(GetFavoriteNote("0", "", "30", "1", "")), (std::vector<std::string>{"note:20"}));
  page = nlohmann::json::parse(GetFavoriteNote("0", "", "", "", ""));
  EXPECT_EQ(page["data"][0]["time"], Name(3));  // the message's own time beside "update"
  EXPECT_EQ(page["data"][1]["body"]["note"]["subject"], "n2");
}

TEST_F(FavoriteNoteTest, ARecordBeyondThePageIsCountedWithoutReadingItsFile) {
  // The older favorite and note are no messages: only reading them would
  // show it. A genre or a word needs every file read.
  Favorites({{1, "30"}, {2, "10"}});
  Notes({{3, "40"}, {4, "20"}});
  // Merged order is note:40, favorite:30, note:20, favorite:10; the older record of each list now
  // points at text that is no message.
  WriteFileText(f.Dir("favorite", "0") + Name(2), "not read beyond the page");
  WriteFileText(f.Dir("note", "0") + Name(4) + ".20", "not read beyond the page");
  struct Case {
    std::string listing;
    // Captureless lambdas convert to this plain function pointer, so one table can drive all three
    // listings.
    std::string (*list)(const std::string& size, const std::string& genre);
    int64_t count, countByGenre;
  } cases[] = {
      {"favorites", [](const std::string& size, const std::string& genre) { return GetFavorite("0", genre, "", size, ""); },
       2, 1},
      {"notes", [](const std::string& size, const std::string&) { return GetNote("0", "", size, ""); }, 2, 1},
      {"both", [](const std::string& size, const std::string& genre) { return GetFavoriteNote("0", genre, "", size, ""); },
       4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    // Without a genre or word, records past the page are counted unread, so the unreadable files
    // still count: 2 per list, 4 together.
    EXPECT_EQ(nlohmann::json::parse(c.list("1", ""))["count"], c.count);
    EXPECT_EQ(nlohmann::json::parse(c.list("0", ""))["count"], c.count);
    if (c.listing != "notes") {
      // With a genre every file is read, so the unreadable favorite drops out and only favorite 1,
      // of genre text, counts; GetNote takes no genre, so notes are skipped here.
      EXPECT_EQ(nlohmann::json::parse(c.list("1", "text"))["count"], c.countByGenre);
    }
  }
}

}  // namespace
}  // namespace sdk
