/*
 * Reads the CLIPBOARD selection as an Xlib client does. ReadClipboard opens a PasteSteps on a
 * connection of its own, makes a window, asks for the target, waits for the SelectionNotify, and
 * then takes the bytes at once or, after an INCR announcement, increment by increment through
 * TakeRest and TakePart. Events are polled with a deadline rather than waited for, and every
 * property read deletes the property, which is what lets an owner send its next increment.
 * ClipboardTargets does a single TARGETS conversion on a connection of its own.
 */
#include "Snapwell/tests/clipboard_reader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <thread>

namespace snapwell::test {

namespace {

using Clock = std::chrono::steady_clock;

// The next event of type on w before the deadline.
bool NextEvent(Display* d, Window w, int type, Clock::time_point deadline, XEvent* e) {
  // Polls every 2 ms so the deadline holds; events of other types or windows stay queued.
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
  // The length is in 32-bit units, so this asks for the whole property; deleting it is the
  // reader's signal to an INCR owner.
  bool ok = XGetWindowProperty(d, w, property, 0, 1 << 28, True, AnyPropertyType, type, format, &count, &after,
                               &data) == Success;
  // Xlib returns format-32 data as longs, so 3 atoms take 3 × 8 = 24 bytes on a 64-bit build;
  // formats 8 and 16 take count × 1 or 2.
  if (ok && data) bytes->assign(reinterpret_cast<char*>(data), count * (*format == 32 ? sizeof(long) : *format / 8));
  if (data) XFree(data);
  return ok;
}

}  // namespace

std::unique_ptr<PasteSteps> PasteSteps::Open(const std::string& display, const std::string& target) {
  auto steps = std::unique_ptr<PasteSteps>(new PasteSteps());
  steps->name_ = display;
  // When the open fails the destructor sees display_ null and does nothing.
  Display* d = steps->display_ = XOpenDisplay(display.c_str());
  if (!d) return nullptr;
  steps->clipboard_ = XInternAtom(d, "CLIPBOARD", False);
  steps->target_ = XInternAtom(d, target.c_str(), False);
  steps->incr_ = XInternAtom(d, "INCR", False);
  steps->property_ = XInternAtom(d, "SNAPWELL_TEST_PASTE", False);
  return steps;
}

PasteSteps::~PasteSteps() {
  if (!display_) return;
  // The windows in windows_ are not destroyed by hand; the server destroys them with the
  // connection.
  XCloseDisplay(display_);
  // The server destroys them when it sees the connection closed; a probe
  // watches the root's children until they have gone.
  Display* probe = XOpenDisplay(name_.c_str());
  if (!probe) return;
  // Waits at most 10 s; a server that is slower than that leaves the destructor returning anyway.
  for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    bool left = false;
    if (XQueryTree(probe, DefaultRootWindow(probe), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !left; ++i) {
        // left stays true while any window of this paste is still a child of the root.
        left = std::find(windows_.begin(), windows_.end(), children[i]) != windows_.end();
      }
      if (children) XFree(children);
    }
    if (!left) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XCloseDisplay(probe);
}

unsigned long PasteSteps::NewWindow() {
  Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, w, PropertyChangeMask);  // before any request: increments come as property changes
  XSync(display_, False);                          // others may name it at once
  windows_.push_back(w);
  return w;
}

unsigned long PasteSteps::Root() const { return DefaultRootWindow(display_); }

unsigned long PasteSteps::Owner() const { return XGetSelectionOwner(display_, clipboard_); }

void PasteSteps::Ask(unsigned long window) {
  // The answer comes as a SelectionNotify to window, which Answered waits for.
  XConvertSelection(display_, clipboard_, target_, property_, window, CurrentTime);
  XSync(display_, False);
}

void PasteSteps::AskInto(unsigned long window, const std::string& property) {
  XConvertSelection(display_, clipboard_, target_, XInternAtom(display_, property.c_str(), False), window,
                    CurrentTime);
  XSync(display_, False);
}

