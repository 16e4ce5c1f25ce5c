/*
 * Reads window, focus, cursor and pixel state from a test X server, each query through a
 * connection of its own that closes when the function returns. Window lookups walk the tree from
 * the root by WM_NAME through Search, and StateOf turns each match into root-relative geometry.
 * WaitWindow and WaitPixel poll FindWindow and PixelAt every 20 ms until their deadline. The first
 * connection opened installs, once per process, an error handler that drops BadWindow errors, so
 * that a window destroyed during a walk only ends its own lookup. Xdotool runs the external tool
 * as a child process aimed at the display.
 */
#include "Snapwell/tests/x_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "Snapwell/tests/child_process.h"

namespace snapwell::test {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The handler in place before IgnoreVanishedWindow; every error other than BadWindow goes on to
// it.
XErrorHandler gl_previousHandler = nullptr;

// A window listed by the probe can be destroyed before it is read: that
// request fails and the probe goes on; any other error is handled as before.
int IgnoreVanishedWindow(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow) return 0;
  return gl_previousHandler ? gl_previousHandler(d, e) : 0;
}

// A connection of the probe's own.
DisplayPtr OpenProbe(const std::string& display) {
  // A function-local static is initialised exactly once, so the handler is installed a single time
  // and never chained to itself.
  static const bool installed = [] {
    gl_previousHandler = XSetErrorHandler(IgnoreVanishedWindow);
    return true;
  }();
  (void)installed;
  return DisplayPtr(XOpenDisplay(display.c_str()));
}

std::optional<XWindowState> StateOf(Display* d, Window w) {
  XWindowAttributes a;
  // Fails for a window that is gone, its BadWindow error having been dropped, and the lookup gives
  // nothing.
  if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
  int rx = 0, ry = 0;
  Window child;
  // The attributes' position is relative to the parent; translating the origin gives root
  // coordinates, e.g. a window at (5, 5) in a frame at (100, 40) ends up at (105, 45).
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
  return XWindowState{rx, ry, a.width, a.height, a.map_state == IsViewable};
}

// Collects the windows named name below w, at most limit of them.
void Search(Display* d, Window w, const std::string& name, int depth, size_t limit,
            std::vector<XWindowState>& found) {
  char* text = nullptr;
  // A window without a name does not match but is still descended into.
  if (XFetchName(d, w, &text) && text) {
    bool match = name == text;
    XFree(text);
    // A matching window's children are not searched.
    if (match) {
      if (auto state = StateOf(d, w)) found.push_back(*state);
      return;
    }
  }
  // Names are checked down to depth 3, but only the root and the two levels below it are expanded.
  if (depth > 2) return;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  // The limit is checked before each child, at every level, so found never grows past it.
  for (unsigned int i = 0; i < n && found.size() < limit; ++i) Search(d, children[i], name, depth + 1, limit, found);
  if (children) XFree(children);
}

}  // namespace

std::optional<XWindowState> FindWindow(const std::string& display, const std::string& name) {
  DisplayPtr d = OpenProbe(display);
  if (!d) return std::nullopt;
  std::vector<XWindowState> found;
  // A limit of 1 keeps the first match in depth-first order.
  Search(d.get(), DefaultRootWindow(d.get()), name, 0, 1, found);
  if (found.empty()) return std::nullopt;
  return found.front();
}

int CountViewable(const std::string& display, const std::string& name) {
  DisplayPtr d = OpenProbe(display);
  if (!d) return 0;
  std::vector<XWindowState> found;
  Search(d.get(), DefaultRootWindow(d.get()), name, 0, 64, found);
  return static_cast<int>(std::count_if(found.begin(), found.end(), [](const XWindowState& s) { return s.viewable; }));
}

std::optional<XWindowState> FocusWindow(const std::string& display) {
  DisplayPtr d = OpenProbe(display);
  if (!d) return std::nullopt;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d.get(), &focus, &revert);
  // None, PointerRoot or the root itself means no client window has the focus.
  if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(d.get())) return std::nullopt;
  return StateOf(d.get(), focus);
}

std::optional<XWindowState> WaitWindow(const std::string& display, const std::string& name, bool viewable,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<XWindowState> state;
  while (std::chrono::steady_clock::now() < deadline) {
    state = FindWindow(display, name);
    // With viewable false, a missing window counts as success and yields a default state: all zero
    // and not viewable.
    if (viewable ? (state && state->viewable) : (!state || !state->viewable)) {
      return state ? state : XWindowState{};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<XCursorState> CurrentCursor(const std::string& display) {
  DisplayPtr d = OpenProbe(display);
  if (!d) return std::nullopt;
  int event = 0, error = 0;
  // Without the XFixes extension there is no cursor image to read.
  if (!XFixesQueryExtension(d.get(), &event, &error)) return std::nullopt;
  XFixesCursorImage* image = XFixesGetCursorImage(d.get());
  if (!image) return std::nullopt;
  XCursorState state{image->width, image->height, image->xhot, image->yhot};
  XFree(image);
  return state;
}

std::optional<XPixel> PixelAt(const std::string& display, int x, int y) {
  DisplayPtr d = OpenProbe(display);
  if (!d) return std::nullopt;
  XImage* image = XGetImage(d.get(), DefaultRootWindow(d.get()), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  // The raw pixel is split into channels by shifts that fit only a 24-bit TrueColor layout.
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // 24-bit TrueColor, as the test servers run.
  return XPixel{int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
}

bool WaitPixel(const std::string& display, int x, int y, XPixel want, int tolerance,
               std::chrono::milliseconds timeout) {
  // Each poll opens a fresh connection through PixelAt.
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    auto p = PixelAt(display, x, y);
    // Each channel is compared on its own, e.g. want (200, 0, 0) with tolerance 8 accepts (195, 6,
    // 0).
    if (p && std::abs(p->r - want.r) <= tolerance && std::abs(p->g - want.g) <= tolerance &&
        std::abs(p->b - want.b) <= tolerance) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool Xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto process = ChildProcess::Start(argv, {"DISPLAY=" + display});
  if (!process) return false;
  // No exit within 10 s, or a non-zero status, gives false.
  std::optional<int> status = process->WaitExit(std::chrono::milliseconds(10000));
  return status && *status == 0;
}

}  // namespace snapwell::test
