#include "Snapwell/core/send_budget.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace snapwell {
namespace {

using std::chrono::milliseconds;
constexpr uint64_t MiB = uint64_t{1} << 20;
const SteadyTime t0{};

// A budget of 100 MiB over two loops, recording who is told to give way.
class SendBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int loop : {0, 1}) {
      budget_.SetGiveWay(loop, [this, loop](uint64_t c) {
        // Outside the lock: the loop may look at the budget.
        (void)budget_.total();
        gave_.push_back(std::to_string(loop) + ":" + std::to_string(c));
      });
    }
  }

  SendBudget budget_{100 * MiB};
  std::vector<std::string> gave_;
};

// A reply larger than the bound goes out whole, and beside it the others
// together stay within the bound.
TEST_F(SendBudgetTest, LargestBacklogIsNeverCounted) {
  budget_.Update({0, 1}, 500 * MiB, 0, t0);
  budget_.Update({1, 1}, 100 * MiB, 0, t0);
  EXPECT_TRUE(gave_.empty());
  EXPECT_EQ(budget_.total(), 600 * MiB);
  // A second reply as large as the first: one of the two gives way.
  budget_.Update({1, 2}, 500 * MiB, 0, t0 + milliseconds(10));
  EXPECT_EQ(budget_.total() - 500 * MiB, 100 * MiB);
  EXPECT_EQ(gave_, (std::vector<std::string>{"0:1"})) << "the oldest of those that took nothing";
}

// When a new backlog takes the budget beyond its bound, the connections
// whose peers take the least give way first, as many as needed, never the
// one whose backlog grew, across both loops.
TEST_F(SendBudgetTest, ThoseThatTakeTheLeastGiveWay) {
  const SteadyTime later = t0 + milliseconds(10000);
  budget_.Update({0, 1}, 60 * MiB, 0, t0);
  budget_.Update({0, 2}, 30 * MiB, 0, t0);
  budget_.Update({1, 3}, 30 * MiB, 0, t0);
  budget_.Update({1, 4}, 30 * MiB, 0, t0);
  // By now their peers took at different rates.
  budget_.Update({0, 1}, 50 * MiB, 10 * MiB, later);  // 1 MiB/s
  budget_.Update({0, 2}, 29 * MiB, 1 * MiB, later);   // the least
  budget_.Update({1, 3}, 25 * MiB, 5 * MiB, later);
  budget_.Update({1, 4}, 28 * MiB, 2 * MiB, later);
  EXPECT_TRUE(gave_.empty()) << "a backlog that shrinks makes nobody give way";
  // 132 MiB beside a new 60 MiB reply.
  budget_.Update({1, 5}, 60 * MiB, 0, later);
  EXPECT_EQ(gave_, (std::vector<std::string>{"0:2", "1:4"}));
  EXPECT_EQ(budget_.total(), (50 + 25 + 60) * MiB);
  EXPECT_EQ(budget_.holders(), 3u);
  // One that gave way says nothing more to the budget; one that took
  // everything leaves it, and so does one that closed.
  budget_.Update({0, 2}, 0, 0, later);
  budget_.Update({0, 1}, 0, 60 * MiB, later);
  budget_.Gone({1, 3});
  EXPECT_EQ(budget_.total(), 60 * MiB);
  EXPECT_EQ(budget_.holders(), 1u);
}

// A connection alone never gives way, whatever it holds.
TEST_F(SendBudgetTest, AloneNeverGivesWay) {
  budget_.Update({0, 1}, 1000 * MiB, 0, t0);
  budget_.Update({0, 1}, 1001 * MiB, 0, t0 + milliseconds(20000));
  EXPECT_TRUE(gave_.empty());
  EXPECT_EQ(budget_.total(), 1001 * MiB);
}

}  // namespace
}  // namespace snapwell
