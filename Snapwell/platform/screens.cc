/*
 * Converts rectangles and points between root-window pixels and the capture's coordinates, and
 * reads the current layout from Qt's screens. Every conversion is relative to the primary screen's
 * rectangle.
 */
#include "Snapwell/platform/screens.h"

#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace snapwell {

Rect ScreenLayout::ToGlobal(const QRect& r) const {
  // Flips y about the primary's bottom edge. With primary (0,0,1920,1080), a root rect at y 100 of
  // height 50 gets global y 1080 - 150 = 930.
  double bottom = primary.y() + primary.height();
  return Rect{double(r.x() - primary.x()), bottom - (r.y() + r.height()), double(r.width()),
              double(r.height())};
}

QRect ScreenLayout::ToRoot(Rect g) const {
  double bottom = primary.y() + primary.height();
  // The inverse of ToGlobal, rounding each value to the nearest pixel.
  return QRect(int(std::lround(g.x + primary.x())), int(std::lround(bottom - (g.y + g.height))),
               int(std::lround(g.width)), int(std::lround(g.height)));
}

Point ScreenLayout::ToGlobal(const QPoint& p) const {
  return Point{double(p.x() - primary.x()), double(primary.y() + primary.height() - p.y())};
}

// Only shifts by the primary's origin; y keeps pointing down.
QRect ScreenLayout::WindowListToRoot(Rect r) const {
  return QRect(int(std::lround(r.x + primary.x())), int(std::lround(r.y + primary.y())),
               int(std::lround(r.width)), int(std::lround(r.height)));
}

Rect ScreenLayout::RootToWindowList(const QRect& r) const {
  return Rect{double(r.x() - primary.x()), double(r.y() - primary.y()), double(r.width()),
              double(r.height())};
}

ScreenLayout CurrentScreens() {
  ScreenLayout layout;
  // Without a primary screen, primary stays a default QRect at the origin with zero height.
  if (QScreen* primary = QGuiApplication::primaryScreen()) layout.primary = primary->geometry();
  // primary must be set before this line because ToGlobal reads it.
  for (QScreen* s : QGuiApplication::screens()) layout.screens.push_back(layout.ToGlobal(s->geometry()));
  return layout;
}

Point PointerPosition(const ScreenLayout& layout) { return layout.ToGlobal(QCursor::pos()); }

}  // namespace snapwell
