/*
 * Checks the canvas layout functions with worked numbers on a 1024 x 768 screen. The cases cover
 * the dark strips, the size label, the text-box border, where the magnifier goes, and which buffer
 * pixel the magnifier reads.
 */
#include "Snapwell/core/editor/canvas_layout.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

constexpr double W = 1024, H = 768;

TEST(CanvasLayoutTest, DarkStripsAroundTheArea) {
  // The top strip starts at 69 and the right strip at 109, one point inside the area, while the
  // bottom strip starts at 9 and is 101 wide.
  EXPECT_EQ(DarkStrips(Rect{10, 20, 100, 50}, W, H),
            (std::vector<Rect>{{0, 0, 10, 70}, {0, 69, W, H - 69}, {109, 0, W - 109, 70}, {9, 0, 101, 20}}));
  EXPECT_EQ(DarkStrips(Rect{10, 20, 0, 50}, W, H), (std::vector<Rect>{{0, 0, W, H}}));
  // An area at the bottom-left corner has no left or bottom strip.
  EXPECT_EQ(DarkStrips(Rect{0, 0, 100, 50}, W, H).size(), 2u);
}

TEST(CanvasLayoutTest, SizeLabelAboveTheAreaOrInsideItsTop) {
  EXPECT_EQ(SizeLabelOrigin(Rect{10, 20, 100, 50}, H), (Point{12, 78}));
  EXPECT_EQ(SizeLabelText(Rect{10, 20, 100.9, 50.2}), "100 * 50");
  // Here 700 + 63 + 8 = 771 exceeds 768, so the label drops to 763 - 28 = 735.
  EXPECT_EQ(SizeLabelOrigin(Rect{10, 700, 100, 63}, H), (Point{12, 735}));  // 5 below the top
  EXPECT_EQ(SizeLabelOrigin(Rect{10, 700, 100, 50}, H), (Point{12, 758}));  // 18 below: stays above
  EXPECT_EQ(TextBoxBorder(Rect{100, 180, 60, 30}), (Rect{100, 177, 63, 36}));
}

TEST(CanvasLayoutTest, MagnifierPlacement) {
  // In the first case, x 500.7 truncates to 500, plus 5 gives 505. For y, 400 - 150 = 250 is at
  // least 25, so the origin is 250 - 25 = 225.
  const Rect area{100, 200, 300, 100};
  struct Case {
    const char* what;
    int drawType;
    Point c;
    Rect area;
    bool caption;
    Point want;
  } cases[] = {
      {"below right of the pointer", 0, {500.7, 400.2}, area, true, {505, 225}},
      {"flipped left near the right edge", 0, {900.5, 400}, area, false, {751, 243}},
      {"above the pointer near the bottom", 0, {500, 150}, area, false, {505, 175}},
      {"beside the area", 1, {0, 0}, area, true, {400, 199}},
      {"left of an area at the right edge", 2, {0, 0}, Rect{900, 200, 124, 100}, true, {756, 199}},
      {"at 1 when the left side is off screen", 2, {0, 0}, Rect{100, 200.5, 924, 100}, true, {1, 199}},
  };
  // drawType 1 and 2 take the same branch, which places the panel beside the area and ignores the
  // pointer.
  for (const Case& c : cases) {
    EXPECT_EQ(MagnifierOrigin(c.drawType, c.c, c.area, W, c.caption), c.want) << c.what;
  }
  EXPECT_EQ(MagnifierHeight(false), 132);
  EXPECT_EQ(MagnifierSource(Point{100.9, 50.5}), (Rect{83, 40, 35, 21}));
}

TEST(CanvasLayoutTest, MagnifierReadsInsideTheBuffer) {
  // Rows run from the top: y = H - row.
  EXPECT_EQ(MagnifierPixelIndex(Point{10.4, 700}, 1024, 768), 10 + 68 * 1024);
  // Here 10.5 rounds to 11 and 699.5 to 700, so the row stays 768 - 700 = 68.
  EXPECT_EQ(MagnifierPixelIndex(Point{10.5, 699.5}, 1024, 768), 11 + 68 * 1024);
  // The bottom and right edges, and positions past them, stay in the buffer.
  EXPECT_EQ(MagnifierPixelIndex(Point{1023.9, 0}, 1024, 768), 1023 + 767 * 1024);
  // Column 5000 clamps to 1023, and row 768 - 5000 clamps to 0, so the index is 1023.
  EXPECT_EQ(MagnifierPixelIndex(Point{5000, 5000}, 1024, 768), 1023);
  // MagnifierPosition lifts the point to (0, 0), and row 768 then clamps to 767.
  EXPECT_EQ(MagnifierPixelIndex(MagnifierPosition(Point{-30, -40}), 1024, 768), 767 * 1024);
  EXPECT_EQ(MagnifierPixelIndex(Point{1, 1}, 0, 0), -1);
}

}  // namespace
}  // namespace snapwell
