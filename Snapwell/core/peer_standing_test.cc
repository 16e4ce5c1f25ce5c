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
  p.Arrived(t0 + milliseconds(500000));
  EXPECT_EQ(p.lastActive(), t0 + milliseconds(500000));
}

// A peer is taking what waits for it while bytes wait and it took some
// within the last second; nothing waiting, or nothing taken for that long,
// and it is not.
TEST(PeerStandingTest, TakingWhileBytesWaitAndSomeWereTakenLately) {
  PeerStanding p(t0);
  p.Measured(0, t0 + milliseconds(100));
  p.Measured(4096, t0 + milliseconds(5000));
  const struct {
    bool pending;
    int at;
    bool taking;
  } cases[] = {
      {true, 5000, true}, {true, 5999, true}, {true, 6000, false}, {false, 5000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.Taking(c.pending, t0 + milliseconds(c.at)), c.taking) << c.pending << " " << c.at;
  }
  // Measuring again with nothing more taken is no taking.
  p.Measured(4096, t0 + milliseconds(8000));
  EXPECT_FALSE(p.Taking(true, t0 + milliseconds(8000)));
}

// Of a full port's connections, the one that did nothing for the longest
// gives way, never a busy one, and one whose peer is taking its reply only
// when all the others are busy or taking; when all are busy, none does.
TEST(PeerStandingTest, GivesWayTheLongestIdleThatIsNotBusy) {
  struct Case {
    const char* name;
    std::vector<Holder> holders;
    std::optional<uint64_t> gives;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"oldest", {{1, false, t0 + milliseconds(5)}, {2, false, t0 + milliseconds(1)}, {3, false, t0 + milliseconds(9)}}, 2},
      {"busy is skipped", {{1, false, t0 + milliseconds(5)}, {2, true, t0 + milliseconds(1)}}, 1},
      {"all busy", {{1, true, t0}, {2, true, t0}}, std::nullopt},
      {"taking goes after idle", {{1, false, t0, true}, {2, false, t0 + milliseconds(9)}}, 2},
      {"taking when the rest are busy", {{1, false, t0 + milliseconds(9), true}, {2, true, t0}, {3, false, t0 + milliseconds(5), true}}, 3},
      {"taking and busy", {{1, true, t0, true}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GivesWay(c.holders), c.gives) << c.name;
}

}  // namespace
}  // namespace snapwell
