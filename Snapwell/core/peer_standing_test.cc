#include "Snapwell/core/peer_standing.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

using std::chrono::milliseconds;
const SteadyTime t0{};

// Every byte the peer takes makes it active then, however slowly it reads;
// taking nothing new leaves the time as it was.
TEST(PeerStandingTest, ActiveWhenItLastTookBytes) {
  PeerStanding p(t0);
  EXPECT_EQ(p.lastActive(), t0);
  p.Measured(0, t0 + milliseconds(30000));
  EXPECT_EQ(p.lastActive(), t0) << "nothing taken";
  for (int s = 1; s <= 60; ++s) {
    p.Measured(uint64_t(s) * 1000, t0 + milliseconds(60000 + 5000 * s));
    EXPECT_EQ(p.lastActive(), t0 + milliseconds(60000 + 5000 * s)) << s;
  }
  p.Measured(60000, t0 + milliseconds(400000));
  EXPECT_EQ(p.lastActive(), t0 + milliseconds(60000 + 5000 * 60)) << "nothing new taken";
  p.Active(t0 + milliseconds(500000));
  EXPECT_EQ(p.lastActive(), t0 + milliseconds(500000));
}

// Of a full port's connections, only one that has done nothing for the idle
// time gives way, the longest idle first; a busy one never does (a command of
// it waits or is applied, it waits for a result, or bytes of its client wait
// to be read), and when none is idle, none does.
TEST(PeerStandingTest, GivesWayOnlyTheLongestIdleForTheIdleTime) {
  const SteadyTime now = t0 + milliseconds(60000);
  const auto ago = [&](int ms) { return now - milliseconds(ms); };
  struct Case {
    const char* name;
    std::vector<Holder> holders;
    std::optional<uint64_t> gives;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"the longest idle", {{1, false, ago(10000)}, {2, false, ago(30000)}, {3, false, ago(20000)}}, 2},
      {"busy is skipped", {{1, false, ago(12000)}, {2, true, ago(50000)}}, 1},
      {"all busy", {{1, true, ago(50000)}, {2, true, ago(50000)}}, std::nullopt},
      // A client between two commands, or taking its reply now and then.
      {"not idle long enough", {{1, false, ago(9999)}, {2, false, ago(1000)}, {3, false, ago(0)}}, std::nullopt},
      {"idle beside not yet idle", {{1, false, ago(9999)}, {2, false, ago(10000)}}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(GivesWay(c.holders, now), c.gives) << c.name;
  // The idle time is the caller's.
  EXPECT_EQ(GivesWay({{1, false, ago(2000)}}, now, milliseconds(2000)), 1u);
  EXPECT_EQ(GivesWay({{1, false, ago(1999)}}, now, milliseconds(2000)), std::nullopt);
}

}  // namespace
}  // namespace snapwell
