#include "Snapwell/core/reply_state.h"

#include <vector>

#include <gtest/gtest.h>

namespace snapwell {
namespace {

struct Sent {
  int loop;
  uint64_t connection;
  std::string text;
};

// Two loops (0 and 1) over one reply state, recording what each sends.
class ReplyStateTest : public ::testing::Test {
 protected:
  bool Step(int loop) {
    return state_.Step(loop, [&](uint64_t c, std::string_view text) {
      sent_.push_back({loop, c, std::string(text)});
    });
  }
  void PublishFinished() {
    state_.Publish(CAPTURE_RESULT_FINISHED,
                   ServerResultRecord(CAPTURE_RESULT_FINISHED, Rect{0, 0, 4, 3}, 3, "", "QUJD"));
  }

  ReplyState state_;
  std::vector<Sent> sent_;
};

// Publishing wakes the loop that owns the target, outside the lock (the
// wake may look at the state), so the reply need not wait for its next poll.
// With no target nobody waits for the result: no loop is woken.
TEST_F(ReplyStateTest, PublishWakesTheLoopThatOwnsTheTarget) {
  std::vector<std::pair<int, int>> woken;  // loop, pending type seen
  for (int loop : {0, 1}) {
    state_.SetWake(loop, [this, &woken, loop] { woken.emplace_back(loop, state_.pending()); });
  }
  state_.TakeOver({1, 7});
  PublishFinished();
  EXPECT_EQ(woken, (std::vector<std::pair<int, int>>{{1, CAPTURE_RESULT_FINISHED}}));
  EXPECT_TRUE(Step(1));

  woken.clear();
  PublishFinished();
  EXPECT_TRUE(woken.empty());
}

TEST_F(ReplyStateTest, ResultGoesToTheTargetOnceAsOneTextFrame) {
  state_.TakeOver({0, 7});
  PublishFinished();
  EXPECT_TRUE(Step(0));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].connection, 7u);
  EXPECT_EQ(sent_[0].text,
            "1" + PrettyJson(ServerResultRecord(1, Rect{0, 0, 4, 3}, 3, "", "QUJD")));
  EXPECT_EQ(state_.pending(), CAPTURE_RESULT_NONE);
  EXPECT_FALSE(state_.target());
  EXPECT_FALSE(Step(0));
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(ReplyStateTest, SecondCommandOnAnotherConnectionTakesTheReply) {
  state_.TakeOver({0, 1});
  state_.TakeOver({1, 2});
  PublishFinished();
  EXPECT_FALSE(Step(0));
  EXPECT_TRUE(Step(1));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].loop, 1);
  EXPECT_EQ(sent_[0].connection, 2u);
}

TEST_F(ReplyStateTest, CommandThatStartsNothingStillTakesOverTheTarget) {
  // The first command's session is still running when a "CmdType" -1 command
  // arrives; the session's result goes to the newer connection.
  state_.TakeOver({0, 1});
  state_.TakeOver({0, 2});
  PublishFinished();
  EXPECT_TRUE(Step(0));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].connection, 2u);
}

TEST_F(ReplyStateTest, CloseBeforeTheResultDropsIt) {
  state_.TakeOver({1, 5});
  state_.Closed({1, 5});
  PublishFinished();
  EXPECT_FALSE(Step(0));
  EXPECT_EQ(state_.pending(), CAPTURE_RESULT_NONE);
  EXPECT_TRUE(sent_.empty());
  // The next command works as usual.
  state_.TakeOver({1, 6});
  PublishFinished();
  EXPECT_TRUE(Step(1));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].connection, 6u);
}

TEST_F(ReplyStateTest, CloseOfAnotherConnectionKeepsTheTarget) {
  state_.TakeOver({0, 5});
  state_.Closed({0, 4});
  state_.Closed({1, 5});  // same number on the other loop
  EXPECT_EQ(state_.target(), (ReplyTarget{0, 5}));
}

TEST_F(ReplyStateTest, ResultOnTheOtherLoopWaitsForIt) {
  state_.TakeOver({1, 3});
  PublishFinished();
  EXPECT_FALSE(Step(0));
  EXPECT_EQ(state_.pending(), CAPTURE_RESULT_FINISHED);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(Step(1));
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(ReplyStateTest, NewCommandDropsAnUnsentResult) {
  state_.TakeOver({1, 3});
  PublishFinished();
  state_.TakeOver({0, 4});
  EXPECT_EQ(state_.pending(), CAPTURE_RESULT_NONE);
  EXPECT_FALSE(Step(1));
  EXPECT_FALSE(Step(0));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ReplyStateTest, ResultWithoutAnyCommandIsDropped) {
  state_.Publish(CAPTURE_RESULT_CANCELLED,
                 ServerResultRecord(CAPTURE_RESULT_CANCELLED, Rect{}, 10, "", ""));
  EXPECT_FALSE(Step(1));
  EXPECT_EQ(state_.pending(), CAPTURE_RESULT_NONE);
}

}  // namespace
}  // namespace snapwell
