#include "sdk/newer.h"

#include <gtest/gtest.h>

#include "common/message/read_times.h"
#include "tests/support/engine_store.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using testing_support::Plain;
using testing_support::T;

class NewerTest : public ::testing::Test {
 protected:
  void SetUp() override { internal::resetNewerForTesting(); }
  void TearDown() override { internal::resetNewerForTesting(); }

  static message::Message From(const std::string& sender, const std::string& genre, int64_t n,
                               const std::string& group = "g") {
    return Plain(group, sender, genre, T(n), {});
  }
  static int64_t Count(const std::string& group) {
    auto counts = internal::newerCountsForTesting();
    auto it = counts.find(group);
    return it == counts.end() ? 0 : it->second;
  }

  testing_support::EngineStore store_{"alice"};
};

TEST_F(NewerTest, CountedGenres) {
  struct Case {
    std::string genre;
    int64_t want;
  } cases[] = {
      {"text", 1},   {"image", 1}, {"audio", 1}, {"video", 1},  {"file", 1},
      {"robot", 1},  {"quote", 0}, {"card", 0},  {"note", 0},   {"real", 0},
      {"notice", 0}, {"hide", 0},  {"delete", 0}, {"clear", 0}, {"erase", 0},
  };
  for (const auto& c : cases) {
    internal::resetNewerForTesting();
    addNewer(From("bob", c.genre, 1));
    EXPECT_EQ(Count("g"), c.want) << c.genre;
  }
}

TEST_F(NewerTest, ThreeTextsCountThree) {
  for (int i = 1; i <= 3; ++i) addNewer(From("bob", "text", i));
  addNewer(From("bob", "quote", 4));
  EXPECT_EQ(Count("g"), 3);
  EXPECT_EQ(Count("h"), 0);
}

TEST_F(NewerTest, OwnMessageOrEmptyClearsAndRaisesTheReadTime) {
  struct Case {
    std::string sender, genre;
  } cases[] = {{"alice", "text"}, {"alice", "hide"}, {"bob", "empty"}};
  int64_t n = 10;
  for (const auto& c : cases) {
    addNewer(From("bob", "text", n));
    addNewer(From(c.sender, c.genre, n + 1));
    EXPECT_EQ(Count("g"), 0) << c.sender << " " << c.genre;
    EXPECT_EQ(message::GetReadTime("g", "alice"), T(n + 1));
    n += 10;
  }
  // Older than the read time: already read. The same time still counts.
  addNewer(From("bob", "text", n - 10));
  EXPECT_EQ(Count("g"), 0);
  addNewer(From("bob", "text", n - 9));
  EXPECT_EQ(Count("g"), 1);
}

TEST_F(NewerTest, SavedAndReadBack) {
  addNewer(From("bob", "text", 1, "g"));
  addNewer(From("bob", "text", 2, "h"));
  addNewer(From("bob", "text", 3, "h"));
  saveNewer();
  internal::resetNewerForTesting();
  testing_support::LogCapture log;
  readNewer();
  EXPECT_EQ(internal::newerCountsForTesting(), (std::map<std::string, int64_t>{{"g", 1}, {"h", 2}}));
  EXPECT_NE(log.Text().find("read newer map[g:1 h:2]"), std::string::npos) << log.Text();
}

TEST_F(NewerTest, UnreadableFileKeepsTheCounts) {
  addNewer(From("bob", "text", 1));
  {
    testing_support::LogCapture log;
    readNewer();
    EXPECT_NE(log.Text().find("read newer file err open " + store_.root() + "newer: "),
              std::string::npos)
        << log.Text();
  }
  testing_support::WriteFileText(store_.root() + "newer", "not gob");
  testing_support::LogCapture log;
  readNewer();
  EXPECT_NE(log.Text().find("decode newer err "), std::string::npos) << log.Text();
  EXPECT_EQ(Count("g"), 1);
}

}  // namespace
}  // namespace sdk
