// What the tests read from a test X server about windows and the pointer,
// and the pointer and keys they drive with xdotool.
#ifndef SNAPWELL_TESTS_X_PROBE_H_
#define SNAPWELL_TESTS_X_PROBE_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace snapwell::test {

struct XWindowState {
  int x = 0, y = 0, width = 0, height = 0;  // root pixels, y down
  bool viewable = false;
};

// The top-level window with that name, or nothing.
std::optional<XWindowState> FindWindow(const std::string& display, const std::string& name);

// How many viewable top-level windows carry that name (a dialog and the
// question it asks share their title).
int CountViewable(const std::string& display, const std::string& name);

// The window that has the keyboard focus, or nothing when none has it (or
// the pointer's root).
std::optional<XWindowState> FocusWindow(const std::string& display);

// Polls until the named window is viewable (or, with viewable false, is no
// longer viewable); its last state, or nothing when the deadline passed.
std::optional<XWindowState> WaitWindow(const std::string& display, const std::string& name, bool viewable,
                                       std::chrono::milliseconds timeout);

// The current cursor image's size and hot spot (XFixes).
struct XCursorState {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  bool operator==(const XCursorState&) const = default;
};
std::optional<XCursorState> CurrentCursor(const std::string& display);

// The colour of the root window's pixel at (x, y) as red, green and blue,
// or nothing.
struct XPixel {
  int r = 0, g = 0, b = 0;
};
std::optional<XPixel> PixelAt(const std::string& display, int x, int y);

// Polls until the root pixel at (x, y) is within tolerance of the colour;
// false when the deadline passed first.
bool WaitPixel(const std::string& display, int x, int y, XPixel want, int tolerance,
               std::chrono::milliseconds timeout);

// Runs xdotool with the arguments on the display; true when it succeeded.
bool Xdotool(const std::string& display, const std::vector<std::string>& args);

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_X_PROBE_H_
