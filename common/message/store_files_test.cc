/*
 * Tests the store's attachment file operations against a fresh fixture store per case. File must
 * open without truncating and must create the group directory. Exists needs a non-empty file
 * inside the group. Merge and Join write the named file only when every counted piece joins. Empty
 * removes a whole conversation directory and logs each call. Pieces are written as "f.N" holding
 * their own suffix, so the joined content shows the order in which pieces were appended.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/message/store.h"
#include "tests/support/store_fixture.h"

namespace {

using testing_support::ReadFileText;
using testing_support::StoreFixture;
using testing_support::WriteFileText;
using Names = std::vector<std::string>;

namespace fs = std::filesystem;

TEST(StoreFilesTest, FileKeepsContentAndMakesDirectory) {
  StoreFixture store;
  {
    auto [fd, err] = message::File("g", "id1");
    ASSERT_TRUE(err.ok()) << err.text();
    ASSERT_EQ(::write(fd.get(), "abcdef", 6), 6);
  }
  auto [fd, err] = message::File("g", "id1");
  ASSERT_TRUE(err.ok());
  // File opens with O_RDWR and O_CREAT but neither O_TRUNC nor O_APPEND, so the second descriptor
  // overwrites only the first two bytes: "abcdef" becomes "XYcdef".
  ASSERT_EQ(::write(fd.get(), "XY", 2), 2);  // the position is at the start
  EXPECT_EQ(ReadFileText(store.root() + "g/id1"), "XYcdef");
}

TEST(StoreFilesTest, Exists) {
  StoreFixture store;
  fs::create_directories(store.root() + "g");
  WriteFileText(store.root() + "g/empty", "");
  WriteFileText(store.root() + "g/full", "x");
  WriteFileText(store.base().Sub("owner/outside"), "x");
  EXPECT_FALSE(message::Exists("g", "missing"));
  // Exists also requires st_size > 0, so an empty file counts as absent.
  EXPECT_FALSE(message::Exists("g", "empty"));
  EXPECT_TRUE(message::Exists("g", "full"));
  // The group ".." fails GroupDir and a name with slashes fails SafeComponent, so the file placed
  // beside the root is never reached either way.
  EXPECT_FALSE(message::Exists("..", "outside"));
  EXPECT_FALSE(message::Exists("g", "../../outside"));
}

TEST(StoreFilesTest, Merge) {
  struct Case {
    Names pieces;  // suffixes after "f.", content is the suffix itself
    const char* error;
    const char* joined;
  } cases[] = {
      {{"0", "1", "2"}, "", "012"},
      {{"2", "0", "1", "10", "3", "4", "5", "6", "7", "8", "9"}, "", "012345678910"},
      {{"0"}, "", "0"},
      {{"0", "1", "3"}, "illegal sub file count 3!=4", nullptr},
      {{}, "illegal sub file count 0!=1", nullptr},
      {{"0", "x", "1a", ""}, "", "0"},  // not numbers: not pieces
      {{"+0", "-0"}, "illegal sub file count 2!=1", nullptr},  // signed numbers count
  };
  for (const Case& c : cases) {
    StoreFixture store;
    fs::create_directories(store.root() + "g");
    for (const std::string& p : c.pieces) WriteFileText(store.root() + "g/f." + p, p);
    auto [joined, err] = message::Merge("g", "f", true);
    SCOPED_TRACE(c.error);
    EXPECT_EQ(err.text(), c.error);
    // joined must be true exactly when a content is expected.
    EXPECT_EQ(joined, c.joined != nullptr);
    if (c.joined) {
      EXPECT_EQ(ReadFileText(store.root() + "g/f"), c.joined);
    } else {
      // A refused count returns before Join, so no file of the name is ever created.
      EXPECT_FALSE(fs::exists(store.root() + "g/f"));
    }
  }
}

// "00" parses as 0, so Merge counts two pieces and wants 2. Join, however, opens each piece by
// std::to_string(k), that is "f.0", which is missing. The failure removes the .joining file and
// keeps both pieces.
TEST(StoreFilesTest, MergeOpensPiecesByTheirPlainNumber) {
  StoreFixture store;
  fs::create_directories(store.root() + "g");
  WriteFileText(store.root() + "g/f.00", "a");
  WriteFileText(store.root() + "g/f.1", "b");
  auto [joined, err] = message::Merge("g", "f", true);
  EXPECT_FALSE(joined);
  EXPECT_EQ(err.text(), "open " + store.root() + "g/f.0: no such file or directory");
  EXPECT_EQ(store.Entries("g"), (Names{"f.00", "f.1"}));  // pieces kept, nothing joined

  WriteFileText(store.root() + "g/f.0", "A");
  // Now f.0, f.00 and f.1 make three pieces with max 1, so want is 2 and the count check refuses.
  auto [joined2, err2] = message::Merge("g", "f", false);
  EXPECT_EQ(err2.text(), "illegal sub file count 3!=2");
}

// The join replaces an earlier file of the name whole, and one that fails
// midway leaves neither a part of the join nor a file aside.
TEST(StoreFilesTest, MergeReplacesTheFileOnlyWhenWhole) {
  StoreFixture store;
  fs::create_directories(store.root() + "g");
  // The earlier file is longer than the join. Because the join is built in "f.joining" and renamed
  // over "f", no trailing bytes of it survive.
  WriteFileText(store.root() + "g/f", "stale and longer");
  WriteFileText(store.root() + "g/f.0", "a");
  WriteFileText(store.root() + "g/f.1", "b");
  auto [joined, err] = message::Merge("g", "f", true);
  ASSERT_TRUE(joined) << err.text();
  EXPECT_EQ(ReadFileText(store.root() + "g/f"), "ab");
  // remove is true, so after the rename every piece is unlinked and only "f" is left.
  EXPECT_EQ(store.Entries("g"), Names{"f"});

  fs::remove(store.root() + "g/f");
  WriteFileText(store.root() + "g/h.0", "a");
  // A directory named h.1 still parses as piece 1, but reading it fails. fail() then closes and
  // unlinks h.joining, so "h" never appears and the pieces stay.
  fs::create_directories(store.root() + "g/h.1");  // unreadable as a piece
  auto [joined2, err2] = message::Merge("g", "h", true);
  EXPECT_FALSE(joined2);
  EXPECT_NE(err2.text(), "");
  EXPECT_FALSE(message::Exists("g", "h"));
  EXPECT_EQ(store.Entries("g"), (Names{"h.0", "h.1"}));
}

// Join takes the pieces below count and nothing else of the directory.
TEST(StoreFilesTest, JoinTakesExactlyTheCountedPieces) {
  struct Case {
    Names pieces;  // suffixes after "f.", content is the suffix itself
    int64_t count;
    bool joined;
    const char* content;
    Names left;
  } cases[] = {
      {{"0", "1", "2", "7", "x"}, 3, true, "012", {"f", "f.7", "f.x"}},
      {{"0", "1", "2"}, 2, true, "01", {"f", "f.2"}},
      {{"0", "2"}, 3, false, nullptr, {"f.0", "f.2"}},
      {{"00", "1"}, 2, false, nullptr, {"f.00", "f.1"}},
  };
  for (const Case& c : cases) {
    StoreFixture store;
    fs::create_directories(store.root() + "g");
    for (const std::string& p : c.pieces) WriteFileText(store.root() + "g/f." + p, p);
    auto [joined, err] = message::Join("g", "f", c.count, true);
    SCOPED_TRACE(c.count);
    EXPECT_EQ(joined, c.joined) << err.text();
    if (c.content) {
      EXPECT_EQ(ReadFileText(store.root() + "g/f"), c.content);
    }
    EXPECT_EQ(store.Entries("g"), c.left);
  }
}

TEST(StoreFilesTest, MergeKeepsPiecesWithoutRemove) {
  StoreFixture store;
  fs::create_directories(store.root() + "g");
  WriteFileText(store.root() + "g/f.0", "a");
  WriteFileText(store.root() + "g/f.1", "b");
  // With remove false the pieces stay. A second Merge with remove true rebuilds "f" from the same
  // pieces and then deletes them.
  auto [joined, err] = message::Merge("g", "f", false);
  ASSERT_TRUE(joined) << err.text();
  EXPECT_EQ(store.Entries("g"), (Names{"f", "f.0", "f.1"}));
  auto [joined2, err2] = message::Merge("g", "f", true);
  ASSERT_TRUE(joined2);
  EXPECT_EQ(store.Entries("g"), Names{"f"});
  EXPECT_EQ(ReadFileText(store.root() + "g/f"), "ab");
}

TEST(StoreFilesTest, UnsafeNamesAreRefused) {
  StoreFixture store;
  std::string outside = store.base().Sub("owner/x");
  // A piece exists outside the root, so a Merge that escaped the root would find something to
  // join; the name checks must refuse first.
  WriteFileText(outside + ".0", "piece");
  auto [fd, err] = message::File("..", "x");
  EXPECT_EQ(err.text(), "unsafe group");
  auto [fd2, err2] = message::File("g", "../x");
  EXPECT_EQ(err2.text(), "unsafe file name");
  auto [joined, err3] = message::Merge("..", "x", true);
  EXPECT_EQ(err3.text(), "unsafe group");
  auto [joined2, err4] = message::Merge("g", "../../x", true);
  EXPECT_EQ(err4.text(), "unsafe file name");
  // No file was created outside the root by any of the refused calls.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(outside + ".0"));
}

TEST(StoreFilesTest, Empty) {
  StoreFixture store;
  fs::create_directories(store.root() + "g/sub");
  WriteFileText(store.root() + "g/sub/x", "x");
  WriteFileText(store.root() + "keep", "x");

  // remove_all takes the directory together with its subdirectories.
  message::Empty("g");
  EXPECT_FALSE(fs::exists(store.root() + "g"));
  message::Empty("missing");
  message::Empty("");
  // ".." fails GroupDir, so nothing is removed and the error text is logged.
  message::Empty("..");
  EXPECT_TRUE(fs::exists(store.root() + "keep"));

  std::string text = store.LogText();
  EXPECT_NE(text.find("INFO  empty " + store.root() + "g <nil>\n"), std::string::npos) << text;
  // std::filesystem::remove_all reports no error for a path that does not exist, so a missing
  // group logs <nil>.
  EXPECT_NE(text.find("INFO  empty " + store.root() + "missing <nil>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO  empty " + store.root() + ".. unsafe group\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("empty " + store.root() + " "), std::string::npos) << text;
}

}  // namespace
