#include "Snapwell/core/command_turns.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace snapwell {
namespace {

// Connections of two loops asking for turns; every grant is recorded as
// "loop:connection" and served at once by the test.
class CommandTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int loop : {0, 1}) {
      turns_.SetGrant(loop, [this, loop](uint64_t c) {
        // Outside the lock: the grant may look at the turns.
        ASSERT_EQ(turns_.holder(), (ReplyTarget{loop, c}));
        granted_.push_back(std::to_string(loop) + ":" + std::to_string(c));
      });
    }
  }

  CommandTurns turns_;
  std::vector<std::string> granted_;
};

struct Burst {
  const char* name;
  // Commands each connection sends at once, in the order they arrive:
  // {loop, connection, commands}.
  std::vector<std::tuple<int, uint64_t, int>> senders;
  std::vector<std::string> order;
};

// Each connection asks for one command at a time and asks again for its next
// one when that is done (as the server does): the turn goes round the
// connections of a loop one command each, and alternates between the loops.
class CommandTurnsOrderTest : public CommandTurnsTest, public ::testing::WithParamInterface<Burst> {};

TEST_P(CommandTurnsOrderTest, EachConnectionGetsOneCommandPerRound) {
  std::map<std::pair<int, uint64_t>, int> left;
  for (auto [loop, c, n] : GetParam().senders) {
    left[{loop, c}] = n;
    turns_.Ask({loop, c});
  }
  for (size_t served = 0; served < 100 && turns_.holder(); ++served) {
    const ReplyTarget holder = *turns_.holder();
    turns_.Done();
    if (--left[{holder.loop, holder.connection}] > 0) turns_.Ask(holder);
  }
  EXPECT_FALSE(turns_.holder());
  EXPECT_EQ(turns_.waiting(), 0u);
  EXPECT_EQ(granted_, GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, CommandTurnsOrderTest,
    ::testing::Values(
        Burst{"BurstBesideOneOnTheSameLoop", {{0, 1, 4}, {0, 2, 1}}, {"0:1", "0:2", "0:1", "0:1", "0:1"}},
        Burst{"BurstBesideOneOnTheOtherLoop", {{0, 1, 4}, {1, 7, 1}}, {"0:1", "1:7", "0:1", "0:1", "0:1"}},
        Burst{"ThreeConnectionsOfOneLoop",
              {{0, 1, 3}, {0, 2, 2}, {0, 3, 1}},
              {"0:1", "0:2", "0:3", "0:1", "0:2", "0:1"}},
        Burst{"LoopsAlternateWhateverTheirConnections",
              {{0, 1, 2}, {0, 2, 2}, {1, 7, 2}},
              {"0:1", "1:7", "0:2", "1:7", "0:1", "0:2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A request made while the turn is held waits; a forgotten one is never
// granted; a grant to a loop comes once per Done.
TEST_F(CommandTurnsTest, ForgottenRequestIsNeverGranted) {
  turns_.Ask({0, 1});
  turns_.Ask({1, 5});
  turns_.Ask({0, 2});
  EXPECT_EQ(turns_.waiting(), 2u);
  turns_.Forget({1, 5});
  turns_.Done();
  turns_.Done();
  EXPECT_EQ(granted_, (std::vector<std::string>{"0:1", "0:2"}));
  EXPECT_FALSE(turns_.holder());
  turns_.Forget({0, 9});  // nothing asked: nothing changes
  turns_.Ask({1, 5});
  EXPECT_EQ(granted_.back(), "1:5");
}

// A turn granted to a connection that is then closed, before its loop has
// received the grant, goes to the next in turn: the late grant begins nothing,
// so the closed connection's command is never applied.
TEST_F(CommandTurnsTest, TurnGrantedToAForgottenConnectionGoesOn) {
  turns_.Ask({0, 1});
  turns_.Ask({1, 5});
  turns_.Ask({0, 2});
  ASSERT_TRUE(turns_.Begin({0, 1}));
  turns_.Done();
  ASSERT_EQ(turns_.holder(), (ReplyTarget{1, 5}));
  turns_.Forget({1, 5});
  EXPECT_FALSE(turns_.Begin({1, 5}));
  EXPECT_EQ(turns_.holder(), (ReplyTarget{0, 2}));
  EXPECT_TRUE(turns_.Begin({0, 2}));
  EXPECT_FALSE(turns_.Begin({0, 2})) << "a grant begins once";
  // Forgetting a holder whose command is being applied changes nothing: its
  // Done passes the turn on.
  turns_.Forget({0, 2});
  EXPECT_EQ(turns_.holder(), (ReplyTarget{0, 2}));
  turns_.Done();
  EXPECT_FALSE(turns_.holder());
  EXPECT_EQ(granted_, (std::vector<std::string>{"0:1", "1:5", "0:2"}));
}

}  // namespace
}  // namespace snapwell
