// The window list and the screen grab on a real X server.
#include <QRect>
#include <gtest/gtest.h>

#include "Snapwell/platform/x11_screen.h"
#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/pattern_window.h"

// Last: Xlib defines macros that clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace snapwell::test {
namespace {

// Maps a window; override-redirect ones bypass any window manager.
Window MapWindow(Display* d, QRect r, bool overrideRedirect, const char* type = nullptr,
                 long pid = 0) {
  XSetWindowAttributes attrs{};
  attrs.override_redirect = overrideRedirect;
  Window w = XCreateWindow(d, DefaultRootWindow(d), r.x(), r.y(), r.width(), r.height(), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
  if (type) {
    Atom value = XInternAtom(d, type, False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  }
  if (pid) {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  XMapRaised(d, w);
  return w;
}

TEST(WindowListTest, FrontToBackWithLayers) {
  auto x = XServer::Start(800, 600);
  ASSERT_TRUE(x);
  Display* d = XOpenDisplay(x->display().c_str());
  ASSERT_TRUE(d);
  const long ownPid = 4242;
  MapWindow(d, QRect(0, 0, 800, 600), false, "_NET_WM_WINDOW_TYPE_DESKTOP");  // excluded
  MapWindow(d, QRect(10, 20, 300, 200), false);                               // ordinary
  MapWindow(d, QRect(0, 570, 800, 30), false, "_NET_WM_WINDOW_TYPE_DOCK");     // a dock
  MapWindow(d, QRect(50, 60, 100, 80), true);                                 // a menu
  MapWindow(d, QRect(0, 0, 800, 600), false, nullptr, ownPid);                // our own
  Window hidden = XCreateSimpleWindow(d, DefaultRootWindow(d), 5, 5, 10, 10, 0, 0, 0);  // never mapped
  (void)hidden;
  XSync(d, False);

  std::vector<X11Window> list = OnScreenWindows(d, ownPid);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].bounds, QRect(50, 60, 100, 80));
  EXPECT_NE(list[0].layer, 0);
  EXPECT_EQ(list[1].bounds, QRect(0, 570, 800, 30));
  EXPECT_NE(list[1].layer, 0);
  EXPECT_EQ(list[2].bounds, QRect(10, 20, 300, 200));
  EXPECT_EQ(list[2].layer, 0);
  XCloseDisplay(d);
}

// The process's own display connection is opened once, from DISPLAY: this is
// the only test in the program that grabs in-process.
TEST(GrabRootRectTest, ReadsThePixelsOnScreen) {
  auto x = XServer::Start(400, 300);
  ASSERT_TRUE(x);
  setenv("DISPLAY", x->display().c_str(), 1);
  auto pattern = PatternWindow::Show(x->display(), 40, 30, 100, 60);
  ASSERT_TRUE(pattern);

  QImage image = GrabRootRect(QRect(40, 30, 100, 60));
  ASSERT_EQ(image.size(), QSize(100, 60));
  const int px[4][2] = {{0, 0}, {99, 0}, {0, 59}, {99, 59}};
  for (int q = 0; q < 4; ++q) {
    Rgb c = PatternWindow::Quadrant(q);
    EXPECT_EQ(image.pixel(px[q][0], px[q][1]), qRgb(c.r, c.g, c.b)) << q;
  }
  // A rectangle past the root window gives nothing, and grabbing goes on.
  EXPECT_TRUE(GrabRootRect(QRect(350, 250, 100, 100)).isNull());
  EXPECT_EQ(GrabRootRect(QRect(0, 0, 400, 300)).size(), QSize(400, 300));
}

}  // namespace
}  // namespace snapwell::test
