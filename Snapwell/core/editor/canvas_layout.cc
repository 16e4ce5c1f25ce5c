/*
 * Computes the canvas's paint geometry as pure functions of the area, the pointer and the screen
 * size; the functions share no state. Int truncates toward zero after clamping to plus or minus
 * 2e9, which gives the whole-number positions. The magnifier's reported position is turned into a
 * buffer index by MagnifierPixelIndex.
 */
#include "Snapwell/core/editor/canvas_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace snapwell {

namespace {

// Truncation toward zero to an integer, kept in range for absurd inputs.
double Int(double v) { return std::trunc(std::clamp(v, -2e9, 2e9)); }

}  // namespace

// For area (10, 20, 100, 50) on 1024 x 768, the strips are left 10 x 70, top from y 69, right from
// x 109, and bottom from x 9, 101 wide and 20 high.
std::vector<Rect> DarkStrips(Rect a, double W, double H) {
  if (a.width == 0) return {Rect{0, 0, W, H}};
  const Rect strips[] = {
      Rect{0, 0, a.x, a.y + a.height},                                     // left
      Rect{0, a.y + a.height - 1, W, H - a.y - a.height + 1},              // top
      Rect{a.x + a.width - 1, 0, W - a.x - a.width + 1, a.y + a.height},   // right
      Rect{a.x - 1, 0, a.width + 1, a.y},                                  // bottom
  };
  std::vector<Rect> out;
  for (const Rect& s : strips) {
    if (s.width > 0 && s.height > 0) out.push_back(s);
  }
  return out;
}

Point SizeLabelOrigin(Rect a, double H) {
  const double bx = Int(a.x + 2);
  double by = Int(a.y + a.height + 8);
  // Only the origin is tested against H. For y 700 and h 63, 771 > 768, so the origin becomes 763
  // - 28 = 735.
  if (by > H) by = Int(a.y + a.height - 28);
  return Point{bx, by};
}

std::string SizeLabelText(Rect a) {
  char text[64];
  std::snprintf(text, sizeof text, "%d * %d", static_cast<int>(Int(a.width)), static_cast<int>(Int(a.height)));
  return text;
}

Rect TextBoxBorder(Rect b) { return Rect{b.x, b.y - 3, b.width + 3, b.height + 6}; }

double MagnifierHeight(bool caption) { return caption ? 150 : 132; }

Point MagnifierOrigin(int drawType, Point c, Rect area, double W, bool caption) {
  const double B = MagnifierHeight(caption);
  if (drawType == 0) {
    // Near the right edge the panel flips left of the pointer: 900.5 + 5 + 144 > 1024 gives 900 -
    // 149 = 751.
    const double px = c.x + 5 + kMagnifierWidth > W ? Int(c.x) - 149 : Int(c.x) + 5;
    const double py = Int(c.y) - B >= 25 ? Int(c.y) - B - 25 : Int(c.y) + 25;
    return Point{px, py};
  }
  const double r = Int(area.x + area.width);
  double px = r + kMagnifierWidth <= W ? r : Int(area.x - kMagnifierWidth);
  if (px <= 0) px = 1;
  return Point{px, Int(area.y) - 1};
}

Rect MagnifierSource(Point c) { return Rect{Int(c.x - 17), Int(c.y - 10), 35, 21}; }

Point MagnifierPosition(Point c) { return Point{std::max(0.0, c.x), std::max(0.0, c.y)}; }

long long MagnifierPixelIndex(Point d, int W, int H) {
  if (W <= 0 || H <= 0) return -1;
  // Adding 0.5 and truncating rounds non-negative input to the nearest value. The row counts down
  // from the top as H minus y, and both are clamped into the buffer.
  const long long c = std::clamp<long long>(static_cast<long long>(Int(d.x + 0.5)), 0, W - 1);
  const long long r = std::clamp<long long>(H - static_cast<long long>(Int(d.y + 0.5)), 0, H - 1);
  return c + r * W;
}

}  // namespace snapwell
