// Which cursor the editor shows over a point: the first-match rule table and
// the nine cursor images with their hot spots.
#ifndef SNAPWELL_CORE_EDITOR_CURSOR_RULE_H_
#define SNAPWELL_CORE_EDITOR_CURSOR_RULE_H_

#include <array>

#include "Snapwell/core/geometry.h"

namespace snapwell {

enum class EditorCursor {
  kKeep,         // leave the current cursor as it is
  kSystemArrow,  // the platform's standard arrow
  kCross,
  kMove,
  kLeftRight,
  kTopBottom,
  kLeftTop,
  kLeftBottom,
  kMosaicSmall,
  kMosaicMiddle,
  kMosaicBig,
};

// What the choice reads. dragIndex is the canvas's hit test at the point:
// handle 0 to 7, 8 inside the area, -1 elsewhere.
struct CursorQuery {
  Point currentLocation;  // the last location the editor recorded
  int dragIndex = -1;
  int captureState = 0;
  bool inBars = false;        // the point lies on a shown toolbar or colour bar
  bool inSaveDialog = false;  // a save panel is open and the point lies on it
  int penSize = 0;            // the current shape's pen size
};

// The first rule that applies decides.
EditorCursor ChooseCursor(const CursorQuery& query);

// A cursor image of the bundle and its hot spot, in image points from the
// top-left corner.
struct CursorImage {
  EditorCursor cursor;
  const char* image;
  int hotX;
  int hotY;
};
extern const std::array<CursorImage, 9> kEditorCursorImages;

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_CURSOR_RULE_H_
