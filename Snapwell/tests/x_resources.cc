/*
 * Replaces the whole RESOURCE_MANAGER property of the root window with the given string, over a
 * one-off connection.
 */
#include "Snapwell/tests/x_resources.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace snapwell::test {

bool SetResources(const std::string& display, const std::string& resources) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  // Syncs so that the change reaches the server before the connection closes.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace snapwell::test
