// The X server's side of a capture: the pixels of a root-window rectangle and
// the list of windows on screen.
#ifndef SNAPWELL_PLATFORM_X11_SCREEN_H_
#define SNAPWELL_PLATFORM_X11_SCREEN_H_

#include <cstdint>
#include <vector>

#include <QImage>
#include <QRect>

#include "Snapwell/core/geometry.h"

struct _XDisplay;

namespace snapwell {

// The composited pixels of rect (root-window pixels, y down) as an opaque
// image; a null image when the display cannot be read or rect reaches past
// the root window. Uses the display named by DISPLAY.
QImage GrabRootRect(const QRect& rect);

// The viewable top-level windows, front to back, without our own windows
// (pid) and without desktop windows. Bounds are root-window pixels; docks,
// windows kept above others and override-redirect windows (menus, tooltips)
// get a non-zero layer.
struct X11Window {
  QRect bounds;
  int32_t layer = 0;
};
std::vector<X11Window> OnScreenWindows(int64_t ownPid);
// The same on a given display connection.
std::vector<X11Window> OnScreenWindows(_XDisplay* display, int64_t ownPid);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_X11_SCREEN_H_
