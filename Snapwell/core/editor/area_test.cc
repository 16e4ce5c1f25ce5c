#include "Snapwell/core/editor/area.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

TEST(AreaTest, HandlePointsGoClockwiseFromTheLowerLeftCorner) {
  std::array<Point, 8> want{Point{10, 20}, Point{10, 45}, Point{10, 70},  Point{60, 70},
                            Point{110, 70}, Point{110, 45}, Point{110, 20}, Point{60, 20}};
  EXPECT_EQ(HandlePoints(Rect{10, 20, 100, 50}), want);
  EXPECT_EQ(HandleRects(Rect{10, 20, 100, 50})[4], (Rect{107, 67, 6, 6}));
}

TEST(AreaTest, HitTestPrefersHandlesOverTheInside) {
  const Rect area{10, 20, 100, 50};
  struct Case {
    Point p;
    int want;
  } cases[] = {
      {{10, 20}, 0},           {{12, 22}, 0},  // on the corner oval, inside the area
      {{10, 45}, 1},           {{10, 70}, 2},          {{60, 72.9}, 3},   {{110, 70}, 4},
      {{113, 45}, 5},          {{110, 20}, 6},         {{60, 17.1}, 7},
      {{12.5, 22.5}, DRAG_INDEX_INSIDE},  // past the oval's rim, in its square
      {{50, 40}, DRAG_INDEX_INSIDE},      {{110, 30}, DRAG_INDEX_INSIDE},
      {{9, 40}, DRAG_INDEX_NONE},         {{200, 200}, DRAG_INDEX_NONE},
      {{7.5, 17.5}, DRAG_INDEX_NONE},     // the oval's square corner, outside
  };
  for (const Case& c : cases) EXPECT_EQ(HitTest(area, c.p), c.want) << c.p.x << "," << c.p.y;
  // An empty area has only its handle spots.
  EXPECT_EQ(HitTest(Rect{50, 50, 0, 0}, Point{50, 50}), 0);
  EXPECT_EQ(HitTest(Rect{50, 50, 0, 0}, Point{60, 60}), DRAG_INDEX_NONE);
}

TEST(AreaTest, SpannedRectOrdersTheCornersInSinglePrecision) {
  EXPECT_EQ(SpannedRect({30, 40}, {10, 5}), (Rect{10, 5, 20, 35}));
  Rect r = SpannedRect({0.1, 0.2}, {0.3, 0.4});
  EXPECT_EQ(r.x, static_cast<float>(0.1));
  EXPECT_EQ(r.width, static_cast<float>(0.3) - static_cast<float>(0.1));
}

TEST(AreaTest, MovingStopsAtTheScreenEdges) {
  const Rect area{100, 100, 200, 100};
  struct Case {
    Point to;
    Rect want;
  } cases[] = {
      {{60, 70}, {110, 120, 200, 100}},       // within the screen
      {{-500, 50}, {0, 100, 200, 100}},       // past the left edge
      {{50, -500}, {100, 0, 200, 100}},       // past the bottom
      {{5000, 50}, {824, 100, 200, 100}},     // far edge on the right edge
      {{50, 5000}, {100, 668, 200, 100}},     // far edge on the top edge
  };
  for (const Case& c : cases) EXPECT_EQ(MovedArea(area, {50, 50}, c.to, 1024, 768), c.want);
}

TEST(AreaTest, ResizeTableMovesTheCornersOfEachHandle) {
  const Rect area{10, 20, 100, 50};  // A = (10, 20), B = (110, 70)
  const Point p{40.3, 30.6};
  struct Case {
    int handle;
    Rect want;
  } cases[] = {
      {0, {40, 31, 70, 39}},  {1, {40, 20, 70, 50}}, {2, {40, 20, 70, 11}},   {3, {10, 20, 100, 11}},
      {4, {10, 20, 30, 11}},  {5, {10, 20, 30, 50}}, {6, {10, 31, 30, 39}},  {7, {10, 31, 100, 39}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AreaFromCorners(DragHandle(CornersOf(area), c.handle, p)), c.want) << c.handle;
  }
}

TEST(AreaTest, HandleDraggedPastTheOppositeEdgeTurnsTheAreaOver) {
  ResizeCorners c = DragHandle(CornersOf(Rect{10, 20, 100, 50}), 0, Point{150, 30});
  EXPECT_EQ(AreaFromCorners(c), (Rect{110, 30, 40, 40}));
  // And keeps following the pointer.
  EXPECT_EQ(AreaFromCorners(DragHandle(c, 0, Point{130.5, 10})), (Rect{110, 10, 21, 60}));
}

}  // namespace
}  // namespace snapwell
