/*
 * Maps a pen size to an arrow-head size and builds the six-point polygon of a filled arrow between
 * integer end points. The barbs and shaft ends lie v points back from the head along the line to
 * the tail, each pushed sideways by half or a quarter of that line.
 */
#include "Snapwell/core/tools/arrow.h"

#include <cmath>
#include <cstdint>

namespace snapwell {

int ArrowHeadSize(int penSize) {
  if (penSize == 1) return 10;
  if (penSize == 6) return 30;
  return 20;
}

std::vector<Point> ArrowPolygon(Point tail, Point head, int penSize) {
  const int64_t v = ArrowHeadSize(penSize);
  // Points far off any screen would overflow the integer steps; they draw nothing.
  for (double c : {tail.x, tail.y, head.x, head.y}) {
    // The negated test also rejects NaN.
    if (!(std::fabs(c) < 1e9)) return {};
  }
  // The int32 casts truncate toward zero.
  const int64_t x0 = static_cast<int32_t>(tail.x), y0 = static_cast<int32_t>(tail.y);
  const int64_t x1 = static_cast<int32_t>(head.x), y1 = static_cast<int32_t>(head.y);
  const int64_t dx = x0 - x1, dy = y0 - y1;  // from the head back to the tail
  const float L = std::sqrt(static_cast<float>(dx * dx + dy * dy));
  if (L == 0) return {};
  // Steps from the head by the integer vector (along, across) scaled by v / L.
  auto at = [&](int64_t along, int64_t across) {
    return Point{static_cast<float>(x1) + static_cast<float>(v * along) / L,
                 static_cast<float>(y1) + static_cast<float>(v * across) / L};
  };
  // dy / 2 and dx / 2 are integer halves, truncated; for tail (0,0), head (100,0), pen 2: dx -100,
  // v 20, L 100, so P1 = at(-100, 50) = (80, 10) and Q1 = at(-100, 25) = (80, 5).
  const Point p1 = at(dx + dy / 2, dy - dx / 2);
  const Point p2 = at(dx - dy / 2, dy + dx / 2);
  const Point q1 = at(dx + dy / 4, dy - dx / 4);
  const Point q2 = at(dx - dy / 4, dy + dx / 4);
  const Point t{double(x0), double(y0)}, h{double(x1), double(y1)};
  return {t, q1, p1, h, p2, q2};
}

}  // namespace snapwell
