#include "Snapwell/tests/clipboard_reader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>

namespace snapwell::test {

std::optional<std::string> ReadClipboard(const std::string& display, const std::string& target,
                                         std::chrono::milliseconds timeout) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom type = XInternAtom(d, target.c_str(), False);
  Atom property = XInternAtom(d, "SNAPWELL_TEST_PASTE", False);
  XConvertSelection(d, clipboard, type, property, w, CurrentTime);
  XFlush(d);

  std::optional<std::string> result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent e;
    if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (e.xselection.property == None) break;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1 << 24, True, AnyPropertyType, &actual, &format, &count,
                           &after, &data) == Success &&
        data && actual == type && format == 8) {
      result = std::string(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    break;
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return result;
}

}  // namespace snapwell::test
