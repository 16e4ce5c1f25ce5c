/*
 * Tests Get, pageLimit, GetOne and Meta against a store that SetUp fills with one conversation.
 * Pages are checked by the times of their views. A last test races Meta against a recall to show
 * neither change is lost.
 */
#include "sdk/page.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "common/message/store.h"
#include "common/message/store_read.h"
#include "sdk/transport/json.h"
#include "tests/support/engine_store.h"
#include "tests/support/temp_dir.h"

namespace sdk {
namespace {

using nlohmann::json;
using testing_support::Encrypted;
using testing_support::Name;
using testing_support::Plain;
using testing_support::Store;
using testing_support::T;

// Conversation "g" holds texts at T(1)..T(30); every fifth is an image.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 30; ++i) {
      // With the sender bob and recipients alice and bob, six messages are images: 5, 10, 15, 20,
      // 25 and 30.
      Store(Encrypted("g", "bob", i % 5 == 0 ? "image" : "text", T(i), {{"text", "x"}},
                      {"alice", "bob"}));
    }
  }

  // The times (offsets from T(0)) of the views of a Get.
  std::vector<int64_t> Times(const std::string& genres, const std::string& from,
                             const std::string& to, const std::string& size) {
    json reply = json::parse(Get("g", genres, from, to, size));
    EXPECT_EQ(reply["code"], 0);
    std::vector<int64_t> times;
    for (const auto& view : reply["data"]) {
      // Subtracting T(0) gives back the index used in SetUp; for example, T(11) yields 11.
      times.push_back(std::stoll(view["time"].get<std::string>()) - T(0));
    }
    return times;
  }

  testing_support::EngineStore store_;
};

std::vector<int64_t> Range(int64_t first, int64_t last) {
  std::vector<int64_t> out;
  // Counts up when first <= last and down otherwise, and both ends are included. Range(30, 11)
  // gives the twenty values 30 down to 11; Range(11, 15) gives five.
  for (int64_t i = first; first <= last ? i <= last : i >= last; first <= last ? ++i : --i) {
    out.push_back(i);
  }
  return out;
}

// With both bounds, a size of "5" still yields seven names, 11 to 17. pageLimit returns the int64
// maximum there, and both bound names themselves are left out.
TEST_F(PageTest, Pages) {
  struct Case {
    std::string name, genres, from, to, size;
    std::vector<int64_t> want;
  } cases[] = {
      {"defaults: the 20 newest, newest first", "", "", "", "", Range(30, 11)},
      {"after from, oldest first", "", Name(10), "", "5", Range(11, 15)},
      {"between from and to, size ignored", "", Name(10), Name(18), "5", Range(11, 17)},
      {"below to, size not a number", "", "", Name(25), "x", Range(24, 5)},
      {"size 0 yields one", "", "", "", "0", {30}},
      {"size -3 yields one", "", "", "", "-3", {30}},
      {"size with a plus sign", "", "", "", "+2", {30, 29}},
      {"genre filter", "image", "", "", "", {30, 25, 20, 15, 10, 5}},
      {"from not below to", "", Name(10), Name(10), "", {}},
  };
  // Each failing case prints its name. The 0 and -3 cases still expect the newest message, and
  // "+2" expects two.
  for (const auto& c : cases) EXPECT_EQ(Times(c.genres, c.from, c.to, c.size), c.want) << c.name;
}

TEST_F(PageTest, PageLimit) {
  struct Case {
    std::string from, to, size;
    int64_t want;
  } cases[] = {
      {"", "", "", 20},   {"", "", "7", 7},    {"", "", "x", 20},  {"", "", "7x", 20},
      {"", "", "+-1", 20}, {"", "", "-3", -3}, {"a", "", "7", 7},  {"", "b", "7", 7},
      {"a", "b", "7", std::numeric_limits<int64_t>::max()},
  };
  // Only one leading plus is taken: "+-1" falls back to 20, while "-3" passes through unchanged. A
  // single non-empty bound keeps the size.
  for (const auto& c : cases) {
    EXPECT_EQ(pageLimit(c.from, c.to, c.size), c.want) << c.from << "|" << c.to << "|" << c.size;
  }
}

TEST_F(PageTest, EmptyConversation) {
  // The reply is compared as exact text, so key order and spacing matter here.
  EXPECT_EQ(Get("none", "", "", "", ""), R"({"code":0,"data":[]})");
}

TEST_F(PageTest, GetOne) {
  json reply = json::parse(GetOne("g", Name(3)));
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"]["body"], json({{"text", "x"}}));

  json missing = json::parse(GetOne("g", Name(99)));
  EXPECT_EQ(missing["code"], 1801);
  // rfind at position 0 checks that the failure text starts with "open ".
  EXPECT_EQ(missing["message"].get<std::string>().rfind("open ", 0), 0u);

  // A group of ".." must not reach the store path; it is expected to fail with 1801.
  EXPECT_EQ(json::parse(GetOne("..", "reads"))["code"], 1801);
}

TEST_F(PageTest, MetaRewritesTheStoredMessage) {
  EXPECT_EQ(Meta("g", Name(3), "new meta"), R"({"code":0})");
  json reply = json::parse(GetOne("g", Name(3)));
  EXPECT_EQ(reply["data"]["meta"], "new meta");
  // Meta replaces only the meta text; the body read back is unchanged.
  EXPECT_EQ(reply["data"]["body"], json({{"text", "x"}}));

  EXPECT_EQ(json::parse(Meta("g", Name(99), "m"))["code"], 1801);
}

TEST_F(PageTest, MetaReportsAFailedWrite) {
  // A "delete" of another sender's message, placed in the store by hand: the
  // store refuses to write it again.
  Store(Encrypted("g", "carol", "text", T(40), {{"text", "x"}}, {"alice"}));
  auto del = Plain("g", "bob", "delete", T(41), {{"prev", Name(40)}});
  auto [packet, err] = message::Pack(del);
  ASSERT_FALSE(err);
  // The packed bytes are written straight to the file, skipping message::Write. Meta can read this
  // record but not store it again, and its reply carries that error text.
  testing_support::WriteFileText(store_.messages() + "g/" + Name(41), packet);
  EXPECT_EQ(Meta("g", Name(41), "m"), R"({"code":1801,"message":"not message owner"})");
}

TEST_F(PageTest, MetaNeverUndoesARecallStoredMeanwhile) {
  // Alice recalls her own messages while their meta changes: whichever
  // comes first, the stored message ends with both.
  for (int i = 0; i < 300; ++i) {
    // Even offsets for messages and odd ones for their recalls keep every name unique over 300
    // rounds; for example, round 2 uses T(104) and T(105).
    const int64_t t = 100 + 2 * i;
    Store(Encrypted("g", "alice", "text", T(t), {{"text", "x"}}, {"alice"}));
    // Meta runs on its own thread while the recall is written here, so either may reach the store
    // first.
    std::thread meta([t] { EXPECT_EQ(Meta("g", Name(t), "m"), R"({"code":0})"); });
    message::Message recall = Plain("g", "alice", "delete", T(t + 1), {{"prev", Name(t)}});
    ASSERT_FALSE(message::Write("", recall));
    meta.join();
    auto [m, err] = message::Read(store_.messages() + "g/" + Name(t));
    ASSERT_FALSE(err);
    // Both changes must survive: the meta from Meta and the delete part from the recall.
    EXPECT_EQ(m.Meta, "m") << i;
    ASSERT_NE(m.BodyPart("delete"), nullptr) << i;
  }
}

}  // namespace
}  // namespace sdk
