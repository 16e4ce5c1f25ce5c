#include "Snapwell/core/editor/bar_layout.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

constexpr BarSizes kSizes{384, 36, 312, 36};
constexpr double kW = 1440, kS = 900;

TEST(PlaceBarsTest, ExamplesNextToTheArea) {
  struct Case {
    Rect area;
    bool withColorbar;
    bool mosaic;
    Rect toolbar;
    Rect colorbar;
  } cases[] = {
      // The whole screen: 3 points inside its top-right corner, the colour
      // bar 3 points under the toolbar.
      {{0, 0, kW, kS}, false, false, {kW - 387, kS - 39, 384, 36}, {}},
      {{0, 0, kW, kS}, true, false, {kW - 387, kS - 39, 384, 36}, {kW - 387, kS - 78, 312, 36}},
      // Room below the area for both bars.
      {{100, 300, 500, 200}, false, false, {213, 261, 384, 36}, {}},
      {{100, 300, 500, 200}, true, false, {213, 261, 384, 36}, {213, 222, 312, 36}},
      // Room below for the toolbar only: with the colour bar both go above.
      {{100, 100, 500, 200}, false, false, {213, 61, 384, 36}, {}},
      {{100, 100, 500, 200}, true, false, {213, 303, 384, 36}, {213, 342, 312, 36}},
      // No room below at all: above the area.
      {{100, 20, 500, 200}, false, false, {213, 223, 384, 36}, {}},
      // The toolbar would start left of the screen.
      {{10, 300, 100, 100}, false, false, {0, 261, 384, 36}, {}},
      // The mosaic colour bar: 135 wide, centred on the full bar's place.
      {{100, 300, 500, 200}, true, true, {213, 261, 384, 36}, {301, 222, 135, 36}},
      // Fractions are truncated toward zero.
      {{100.7, 300.9, 500.6, 200.2}, true, false, {214, 261, 384, 36}, {214, 222, 312, 36}},
  };
  for (const Case& c : cases) {
    BarPlacement got = PlaceBars(c.area, kS, kSizes, c.withColorbar, c.mosaic);
    EXPECT_EQ(got, (BarPlacement{c.toolbar, c.colorbar}))
        << c.area.x << "," << c.area.y << " colour bar " << c.withColorbar << " mosaic " << c.mosaic
        << " -> toolbar " << got.toolbar.x << "," << got.toolbar.y << " colour bar " << got.colorbar.x
        << "," << got.colorbar.y << "," << got.colorbar.width;
  }
}

TEST(PlaceBarsTest, UsesTheSizesTheEditorSet) {
  EXPECT_EQ(CurrentBarSizes().toolbarWidth, 384);
  EXPECT_EQ(CurrentBarSizes().colorbarWidth, 312);
  BarPlacement got = PlaceBars({0, 0, 1000, 800}, 800, BarSizes{200, 20, 100, 10}, true, false);
  EXPECT_EQ(got.toolbar, (Rect{797, 777, 200, 20}));
  EXPECT_EQ(got.colorbar, (Rect{797, 764, 100, 10}));
}

TEST(PointInBarTest, LowerEdgesBelongUpperEdgesDoNot) {
  const Rect bar{213, 261, 384, 36};
  EXPECT_TRUE(PointInBar({213, 261}, bar));
  EXPECT_TRUE(PointInBar({596.9, 296.9}, bar));
  EXPECT_FALSE(PointInBar({597, 270}, bar));
  EXPECT_FALSE(PointInBar({300, 297}, bar));
  EXPECT_FALSE(PointInBar({212.9, 270}, bar));
  EXPECT_FALSE(PointInBar({0, 0}, Rect{}));
}

TEST(PullDownListFrameTest, BesideItsControlNeverOverIt) {
  // The pull-down (54 x 18 at y 40 or 740) and a 60 x 200 list on an
  // 800 x 800 screen, y up.
  struct Case {
    Rect control;
    Rect want;
  } cases[] = {
      {{100, 740, 54, 18}, {100, 540, 60, 200}},  // room below: under it
      {{100, 40, 54, 18}, {100, 58, 60, 200}},    // none below: over it
      {{770, 740, 54, 18}, {740, 540, 60, 200}},  // kept within the width
      {{-20, 740, 54, 18}, {0, 540, 60, 200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PullDownListFrame(c.control, 60, 200, 800, 800), c.want) << c.control.x << "," << c.control.y;
  }
  // Room on neither side: the side with more.
  EXPECT_EQ(PullDownListFrame(Rect{100, 100, 54, 18}, 60, 300, 800, 350), (Rect{100, 118, 60, 300}));
  EXPECT_EQ(PullDownListFrame(Rect{100, 240, 54, 18}, 60, 300, 800, 350), (Rect{100, -60, 60, 300}));
}

TEST(FontSizeFromTitleTest, LeadingInteger) {
  struct Case {
    std::string_view title;
    int size;
  } cases[] = {{"12pt  ", 12}, {"12pt ", 12}, {"48pt", 48}, {"16pt", 16}, {" 14pt", 14},
               {"pt12", 0},    {"", 0},       {"-3pt", -3}, {"99999999999pt", INT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(FontSizeFromTitle(c.title), c.size) << c.title;
  for (std::string_view item : kFontSizeItems) EXPECT_GT(FontSizeFromTitle(item), 0) << item;
}

TEST(BarTablesTest, ToolsAndControls) {
  EXPECT_EQ(PenSizeOf(BarAction::kLittle), 1);
  EXPECT_EQ(PenSizeOf(BarAction::kMid), 2);
  EXPECT_EQ(PenSizeOf(BarAction::kBig), 6);
  EXPECT_EQ(PenSizeOf(BarAction::kRect), 0);
  ASSERT_NE(ToolOf(BarAction::kMosaic), nullptr);
  EXPECT_EQ(ToolOf(BarAction::kMosaic)->state, 8);
  EXPECT_TRUE(ToolOf(BarAction::kMosaic)->hidePalette);
  EXPECT_TRUE(ToolOf(BarAction::kText)->textType);
  EXPECT_EQ(ToolOf(BarAction::kUndo), nullptr);
  EXPECT_EQ(PaletteFrame(6), (Rect{239, 10, 16, 16}));
  // The eleven working toolbar buttons each have a tooltip key; the
  // separator has none.
  int withKey = 0;
  for (const BarButtonSpec& b : kToolbarButtons) withKey += b.tooltipKey != nullptr;
  EXPECT_EQ(withKey, 11);
  EXPECT_STREQ(kToolbarButtons[8].disableImage, "Undo_disable");
}

}  // namespace
}  // namespace snapwell
