#include "Snapwell/core/geometry.h"

#include <gtest/gtest.h>

#include "Snapwell/core/capture_mode.h"

namespace snapwell {
namespace {

// A 1440 x 900 primary screen and a 1920 x 1080 screen to its right, in
// global screen points (y up, primary bottom-left at the origin).
const Rect kPrimary{0, 0, 1440, 900};
const Rect kSecond{1440, -180, 1920, 1080};

TEST(ScreenTest, SearchAndHeightDifference) {
  std::vector<Rect> one{kPrimary};
  EXPECT_EQ(getScreensRect(one, {5000, 5000}), kPrimary);
  EXPECT_EQ(getScreenHeightDiff(one, {5000, 5000}), 0.0f);

  std::vector<Rect> two{kPrimary, kSecond};
  EXPECT_EQ(getScreensRect(two, {1439, 1}), kPrimary);
  EXPECT_EQ(getScreensRect(two, {1440, 1}), kSecond);     // left edge inclusive
  EXPECT_EQ(getScreensRect(two, {100, 0}), kPrimary);     // bottom edge exclusive: none, the first
  EXPECT_EQ(getScreensRect(two, {1500, -180}), kPrimary);
  EXPECT_EQ(getScreensRect(two, {100, 900}), kPrimary);   // top edge inclusive
  EXPECT_EQ(getScreensRect(two, {-10, 10}), kPrimary);    // none: the first
  EXPECT_EQ(getScreenHeightDiff(two, {2000, 0}), -180.0f);
  EXPECT_EQ(getScreenHeightDiff(two, {10, 10}), 0.0f);
}

TEST(ScreenTest, ScreenshotRectIsTheTopEdgeInWindowListPoints) {
  EXPECT_EQ(ScreenshotRect(kPrimary, 0), (Rect{0, 0, 1440, 900}));
  // The second screen's top is 180 points above the primary's top.
  EXPECT_EQ(ScreenshotRect(kSecond, -180), (Rect{1440, 0, 1920, 1080}));
}

TEST(ClipWindowRectTest, Table) {
  struct Case {
    Rect in, want;
  } cases[] = {
      {{10, 10, 100, 100}, {10, 10, 100, 100}},
      {{-40, 10, 200, 100}, {1, 10, 160, 100}},     // past the left edge
      {{10, -30, 100, 100}, {10, 1, 100, 70}},      // past the bottom edge
      {{10, 850, 100, 100}, {10, 850, 100, 49}},    // past the top of 900
      {{1400, 10, 100, 100}, {1400, 10, 39, 100}},  // past the right of 1440
      {{10, 800, 100, 100}, {10, 800, 100, 99}},    // touching the top edge
  };
  for (const Case& c : cases) EXPECT_EQ(clipWindowRect(c.in, 1440, 900), c.want);
}

TEST(SnapAreaTest, FrontmostOrdinaryWindowUnderThePointer) {
  // Window-list points: y down from the top of the primary screen.
  std::vector<WindowInfo> list{
      {{0, 0, 1440, 25}, 25},          // a menu bar: another layer
      {{100, 100, 200, 100}, 0},       // front window
      {{50, 50, 600, 400}, 0},         // behind it
      {{-40, 500, 300, 200}, 0},       // reaches past the left edge
  };
  Rect screen = kPrimary;
  // Pointer in the front window: window points y = 900 - 150.
  EXPECT_EQ(SnapArea(list, {150, 750}, screen, 0), (Rect{100, 700, 200, 100}));
  // In the window behind only.
  EXPECT_EQ(SnapArea(list, {500, 800}, screen, 0), (Rect{50, 450, 600, 400}));
  // On the menu bar, which is never snapped to, and over the desktop.
  EXPECT_EQ(SnapArea(list, {700, 890}, screen, 0), (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(SnapArea(list, {1400, 10}, screen, 0), (Rect{0, 0, 1440, 900}));
  // The window past the left edge starts at 1 and is 40 points narrower.
  EXPECT_EQ(SnapArea(list, {10, 300}, screen, 0), (Rect{1, 200, 260, 200}));
}

TEST(SnapAreaTest, SecondScreenUsesTheHeightDifference) {
  // Both screens' tops are level, so a window at the top of the second screen
  // has window-list y 0.
  std::vector<WindowInfo> list{{{1500, 0, 400, 300}, 0}};
  EXPECT_EQ(SnapArea(list, {100, 1000}, kSecond, -180), (Rect{60, 780, 400, 299}));  // cut below the top edge
}

TEST(AreaTest, AutomaticAreaIsCutToTheScreen) {
  CaptureParam p = CaptureParam::initDefaultValue();
  p.autoCaptureFlag = AUTO_CAPTURE_FULLSCREEN;
  EXPECT_EQ(AutoCaptureArea(p, 1440, 900), (Rect{0, 0, 1440, 900}));
  p.autoCaptureFlag = AUTO_CAPTURE_RECT;
  struct Case {
    int32_t x, y, w, h;
    Rect want;
  } cases[] = {
      {10, 20, 300, 200, {10, 680, 300, 200}},
      {1300, 800, 300, 200, {1300, 0, 140, 100}},    // past the right and the bottom
      {-10, -10, 30, 30, {0, 880, 20, 20}},          // past the left and the top
      {2000, 20, 300, 200, {1440, 680, 0, 200}},     // wholly outside: no pixel
      {10, 20, -300, 200, {10, 680, 0, 200}},        // negative width
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, {1440, 0, 0, 0}},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {0, 900, 0, 0}},
  };
  for (const Case& c : cases) {
    p.xPos = c.x, p.yPos = c.y, p.nWidth = c.w, p.nHeight = c.h;
    Rect got = AutoCaptureArea(p, 1440, 900);
    EXPECT_EQ(got, c.want) << c.x << "," << c.y << "," << c.w << "," << c.h;
  }
}

TEST(AreaTest, PixelsCountFromTheTop) {
  EXPECT_EQ(AreaPixels({10, 680, 300, 200}, 1440, 900), (PixelRect{10, 20, 300, 200}));
  EXPECT_EQ(AreaPixels({0, 0, 1440, 900}, 1440, 900), (PixelRect{0, 0, 1440, 900}));
  EXPECT_TRUE(AreaPixels({1440, 680, 0, 200}, 1440, 900).empty());
}

TEST(CaptureModeTest, PrepareFlag) {
  for (int32_t f : {3, 13, 23, 103}) EXPECT_TRUE(IsPrepareFlag(f)) << f;
  for (int32_t f : {0, 1, 2, 4, 30, -3, -7}) EXPECT_FALSE(IsPrepareFlag(f)) << f;
  EXPECT_TRUE(IsAutomatic(1));
  EXPECT_TRUE(IsAutomatic(2));
  EXPECT_FALSE(IsAutomatic(12));
}

}  // namespace
}  // namespace snapwell
