#include "Snapwell/core/peer_budget.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

// A reply larger than the bound is never held against its peer while it is
// being taken, whatever its size; what piles up beyond it is.
TEST(PeerBudgetTest, UnsentBytesCountOnlyBeyondTheFrameInFlight) {
  struct Case {
    uint64_t frame;   // the frame queued (0: none)
    uint64_t unsent;  // what the peer has not taken then
    bool within;
  };
  for (const Case& c :
       {Case{0, 0, true}, Case{0, MiB, true}, Case{0, MiB + 1, false}, Case{45 * MiB, 45 * MiB, true},
        Case{45 * MiB, 46 * MiB, true}, Case{45 * MiB, 46 * MiB + 1, false}, Case{158, MiB + 158, true},
        Case{500 * MiB, 450 * MiB, true}}) {
    PeerBudget budget;
    if (c.frame) budget.Queued(c.frame);
    EXPECT_EQ(budget.Unsent(c.unsent), c.within) << c.frame << " " << c.unsent;
  }
}

// Once the peer has taken everything, an earlier reply's size no longer
// lets pongs pile up.
TEST(PeerBudgetTest, TakingEverythingEndsTheAllowance) {
  PeerBudget budget;
  budget.Queued(45 * MiB);
  EXPECT_TRUE(budget.Unsent(40 * MiB));
  EXPECT_TRUE(budget.Unsent(0));
  EXPECT_FALSE(budget.Unsent(2 * MiB));
  EXPECT_EQ(budget.peak(), 45 * MiB);
}

// Waiting frames count with a cost each, so that a flood of empty frames is
// bounded too; handled frames give their room back.
TEST(PeerBudgetTest, WaitingFramesAreBounded) {
  PeerBudget budget;
  EXPECT_TRUE(budget.Arrived(MiB));
  EXPECT_TRUE(budget.Arrived(MiB - 2 * PeerBudget::kFrameCost));
  EXPECT_FALSE(budget.Arrived(0));
  budget.Handled(MiB);
  EXPECT_TRUE(budget.Arrived(0));

  PeerBudget empties;
  uint64_t accepted = 0;
  while (empties.Arrived(0)) ++accepted;
  EXPECT_EQ(accepted, PeerBudget::kMaxWaitingBytes / PeerBudget::kFrameCost);
}

}  // namespace
}  // namespace snapwell