long PasteSteps::AskMany(unsigned long window, int count, int perSecond, const std::function<bool()>& goOn) {
  std::vector<std::string> names;
  // Names SNAPWELL_MANY_0 to SNAPWELL_MANY_{count-1}, interned in one round trip below.
  for (int i = 0; i < count; ++i) names.push_back("SNAPWELL_MANY_" + std::to_string(i));
  std::vector<char*> pointers;
  for (std::string& name : names) pointers.push_back(name.data());
  std::vector<Atom> properties(names.size());
  XInternAtoms(display_, pointers.data(), count, False, properties.data());
  long asked = 0;
  const auto start = Clock::now();
  while (goOn()) {
    // The pace of the requests, not a wait for anything.
    std::this_thread::sleep_until(start + std::chrono::microseconds(asked * 1000000 / perSecond));
    for (int i = 0; i < 256; ++i, ++asked) {
      // Cycles through the count properties, so request n uses property n modulo count.
      XConvertSelection(display_, clipboard_, target_, properties[asked % count], window, CurrentTime);
    }
    XFlush(display_);
    // What the owner answers is not wanted, but must be read.
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
    }
  }
  // Waits for the server to handle every request and discards the events still queued.
  XSync(display_, True);
  return asked;
}

PasteSteps::Answer PasteSteps::Answered(unsigned long window, Deadline deadline, std::string* bytes) {
  XEvent e;
  // Answers to what others asked into other properties of the window are
  // not this paste's.
  do {
    if (!NextEvent(display_, window, SelectionNotify, deadline, &e)) return Answer::kNone;
  } while (e.xselection.property != None && e.xselection.property != property_);
  Atom type;
  int format;
  // A None property is the owner's refusal.
  if (e.xselection.property == None || !TakeProperty(display_, window, property_, &type, &format, bytes)) {
    return Answer::kRefused;
  }
  // Only 8-bit data of the asked type is a whole answer; an INCR type announces increments, and
  // TakeProperty's deletion of the announcement tells the owner to start.
  if (type == target_ && format == 8) return Answer::kWhole;
  return type == incr_ ? Answer::kIncrements : Answer::kRefused;
}

std::optional<std::string> PasteSteps::TakePart(unsigned long window, Deadline deadline) {
  // Each part replaces the property; the reader's own deletions show too.
  XEvent e;
  while (NextEvent(display_, window, PropertyNotify, deadline, &e)) {
    // Deletions, including the reader's own, and other properties are skipped.
    if (e.xproperty.atom != property_ || e.xproperty.state != PropertyNewValue) continue;
    Atom type;
    int format;
    std::string bytes;
    if (!TakeProperty(display_, window, property_, &type, &format, &bytes)) return std::nullopt;
    // Reading a property already deleted gives type None.
    if (type == None) continue;  // a change already taken
    if (type != target_) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::string> PasteSteps::TakeRest(unsigned long window, Deadline deadline) {
  std::string whole;
  while (auto part = TakePart(window, deadline)) {
    // A zero-length increment ends the transfer.
    if (part->empty()) return whole;
    whole += *part;
  }
  // A part that timed out or had the wrong type fails the whole read; all parts share one
  // deadline.
  return std::nullopt;
}

std::optional<std::string> ReadClipboard(const std::string& display, const std::string& target,
                                         const ClipboardReadOptions& options) {
  auto steps = PasteSteps::Open(display, target);
  if (!steps) return std::nullopt;
  const unsigned long w = steps->NewWindow();
  steps->Ask(w);
  // Called after Ask's XSync, so the request has reached the server.
  if (options.requested) options.requested();
  // The deadline starts after the request and covers the answer and every increment.
  const auto deadline = Clock::now() + options.timeout;
  std::string bytes;
  const PasteSteps::Answer answer = steps->Answered(w, deadline, &bytes);
  // Set for a refusal as well as for data; only a missing answer leaves it unset.
  if (options.answeredAt && answer != PasteSteps::Answer::kNone) *options.answeredAt = Clock::now();
  if (answer == PasteSteps::Answer::kWhole) return bytes;
  if (answer == PasteSteps::Answer::kIncrements) return steps->TakeRest(w, deadline);
  return std::nullopt;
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
  // The TARGETS answer must come within a fixed 5 s.
  if (NextEvent(d, w, SelectionNotify, Clock::now() + std::chrono::seconds(5), &e) &&
      e.xselection.property != None && TakeProperty(d, w, property, &type, &format, &bytes) && type == XA_ATOM) {
    // Xlib hands format-32 data over as longs, the size of Atom, so the bytes are an array of
    // atoms.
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
