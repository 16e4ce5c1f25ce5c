#include "Snapwell/core/editor/prepare_layout.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

TEST(DraggedOriginTest, StaysOnTheScreen) {
  constexpr double W = 1024, H = 768, w = 280, h = 185;
  struct Case {
    Point origin, press, current, want;
  } cases[] = {
      {{372, 291}, {10, 170}, {30, 150}, {392, 271}},   // a free move
      {{20, 30}, {10, 170}, {-90, 40}, {0, 0}},         // towards the bottom-left corner
      {{700, 500}, {10, 170}, {400, 600}, {W - w, H - h}},  // towards the top-right corner
      {{0, 0}, {5, 5}, {5, 5}, {0, 0}},                 // no move at the corner
      {{372, 291}, {10, 10}, {-1000, 10}, {0, 291}},    // one axis only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DraggedOrigin(c.origin, c.press, c.current, w, h, W, H), c.want)
        << c.current.x << "," << c.current.y;
  }
  // A window larger than the screen ends at screen size - window size.
  EXPECT_EQ(DraggedOrigin({0, 0}, {0, 0}, {-5, -5}, 300, 200, 250, 150), (Point{-50, -50}));
}

TEST(FlipYTest, SamePlaceMeasuredFromTheTop) {
  EXPECT_EQ(FlipY(kPrepareCloseFrame, kPrepareHeight), (Rect{253, 5, 20, 20}));
  EXPECT_EQ(FlipY(kPrepareStartFrame, kPrepareHeight), (Rect{95, 100, 90, 40}));
  EXPECT_EQ(FlipY(kPrepareBand, kPrepareHeight), (Rect{0, 0, 280, 30}));
  EXPECT_EQ(FlipY(Rect{0, 0, 280, 185}, kPrepareHeight), (Rect{0, 0, 280, 185}));
}

}  // namespace
}  // namespace snapwell
