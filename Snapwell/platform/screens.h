// The screens and the pointer in the capture geometry's coordinates.
//
// Qt and X11 measure in root-window pixels with the origin at the top-left of
// the virtual desktop and y down; global screen points have their origin at
// the bottom-left of the primary screen and y up.
#ifndef SNAPWELL_PLATFORM_SCREENS_H_
#define SNAPWELL_PLATFORM_SCREENS_H_

#include <vector>

#include <QPoint>
#include <QRect>

#include "Snapwell/core/geometry.h"

namespace snapwell {

struct ScreenLayout {
  std::vector<Rect> screens;  // global screen points, in the platform's order
  QRect primary;              // the primary screen in root-window pixels

  // Root-window pixels to global screen points and back.
  Rect ToGlobal(const QRect& r) const;
  QRect ToRoot(Rect global) const;
  Point ToGlobal(const QPoint& p) const;
  // Window-list points (origin at the primary's top-left, y down) to
  // root-window pixels and back.
  QRect WindowListToRoot(Rect r) const;
  Rect RootToWindowList(const QRect& r) const;
};

// The current screens.
ScreenLayout CurrentScreens();

// The pointer's position in global screen points.
Point PointerPosition(const ScreenLayout& layout);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_SCREENS_H_
