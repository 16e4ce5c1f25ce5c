#include "Snapwell/tests/x_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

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

std::optional<XWindowState> Search(Display* d, Window w, const std::string& name, int depth) {
  char* found = nullptr;
  if (XFetchName(d, w, &found) && found) {
    bool match = name == found;
    XFree(found);
    if (match) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
      int rx = 0, ry = 0;
      Window child;
      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
      return XWindowState{rx, ry, a.width, a.height, a.map_state == IsViewable};
    }
  }
  if (depth > 2) return std::nullopt;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<XWindowState> result;
  for (unsigned int i = 0; i < n && !result; ++i) result = Search(d, children[i], name, depth + 1);
  if (children) XFree(children);
  return result;
}

}  // namespace

std::optional<XWindowState> FindWindow(const std::string& display, const std::string& name) {
  DisplayPtr d(XOpenDisplay(display.c_str()));
  if (!d) return std::nullopt;
  return Search(d.get(), DefaultRootWindow(d.get()), name, 0);
}

std::optional<XWindowState> WaitWindow(const std::string& display, const std::string& name, bool viewable,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<XWindowState> state;
  while (std::chrono::steady_clock::now() < deadline) {
    state = FindWindow(display, name);
    if (viewable ? (state && state->viewable) : (!state || !state->viewable)) {
      return state ? state : XWindowState{};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<XCursorState> CurrentCursor(const std::string& display) {
  DisplayPtr d(XOpenDisplay(display.c_str()));
  if (!d) return std::nullopt;
  int event = 0, error = 0;
  if (!XFixesQueryExtension(d.get(), &event, &error)) return std::nullopt;
  XFixesCursorImage* image = XFixesGetCursorImage(d.get());
  if (!image) return std::nullopt;
  XCursorState state{image->width, image->height, image->xhot, image->yhot};
  XFree(image);
  return state;
}

std::optional<XPixel> PixelAt(const std::string& display, int x, int y) {
  DisplayPtr d(XOpenDisplay(display.c_str()));
  if (!d) return std::nullopt;
  XImage* image = XGetImage(d.get(), DefaultRootWindow(d.get()), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // 24-bit TrueColor, as the test servers run.
  return XPixel{int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
}

bool Xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto process = ChildProcess::Start(argv, {"DISPLAY=" + display});
  if (!process) return false;
  std::optional<int> status = process->WaitExit(std::chrono::milliseconds(10000));
  return status && *status == 0;
}

}  // namespace snapwell::test
