/*
 * Checks the arrow polygon against worked points, its truncation of the ends, its rejection of
 * coinciding or far-off ends, and the width tables for pen sizes 1, 2, 6 and the unlisted 3.
 */
#include <gtest/gtest.h>

#include "Snapwell/core/tools/arrow.h"
#include "Snapwell/core/tools/stroke.h"

namespace snapwell {
namespace {

TEST(ArrowPolygonTest, HorizontalArrowWithPenSizeTwo) {
  std::vector<Point> want{{0, 0}, {80, 5}, {80, 10}, {100, 0}, {80, -10}, {80, -5}};
  EXPECT_EQ(ArrowPolygon({0, 0}, {100, 0}, 2), want);
}

TEST(ArrowPolygonTest, EndsAreTruncatedAndCoincidingEndsGiveNothing) {
  // Both ends truncate to (5, 7).
  EXPECT_TRUE(ArrowPolygon({5.9, 7.2}, {5.1, 7.9}, 2).empty());
  EXPECT_EQ(ArrowPolygon({0.7, 0.9}, {100.99, 0.2}, 2), ArrowPolygon({0, 0}, {100, 0}, 2));
  // 1e300 is past the 1e9 bound.
  EXPECT_TRUE(ArrowPolygon({0, 0}, {1e300, 0}, 2).empty());
}

TEST(ArrowPolygonTest, VerticalArrowUsesTruncatedIntegerHalves) {
  // dx = 0, dy = -50 (head above the tail), v = 10, L = 50.
  std::vector<Point> poly = ArrowPolygon({10, 0}, {10, 50}, 1);
  ASSERT_EQ(poly.size(), 6u);
  EXPECT_EQ(poly[2], (Point{10 + 10.0 * (-25) / 50, 50 + 10.0 * (-50) / 50}));  // P1 = (5, 40)
  EXPECT_EQ(poly[4], (Point{15, 40}));                                          // P2
  // -50 / 4 truncates to -12, so Q1's x is 10 - 120 / 50 in float.
  EXPECT_EQ(poly[1], (Point{10.0f + -120.0f / 50.0f, 40}));  // Q1: dy/4 = -12, single precision
}

TEST(ToolWidthTest, ByPenSize) {
  struct Case {
    int pen;
    double brush, glitter;
    float mosaic;
    int head;
  } cases[] = {{1, 1, 5, 12, 10}, {2, 2, 8, 20, 20}, {6, 6, 14, 30, 30}, {3, 3, 7, 30, 20}};
  for (const Case& c : cases) {
    EXPECT_EQ(BrushWidth(c.pen), c.brush) << c.pen;
    EXPECT_EQ(GlitterWidth(c.pen), c.glitter) << c.pen;
    EXPECT_EQ(GetMosaicDrawSizeByPenSize(c.pen), c.mosaic) << c.pen;
    EXPECT_EQ(ArrowHeadSize(c.pen), c.head) << c.pen;
  }
}

}  // namespace
}  // namespace snapwell
