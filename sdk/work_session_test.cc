#include "sdk/work_session.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/receive_fixture.h"

namespace sdk {
namespace {

using testing_support::Eventually;

// A hold asked for while a switch waits comes after the switch: holds that
// overlap one another on several threads, as background writes do, would
// otherwise keep Init and Offline out for as long as they go on.
TEST(WorkSessionTest, AHoldAskedWhileASwitchWaitsComesAfterIt) {
  internal::setGiveWayForTesting(std::chrono::seconds(60));
  std::atomic<int> order{0};
  std::atomic<int> switched_at{0}, later_at{0};
  std::atomic<bool> release{false}, first_held{false};
  std::thread first([&] {
    SessionHold held;
    first_held.store(static_cast<bool>(held));
    Eventually([&release] { return release.load(); });
  });
  EXPECT_TRUE(Eventually([&first_held] { return first_held.load(); }));
  std::thread change([&] {
    SessionSwitch change;
    switched_at.store(++order);
  });
  EXPECT_TRUE(Eventually([] { return internal::switchesWaitingForTesting() == 1; }));
  std::thread later([&] {
    SessionHold held;
    if (held) later_at.store(++order);
  });
  // The later hold is taken, or gives way, before the first one ends.
  EXPECT_TRUE(Eventually(
      [&later_at] { return later_at.load() != 0 || internal::holdsGivingWayForTesting() == 1; }));
  release.store(true);
  first.join();
  later.join();
  change.join();
  EXPECT_EQ(switched_at.load(), 1);
  EXPECT_EQ(later_at.load(), 2);
  internal::setGiveWayForTesting(std::chrono::milliseconds(1000));
}

// A new hold gives way to a waiting switch only for a while: its thread may
// keep what a holder waits for, and then the holder, and the switch after
// it, still finish.
TEST(WorkSessionTest, ANewHoldGivesWayOnlyForAWhile) {
  internal::setGiveWayForTesting(std::chrono::milliseconds(20));
  std::atomic<bool> first_held{false}, later_held{false}, switched{false};
  std::thread first([&first_held, &later_held] {
    SessionHold held;
    first_held.store(static_cast<bool>(held));
    // Waits for the later hold, as for a lock that the later thread keeps.
    Eventually([&later_held] { return later_held.load(); });
  });
  EXPECT_TRUE(Eventually([&first_held] { return first_held.load(); }));
  std::thread change([&switched] {
    SessionSwitch change;
    switched.store(true);
  });
  EXPECT_TRUE(Eventually([] { return internal::switchesWaitingForTesting() == 1; }));
  std::thread later([&later_held] {
    SessionHold held;
    later_held.store(static_cast<bool>(held));
  });
  EXPECT_TRUE(Eventually([&later_held] { return later_held.load(); }));
  EXPECT_TRUE(Eventually([&switched] { return switched.load(); }));
  first.join();
  later.join();
  change.join();
  internal::setGiveWayForTesting(std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace sdk
