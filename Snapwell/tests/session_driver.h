// Driving an editor session on a test X server as a user does: waiting for
// the editor, dragging its area, typing a name into the save panel.
#ifndef SNAPWELL_TESTS_SESSION_DRIVER_H_
#define SNAPWELL_TESTS_SESSION_DRIVER_H_

#include <chrono>
#include <functional>
#include <string>

namespace snapwell::test {

// Root pixels, y down.
struct Area {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Where the toolbar of an area shows (its right end 3 pixels left of the
// area's, 3 pixels below it) and the centres of its buttons.
struct Toolbar {
  explicit Toolbar(Area a) : x(a.right - 384 - 3), y(a.bottom + 3) {}
  int x, y;
  int buttonY() const { return y + 36 - 10 - 8; }
  int save() const { return x + 289 + 8; }
  int cancel() const { return x + 321 + 8; }
  int finish() const { return x + 353 + 8; }
};

// Polls until a window of that size at (x, y) has the keyboard focus: the
// editor over a screen. False when the deadline passed.
bool WaitEditorFocus(const std::string& display, int x, int y, int width, int height,
                     std::chrono::milliseconds timeout);

// Drags the area with the left button and waits for its toolbar.
bool ChooseArea(const std::string& display, Area area, std::chrono::milliseconds timeout);

// Types path into the save panel once it has the focus (a window narrower
// than the screen width editorWidth) and presses Return until answered()
// holds (a completion list may take a Return). False at the deadline.
bool TypeIntoSavePanel(const std::string& display, int editorWidth, const std::string& path,
                       const std::function<bool()>& answered, std::chrono::milliseconds timeout);

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_SESSION_DRIVER_H_
