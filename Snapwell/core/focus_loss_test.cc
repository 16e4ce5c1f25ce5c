/*
 * Tests which losses cancel a session by pairing the session at loss time, an optional activation
 * in between and the session at the end.
 */
#include "Snapwell/core/focus_loss.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

TEST(FocusLossRuleTest, OnlyALastingLossOfTheRunningSessionCancelsIt) {
  struct Case {
    const char* what;
    uint64_t sessionAtLoss;
    bool activatedBetween;
    uint64_t sessionAtEnd;
    bool cancels;
  };
  const Case cases[] = {
      {"lasting loss of the running session", 1, false, 1, true},
      {"the focus came back meanwhile", 1, true, 1, false},
      {"no session when the focus was lost (prepare window hidden by start)", 0, false, 1, false},
      {"a session that began after the loss", 1, false, 2, false},
      {"the session ended meanwhile", 1, false, 0, false},
  };
  for (const Case& c : cases) {
    FocusLossRule rule;
    // The loss records the activation count after this first activation, so any later one makes
    // Cancels false.
    rule.Activated();
    const FocusLossRule::Loss loss = rule.Lost(c.sessionAtLoss);
    if (c.activatedBetween) rule.Activated();
    EXPECT_EQ(rule.Cancels(loss, c.sessionAtEnd), c.cancels) << c.what;
  }
}

}  // namespace
}  // namespace snapwell
