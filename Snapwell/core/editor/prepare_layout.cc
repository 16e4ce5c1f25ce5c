/*
 * Clamps a dragged window's origin to the screen and flips y-up frames to y-down.
 */
#include "Snapwell/core/editor/prepare_layout.h"

namespace snapwell {

Point DraggedOrigin(Point origin, Point press, Point current, double windowWidth, double windowHeight,
                    double screenWidth, double screenHeight) {
  Point p{origin.x + (current.x - press.x), origin.y + (current.y - press.y)};
  if (p.x < 0) p.x = 0;
  if (p.y < 0) p.y = 0;
  // Applied after the zero floor, so it wins: a window wider than the screen ends at a negative x.
  if (p.x + windowWidth > screenWidth) p.x = screenWidth - windowWidth;
  if (p.y + windowHeight > screenHeight) p.y = screenHeight - windowHeight;
  return p;
}

Rect FlipY(Rect frame, double containerHeight) {
  return Rect{frame.x, containerHeight - frame.y - frame.height, frame.width, frame.height};
}

}  // namespace snapwell
