#include "Snapwell/tests/clipboard_reader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>

namespace snapwell::test {

namespace {

using Clock = std::chrono::steady_clock;

// The next event of type on w before the deadline.
bool NextEvent(Display* d, Window w, int type, Clock::time_point deadline, XEvent* e) {
  while (Clock::now() < deadline) {
    if (XCheckTypedWindowEvent(d, w, type, e)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Takes (reads and deletes) the property: its type, format and bytes.
bool TakeProperty(Display* d, Window w, Atom property, Atom* type, int* format, std::string* bytes) {
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool ok = XGetWindowProperty(d, w, property, 0, 1 << 28, True, AnyPropertyType, type, format, &count, &after,
                               &data) == Success;
  if (ok && data) bytes->assign(reinterpret_cast<char*>(data), count * (*format == 32 ? sizeof(long) : *format / 8));
  if (data) XFree(data);
  return ok;
}

}  // namespace

std::optional<std::string> ReadClipboard(const std::string& display, const std::string& target,
                                         const ClipboardReadOptions& options) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);  // before the request: increments come as property changes
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom want = XInternAtom(d, target.c_str(), False);
  Atom incr = XInternAtom(d, "INCR", False);
  Atom property = XInternAtom(d, "SNAPWELL_TEST_PASTE", False);
  XConvertSelection(d, clipboard, want, property, w, CurrentTime);
  XSync(d, False);
  if (options.requested) options.requested();

  std::optional<std::string> result;
  const auto deadline = Clock::now() + options.timeout;
  XEvent e;
  Atom type;
  int format;
  std::string bytes;
  if (NextEvent(d, w, SelectionNotify, deadline, &e)) {
    if (options.answeredAt) *options.answeredAt = Clock::now();
    if (e.xselection.property != None && TakeProperty(d, w, property, &type, &format, &bytes)) {
      if (type == want && format == 8) {
        result = bytes;
      } else if (type == incr) {
        // Each part replaces the property; a part of no bytes ends it.
        std::string whole;
        while (NextEvent(d, w, PropertyNotify, deadline, &e)) {
          if (e.xproperty.atom != property || e.xproperty.state != PropertyNewValue) continue;
          if (!TakeProperty(d, w, property, &type, &format, &bytes)) break;
          if (type == None) continue;  // the change that put INCR there, already taken
          if (type != want) break;
          if (bytes.empty()) {
            result = std::move(whole);
            break;
          }
          whole += bytes;
        }
      }
    }
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return result;
}

std::optional<std::string> ReadClipboard(const std::string& display, const std::string& target,
                                         std::chrono::milliseconds timeout) {
  ClipboardReadOptions options;
  options.timeout = timeout;
  return ReadClipboard(display, target, options);
}

std::vector<std::string> ClipboardTargets(const std::string& display) {
  std::vector<std::string> names;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return names;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom property = XInternAtom(d, "SNAPWELL_TEST_TARGETS", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "TARGETS", False), property, w,
                    CurrentTime);
  XFlush(d);
  XEvent e;
  Atom type;
  int format;
  std::string bytes;
  if (NextEvent(d, w, SelectionNotify, Clock::now() + std::chrono::seconds(5), &e) &&
      e.xselection.property != None && TakeProperty(d, w, property, &type, &format, &bytes) && type == XA_ATOM) {
    const auto* atoms = reinterpret_cast<const Atom*>(bytes.data());
    for (size_t i = 0; i < bytes.size() / sizeof(Atom); ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      if (name) names.emplace_back(name);
      if (name) XFree(name);
    }
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return names;
}

}  // namespace snapwell::test
