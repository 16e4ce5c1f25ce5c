// Capture geometry: screens, window bounds and the capture area.
//
// Three coordinate systems meet here:
//  - global screen points: origin at the bottom-left of the primary screen, y up;
//  - window-list points: origin at the top-left of the primary screen, y down
//    (window bounds and screenshot rectangles);
//  - window points: origin at the bottom-left of the capture screen, y up
//    (the capture area).
// Everything is kept in these coordinates; only the platform layer converts to
// the y-down pixels of the display server.
#ifndef SNAPWELL_CORE_GEOMETRY_H_
#define SNAPWELL_CORE_GEOMETRY_H_

#include <cstdint>
#include <vector>

namespace snapwell {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// One on-screen window: its bounds in window-list points and its layer
// (0 for ordinary application windows).
struct WindowInfo {
  Rect bounds;
  int32_t layer = 0;
};

// The mouse-in-rectangle test for y-up coordinates: x from the left edge
// inclusive to the right edge exclusive, y above the bottom edge up to the top
// edge inclusive.
bool MouseInRect(Point p, Rect r);

// The frame of the screen that contains p (global screen points): the only
// screen, else the first that contains it, else the first screen. An empty
// list gives the empty rectangle.
Rect getScreensRect(const std::vector<Rect>& screens, Point p);

// Height of the primary screen (the one whose truncated origin is (0, 0))
// minus the height of the screen that contains p; 0 with one screen.
float getScreenHeightDiff(const std::vector<Rect>& screens, Point p);

// The screenshot rectangle of the capture screen in window-list points.
Rect ScreenshotRect(Rect rectScreen, float screenHeightDiff);

// Window-list bounds converted to the window points of the capture screen.
Rect WindowListToWindowPoints(Rect bounds, Rect rectScreen, float screenHeightDiff);

// Cuts a rectangle one point inside the edges of a W x H screen that it
// reaches past (window points).
Rect clipWindowRect(Rect r, double W, double H);

// The area that snapping picks for a pointer at p (window points): the
// clipped bounds of the frontmost layer-0 window that contains p, else the
// whole capture screen. windowList is ordered front to back.
Rect SnapArea(const std::vector<WindowInfo>& windowList, Point p, Rect rectScreen,
              float screenHeightDiff);

// The part of an area (window points) that lies on a W x H screen. An area
// that holds no point of the screen becomes an empty rectangle at the
// nearest screen position.
Rect ClipAreaToScreen(Rect area, double W, double H);

// The pixel rectangle (y down from the top of a W x H image) that the area
// covers, clipped to the image; empty when the area holds no pixel.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelRect&) const = default;
};
PixelRect AreaPixels(Rect area, int W, int H);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_GEOMETRY_H_
