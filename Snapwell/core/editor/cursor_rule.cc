/*
 * Picks the editor's cursor from one snapshot of the pointer, hit test and editor state. The
 * checks run in order: a location with a zero coordinate, then the hit index, then handle cursors
 * that apply only before a tool is chosen, then the bars and the save dialog, and finally the
 * state and pen size. kEditorCursorImages maps each drawn cursor to its image and two numbers.
 */
#include "Snapwell/core/editor/cursor_rule.h"

namespace snapwell {

namespace {

constexpr int kDragNone = -1;
constexpr int kDragInside = 8;
constexpr int kStateSelecting = 1;
constexpr int kStateLastBeforeTools = 4;
constexpr int kStateMosaic = 8;

}  // namespace

EditorCursor ChooseCursor(const CursorQuery& q) {
  // A coordinate exactly 0 includes points on the screen's left or bottom edge.
  if (q.currentLocation.x == 0 || q.currentLocation.y == 0) return EditorCursor::kSystemArrow;
  if (q.dragIndex == kDragNone) return EditorCursor::kSystemArrow;
  if (q.dragIndex != kDragInside) {
    // Once a tool is chosen the handles no longer resize.
    if (q.captureState > kStateLastBeforeTools) return EditorCursor::kSystemArrow;
    // Opposite handles share a cursor: corners 0 and 4, corners 2 and 6, left and right middles 1
    // and 5, and top and bottom middles 3 and 7.
    switch (q.dragIndex) {
      case 0:
      case 4:
        return EditorCursor::kLeftBottom;
      case 2:
      case 6:
        return EditorCursor::kLeftTop;
      case 1:
      case 5:
        return EditorCursor::kLeftRight;
      case 3:
      case 7:
        return EditorCursor::kTopBottom;
      default:
        return EditorCursor::kSystemArrow;  // not a hit-test result
    }
  }
  if (q.inBars || q.inSaveDialog) return EditorCursor::kSystemArrow;
  if (q.captureState == kStateSelecting) return EditorCursor::kSystemArrow;
  // This covers states 0, 2, 3 and 4, since state 1 returned above. Negative states and states
  // from 5 up other than 8 fall through to the cross.
  if (q.captureState >= 0 && q.captureState <= kStateLastBeforeTools) return EditorCursor::kMove;
  if (q.captureState == kStateMosaic) {
    switch (q.penSize) {
      case 1:
        return EditorCursor::kMosaicSmall;
      case 2:
        return EditorCursor::kMosaicMiddle;
      case 6:
        return EditorCursor::kMosaicBig;
      default:
        // Pen sizes other than 1, 2 and 6 return kKeep.
        return EditorCursor::kKeep;
    }
  }
  return EditorCursor::kCross;
}

// The table has no entry for kSystemArrow or kKeep.
const std::array<CursorImage, 9> kEditorCursorImages = {
    CursorImage{EditorCursor::kCross, "cursor_cross", 11, 11},
    CursorImage{EditorCursor::kMove, "cursor_move", 12, 12},
    CursorImage{EditorCursor::kLeftRight, "cursor_leftright", 12, 5},
    CursorImage{EditorCursor::kTopBottom, "cursor_top_bottom", 5, 12},
    CursorImage{EditorCursor::kLeftTop, "cursor_lefttop_rightbottom", 9, 9},
    CursorImage{EditorCursor::kLeftBottom, "cursor_leftbottom_righttop", 9, 9},
    CursorImage{EditorCursor::kMosaicSmall, "cursor_mosaic_small", 6, 6},
    CursorImage{EditorCursor::kMosaicMiddle, "cursor_mosaic_middle", 10, 10},
    CursorImage{EditorCursor::kMosaicBig, "cursor_mosaic_big", 15, 15},
};

}  // namespace snapwell
