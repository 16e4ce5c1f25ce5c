/*
 * Tests the shared collection helpers by calling them directly: listing parsing and its log
 * summary of unsafe names, page sizes and decimal parsing, reply confirmation, exact-name removal
 * in a temporary directory, and refusal of unsafe collection directories.
 */
#include "sdk/collection/collection.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

TEST(CollectionTest, ParseList) {
  struct Case {
    std::string list;
    RemoteTable want;
  } cases[] = {
      {"a:1,b:x,:5,c", {{"a", 1}}},
      {"", {}},
      {"a:1:2,b:-3,c:+4", {{"b", -3}, {"c", 4}}},           // a second ":" is no number
      {"a:1,a:7", {{"a", 7}}},                              // the later size counts
      {"../x:1,..:2,.:3,ok:9223372036854775807,big:9223372036854775808", {{"ok", INT64_MAX}}},
      {"times:0,,x:", {{"times", 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseList(c.list), c.want) << c.list;
}

// A listing of many unsafe names writes a few warnings and one summary; a
// long name is logged cut, with its length.
TEST(CollectionTest, UnsafeNamesOfAListingAreSummarised) {
  // One unsafe name of 100003 bytes, then 1000 short unsafe ones: 1001 skipped in all. Ten are
  // logged one by one (the long one, then "../0" to "../8"), and the summary counts the other 991.
  std::string list = "../" + std::string(100000, 'n') + ":1,";
  for (int i = 0; i < 1000; ++i) list += "../" + std::to_string(i) + ":1,";
  list += "ok:2";
  testing_support::LogCapture log;
  EXPECT_EQ(parseList(list), (RemoteTable{{"ok", 2}}));
  std::string text = log.Text();
  size_t lines = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++lines;
  // Ten warnings plus one summary line.
  EXPECT_EQ(lines, 11u) << text.substr(0, 2000);
  EXPECT_LT(text.size(), 8192u);
  EXPECT_NE(text.find("WARN  sync skips unsafe name ../nnn"), std::string::npos) << text.substr(0, 2000);
  // The long name is logged cut, with its full length of 3 + 100000 bytes.
  EXPECT_NE(text.find("...(100003 bytes)\n"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("WARN  sync skips unsafe name ../8\n"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("WARN  sync skips unsafe name: 991 more in this listing not shown\n"), std::string::npos)
      << text.substr(0, 2000);
}

TEST(CollectionTest, PageSize) {
  EXPECT_EQ(pageSize(""), 20);
  EXPECT_EQ(pageSize("abc"), 20);
  EXPECT_EQ(pageSize("3x"), 20);
  // Zero and negative sizes come back as parsed; only text that is no decimal integer falls back
  // to 20.
  EXPECT_EQ(pageSize("0"), 0);
  EXPECT_EQ(pageSize("-5"), -5);
  EXPECT_EQ(pageSize("7"), 7);
  int64_t v = 0;
  EXPECT_TRUE(parseDecimal("-9223372036854775808", &v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(parseDecimal("-", &v));
  EXPECT_FALSE(parseDecimal(" 1", &v));
}

TEST(CollectionTest, ConfirmedNeedsTheComma) {
  EXPECT_TRUE(confirmed(R"({"code":0,"message":"ok"})"));
  EXPECT_FALSE(confirmed(R"({"code":0})"));
  // After the 0 there must be a comma, so "code":01 is no confirmation.
  EXPECT_FALSE(confirmed(R"({"code":01,"message":"x"})"));
}

TEST(CollectionTest, RemoveExactKeepsNamesThatOnlyStartAlike) {
  testing_support::TempDir tmp;
  std::string dir = tmp.path() + "/";
  for (std::string name : {"1", "1.thumbnail", "1.downloading", "10", "1x", "2"}) {
    testing_support::WriteFileText(dir + name, "x");
  }
  removeExact(dir, "");
  // Removes "1", "1.thumbnail" and "1.downloading". "10" and "1x" stay because the name must be
  // followed by "." or nothing. The empty name before it removed nothing.
  removeExact(dir, "1");
  std::vector<std::string> names;
  ASSERT_TRUE(listDir(dir, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"10", "1x", "2"}));
}

TEST(CollectionTest, UnsafeCollectionsHaveNoDirectory) {
  for (std::string c : {"", "..", "a/b", "."}) EXPECT_TRUE(collectionDir(kFavoriteKind, c).err) << c;
  // "0" is a safe component, so the failure can only come from the missing storage root.
  EXPECT_TRUE(collectionDir(kNoteKind, "0").err);  // no storage root before Init
}

}  // namespace
}  // namespace sdk
