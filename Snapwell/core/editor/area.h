// The capture area in the editor: its eight handles, the hit test, and how a
// drag chooses, moves and resizes it. Window points, origin at the
// bottom-left of the capture screen, y up.
#ifndef SNAPWELL_CORE_EDITOR_AREA_H_
#define SNAPWELL_CORE_EDITOR_AREA_H_

#include <array>

#include "Snapwell/core/geometry.h"

namespace snapwell {

// Hit-test results besides the handle numbers 0 to 7.
enum : int {
  DRAG_INDEX_NONE = -1,
  DRAG_INDEX_INSIDE = 8,
};

// The handle points of an area (x, y, w, h), numbered clockwise
// from the lower-left corner: 0 (x, y), 1 middle of the left edge, 2 upper
// left, 3 middle of the top, 4 upper right, 5 middle of the right edge,
// 6 lower right, 7 middle of the bottom.
std::array<Point, 8> HandlePoints(Rect area);
// The 6 x 6 handle rectangles centred on those points.
std::array<Rect, 8> HandleRects(Rect area);

// The hit test: the first handle whose oval (inscribed in its rectangle)
// holds p, else DRAG_INDEX_INSIDE when the area holds p, else
// DRAG_INDEX_NONE. A point on a corner oval inside the area counts as the
// handle.
int HitTest(Rect area, Point p);

// The rectangle spanned by two points, corners rounded to single precision.
Rect SpannedRect(Point a, Point b);

// The area moved by (p - from) and kept on a W x H screen: first at least 0,
// then its far edge at most at the screen's edge.
Rect MovedArea(Rect area, Point from, Point p, double W, double H);

// Resizing: the two opposite corners taken when the handle was pressed.
struct ResizeCorners {
  Point a;  // (x, y)
  Point b;  // (x + w, y + h)
};
ResizeCorners CornersOf(Rect area);
// The corners after handle `handle` has been dragged to p.
ResizeCorners DragHandle(ResizeCorners corners, int handle, Point p);
// The area spanned by the corners, each coordinate rounded to single
// precision and then to a whole number (+0.5, truncated toward zero).
Rect AreaFromCorners(ResizeCorners corners);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_AREA_H_
