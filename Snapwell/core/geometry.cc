/*
 * Converts between the three coordinate systems and picks the capture area: screens are found by
 * pointer position, window bounds are flipped into window points for snapping, and areas are
 * clipped to the screen and then to image pixels.
 */
#include "Snapwell/core/geometry.h"

#include <algorithm>
#include <cmath>

namespace snapwell {

bool MouseInRect(Point p, Rect r) {
  return p.x >= r.x && p.x < r.x + r.width && p.y > r.y && p.y <= r.y + r.height;
}

Rect getScreensRect(const std::vector<Rect>& screens, Point p) {
  if (screens.empty()) return Rect{};
  if (screens.size() == 1) return screens[0];
  for (const Rect& s : screens) {
    if (MouseInRect(p, s)) return s;
  }
  // A pointer on no screen falls back to the first screen, as with a single screen.
  return screens[0];
}

float getScreenHeightDiff(const std::vector<Rect>& screens, Point p) {
  if (screens.size() <= 1) return 0;
  double primary = screens[0].height;
  for (const Rect& s : screens) {
    if (std::trunc(s.x) == 0 && std::trunc(s.y) == 0) {
      primary = s.height;
      break;
    }
  }
  // For example, a 900-high primary and a 1080-high capture screen give -180.
  return static_cast<float>(primary - getScreensRect(screens, p).height);
}

Rect ScreenshotRect(Rect rectScreen, float screenHeightDiff) {
  return Rect{rectScreen.x, screenHeightDiff - rectScreen.y, rectScreen.width, rectScreen.height};
}

Rect WindowListToWindowPoints(Rect bounds, Rect rectScreen, float screenHeightDiff) {
  Rect global = bounds;
  // Flips y within the capture screen's height, then shifts it by the height difference between
  // screens.
  global.y = screenHeightDiff + (rectScreen.height - bounds.y - bounds.height);
  return Rect{global.x - rectScreen.x, global.y - rectScreen.y, global.width, global.height};
}

Rect clipWindowRect(Rect r, double W, double H) {
  if (r.x < 0) {
    r.width += r.x;
    r.x = 1;
  }
  if (r.y < 0) {
    r.height += r.y;
    r.y = 1;
  }
  if (r.y + r.height >= H) r.height = H - r.y - 1;
  if (r.x + r.width >= W) r.width = W - r.x - 1;
  return r;
}

Rect SnapArea(const std::vector<WindowInfo>& windowList, Point p, Rect rectScreen,
              float screenHeightDiff) {
  for (const WindowInfo& w : windowList) {
    Rect bounds = WindowListToWindowPoints(w.bounds, rectScreen, screenHeightDiff);
    // The first match wins, so a front window hides those behind it.
    if (w.layer == 0 && MouseInRect(p, bounds)) {
      return clipWindowRect(bounds, rectScreen.width, rectScreen.height);
    }
  }
  return Rect{0, 0, rectScreen.width, rectScreen.height};
}

Rect ClipAreaToScreen(Rect area, double W, double H) {
  double left = std::clamp(area.x, 0.0, W);
  double bottom = std::clamp(area.y, 0.0, H);
  // Clamping the right edge to at least left keeps the width non-negative: x -10 and width 30 on W
  // 100 give 0 to 20.
  double right = std::clamp(area.x + std::max(0.0, area.width), left, W);
  double top = std::clamp(area.y + std::max(0.0, area.height), bottom, H);
  return Rect{left, bottom, right - left, top - bottom};
}

PixelRect AreaPixels(Rect area, int W, int H) {
  // Work in doubles so that huge or negative values from a command cannot
  // overflow before they are clipped.
  double left = std::max(0.0, std::trunc(area.x));
  double right = std::min<double>(W, std::trunc(area.x) + std::trunc(area.width));
  double topFromBottom = std::trunc(area.y) + std::trunc(area.height);
  // The y-up area is flipped: with H 100, y 10 and height 20 cover pixel rows 70 to 90.
  double top = std::max(0.0, H - topFromBottom);
  double bottom = std::min<double>(H, H - std::trunc(area.y));
  // Written as negations so that a NaN edge also gives the empty rectangle.
  if (!(right > left) || !(bottom > top)) return PixelRect{};
  return PixelRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                   static_cast<int>(bottom - top)};
}

}  // namespace snapwell
