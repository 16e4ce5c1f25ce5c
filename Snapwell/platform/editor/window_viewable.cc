/*
 * Opens its own X display connection on construction and closes it on destruction. Each query
 * first checks that connection and answers false or 0 when it could not be opened.
 */
#include "Snapwell/platform/editor/window_viewable.h"

#include <X11/Xlib.h>

namespace snapwell {

WindowViewable::WindowViewable() : display_(XOpenDisplay(nullptr)) {}

WindowViewable::~WindowViewable() {
  if (display_) XCloseDisplay(display_);
}

bool WindowViewable::operator()(unsigned long window) const {
  if (!display_) return false;
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

bool WindowViewable::focus(unsigned long window) const {
  if (!(*this)(window)) return false;
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  // Flushes the request to the server and waits for it to be processed before returning.
  XSync(display_, False);
  return true;
}

unsigned long WindowViewable::focused() const {
  if (!display_) return 0;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // None is already 0, and PointerRoot, which means the focus follows the pointer, is also
  // reported as 0.
  return focus == PointerRoot ? 0 : focus;
}

}  // namespace snapwell
