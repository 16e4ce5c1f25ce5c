/*
 * Geometry for a selection area with eight resize handles. HandlePoints walks the handle centres
 * round the rectangle from (x, y), and both HitTest and DragHandle use that same index order. A
 * resize works on two opposite corners and is turned back into an area by AreaFromCorners, which
 * orders the corners and rounds them, so dragging past the opposite edge flips the area. MovedArea
 * shifts the area by a pointer delta and keeps it within W by H.
 */
#include "Snapwell/core/editor/area.h"

#include <algorithm>
#include <cmath>

namespace snapwell {

namespace {

// Adds 0.5 in float and truncates, so 2.5 gives 3 and 2.4 gives 2.
double WholeNumber(double v) { return std::trunc(static_cast<float>(v) + 0.5f); }

}  // namespace

// For r = {10, 20, 100, 50}, point 1 is (10, 45) and point 3 is (60, 70).
std::array<Point, 8> HandlePoints(Rect r) {
  const double x = r.x, y = r.y, w = r.width, h = r.height;
  return {Point{x, y},         Point{x, y + h / 2}, Point{x, y + h},     Point{x + w / 2, y + h},
          Point{x + w, y + h}, Point{x + w, y + h / 2}, Point{x + w, y}, Point{x + w / 2, y}};
}

std::array<Rect, 8> HandleRects(Rect area) {
  std::array<Rect, 8> rects;
  std::array<Point, 8> points = HandlePoints(area);
  // Each handle is drawn as a 6 by 6 square centred on its point.
  for (size_t i = 0; i < 8; ++i) rects[i] = Rect{points[i].x - 3, points[i].y - 3, 6, 6};
  return rects;
}

// A point within radius 3 of a handle centre picks that handle, and the lower index wins where two
// overlap. For area {0, 0, 100, 50}, p = (2, 2) gives 4/9 + 4/9 <= 1, so handle 0. An area with
// zero width or height is never hit inside.
int HitTest(Rect area, Point p) {
  std::array<Point, 8> centres = HandlePoints(area);
  for (int i = 0; i < 8; ++i) {
    const double ux = (p.x - centres[i].x) / 3, uy = (p.y - centres[i].y) / 3;
    if (ux * ux + uy * uy <= 1) return i;
  }
  const double left = std::min(area.x, area.x + area.width), right = std::max(area.x, area.x + area.width);
  const double bottom = std::min(area.y, area.y + area.height), top = std::max(area.y, area.y + area.height);
  if (p.x >= left && p.x <= right && p.y >= bottom && p.y <= top && right > left && top > bottom) {
    return DRAG_INDEX_INSIDE;
  }
  return DRAG_INDEX_NONE;
}

Rect SpannedRect(Point a, Point b) {
  // Coordinates pass through float, so values that float cannot hold exactly come out rounded.
  const float x0 = static_cast<float>(std::min(a.x, b.x)), x1 = static_cast<float>(std::max(a.x, b.x));
  const float y0 = static_cast<float>(std::min(a.y, b.y)), y1 = static_cast<float>(std::max(a.y, b.y));
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

// The right and bottom checks run after the clamp to zero: {90, 0, 20, 10} moved by +5 in x with W
// = 100 reaches 95, and since 95 + 20 > 100 it ends at x = 80.
Rect MovedArea(Rect area, Point from, Point p, double W, double H) {
  area.x += p.x - from.x;
  area.y += p.y - from.y;
  area.x = std::max(0.0, area.x);
  if (area.x + area.width > W) area.x = W - area.width;
  area.y = std::max(0.0, area.y);
  if (area.y + area.height > H) area.y = H - area.height;
  return area;
}

ResizeCorners CornersOf(Rect r) { return {Point{r.x, r.y}, Point{r.x + r.width, r.y + r.height}}; }

// Each handle sets only the corner coordinates it lies on: handle 2, at (x, y + h), sets a.x and
// b.y. The inside and none values leave both corners unchanged.
ResizeCorners DragHandle(ResizeCorners c, int handle, Point p) {
  switch (handle) {
    case 0: c.a = p; break;
    case 1: c.a.x = p.x; break;
    case 2: c.a.x = p.x, c.b.y = p.y; break;
    case 3: c.b.y = p.y; break;
    case 4: c.b = p; break;
    case 5: c.b.x = p.x; break;
    case 6: c.b.x = p.x, c.a.y = p.y; break;
    case 7: c.a.y = p.y; break;
    default: break;
  }
  return c;
}

// Corners a = (50, 10) and b = (20, 40) give x from 20 to 50 and y from 10 to 40, whichever corner
// was dragged.
Rect AreaFromCorners(ResizeCorners c) {
  const double x0 = WholeNumber(std::min(c.a.x, c.b.x)), x1 = WholeNumber(std::max(c.a.x, c.b.x));
  const double y0 = WholeNumber(std::min(c.a.y, c.b.y)), y1 = WholeNumber(std::max(c.a.y, c.b.y));
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace snapwell
