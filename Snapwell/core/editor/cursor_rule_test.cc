/*
 * Checks ChooseCursor's first-match rule table and spot-checks the cursor image table. Each case
 * is built with Q and compared with the expected cursor. The cases also pin the order of the
 * rules: a recorded zero coordinate comes first, then outside the area, then handles, then bars
 * and the save panel, then the state and pen size inside the area.
 */
#include "Snapwell/core/editor/cursor_rule.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

using C = EditorCursor;

// Both coordinates are nonzero, so the rule that answers the arrow for a recorded x or y of 0
// stays out of the way.
constexpr Point kMoved{300, 200};
constexpr int kInside = 8, kNone = -1;

// inBars and inSaveDialog stay false here; the tests that need them set them on the returned
// query.
CursorQuery Q(int dragIndex, int state, int penSize = 2, Point loc = kMoved) {
  CursorQuery q;
  q.currentLocation = loc;
  q.dragIndex = dragIndex;
  q.captureState = state;
  q.penSize = penSize;
  return q;
}

// The cases are listed in rule order. For example, Q(kInside, 2, 2, {0, 200}) would give kMove by
// state, but the zero x wins first and gives the arrow. Handles map in opposite pairs (0/4, 2/6,
// 1/5, 3/7) for states 0 to 4. Tool states 5 and 11 give the arrow on a handle instead. Mosaic
// picks its cursor by pen size 1, 2 or 6, and any other size keeps the current cursor.
TEST(ChooseCursorTest, FirstMatchingRuleDecides) {
  struct Case {
    CursorQuery query;
    EditorCursor want;
    const char* what;
  } cases[] = {
      {Q(kInside, 2, 2, {0, 200}), C::kSystemArrow, "recorded x 0"},
      {Q(3, 2, 2, {300, 0}), C::kSystemArrow, "recorded y 0, on a handle"},
      {Q(kNone, 2), C::kSystemArrow, "outside the area"},
      {Q(kNone, 11), C::kSystemArrow, "outside the area with a tool"},
      {Q(0, 2), C::kLeftBottom, "handle 0"},
      {Q(4, 3), C::kLeftBottom, "handle 4"},
      {Q(2, 4), C::kLeftTop, "handle 2"},
      {Q(6, 0), C::kLeftTop, "handle 6"},
      {Q(1, 2), C::kLeftRight, "handle 1"},
      {Q(5, 2), C::kLeftRight, "handle 5"},
      {Q(3, 2), C::kTopBottom, "handle 3"},
      {Q(7, 1), C::kTopBottom, "handle 7 while choosing"},
      {Q(0, 5), C::kSystemArrow, "handle with the text tool"},
      {Q(7, 11), C::kSystemArrow, "handle with the rectangle tool"},
      {Q(kInside, 1), C::kSystemArrow, "choosing"},
      {Q(kInside, 0), C::kMove, "state 0"},
      {Q(kInside, 2), C::kMove, "fixed"},
      {Q(kInside, 3), C::kMove, "moving"},
      {Q(kInside, 4), C::kMove, "resizing"},
      {Q(kInside, 8, 1), C::kMosaicSmall, "mosaic 1"},
      {Q(kInside, 8, 2), C::kMosaicMiddle, "mosaic 2"},
      {Q(kInside, 8, 6), C::kMosaicBig, "mosaic 6"},
      {Q(kInside, 8, 3), C::kKeep, "mosaic, other pen size"},
      {Q(kInside, 5), C::kCross, "text"},
      {Q(kInside, 6), C::kCross, "highlighter"},
      {Q(kInside, 7), C::kCross, "brush"},
      {Q(kInside, 9), C::kCross, "arrow"},
      {Q(kInside, 10), C::kCross, "ellipse"},
      {Q(kInside, 11), C::kCross, "rectangle"},
  };
  // The streamed label names the failing case, since all cases share one loop.
  for (const Case& c : cases) EXPECT_EQ(ChooseCursor(c.query), c.want) << c.what;
}

// Pen size 1 matters here: in state 8 it would otherwise give kMosaicSmall, so the arrow shows
// that the bar and panel rule comes before the mosaic rule.
TEST(ChooseCursorTest, BarsAndSavePanelInsideTheAreaShowTheArrow) {
  for (int state : {2, 8, 11}) {
    CursorQuery onBar = Q(kInside, state, 1);
    onBar.inBars = true;
    EXPECT_EQ(ChooseCursor(onBar), C::kSystemArrow) << state;
    CursorQuery onPanel = Q(kInside, state, 1);
    onPanel.inSaveDialog = true;
    EXPECT_EQ(ChooseCursor(onPanel), C::kSystemArrow) << state;
  }
  // A handle still wins over a bar lying on it.
  CursorQuery handle = Q(1, 2);
  // Handle 1 still gives kLeftRight with inBars set, so the handle rules come before the bar rule.
  handle.inBars = true;
  EXPECT_EQ(ChooseCursor(handle), C::kLeftRight);
}

// Only a few entries are checked: the image name of entry 0, the hot spot of entry 2, and the
// cursor and hot x of entry 8.
TEST(EditorCursorImagesTest, NamesAndHotSpots) {
  EXPECT_STREQ(kEditorCursorImages[0].image, "cursor_cross");
  EXPECT_EQ(kEditorCursorImages[2].hotX, 12);
  EXPECT_EQ(kEditorCursorImages[2].hotY, 5);
  EXPECT_EQ(kEditorCursorImages[8].cursor, C::kMosaicBig);
  EXPECT_EQ(kEditorCursorImages[8].hotX, 15);
}

}  // namespace
}  // namespace snapwell
