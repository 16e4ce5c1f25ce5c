/*
 * Drives the editor on a test X server with xdotool input and polling of X state. WaitEditorFocus
 * and TypeIntoSavePanel ask FocusWindow for the focused window's geometry. ChooseArea drags an
 * area and then waits for a toolbar pixel. Every wait checks a steady-clock deadline and sleeps 20
 * ms between polls.
 */
#include "Snapwell/tests/session_driver.h"

#include <thread>

#include "Snapwell/tests/x_probe.h"

namespace snapwell::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{20};

std::string S(int v) { return std::to_string(v); }

}  // namespace

bool WaitEditorFocus(const std::string& display, int x, int y, int width, int height,
                     std::chrono::milliseconds timeout) {
  for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
    auto f = FocusWindow(display);
    if (f && f->viewable && f->x == x && f->y == y && f->width == width && f->height == height) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

bool ChooseArea(const std::string& display, Area a, std::chrono::milliseconds timeout) {
  // Press at the area's top-left, pass through its midpoint and release at its bottom-right; any
  // failed xdotool call ends with false.
  if (!Xdotool(display, {"mousemove", S(a.left), S(a.top), "mousedown", "1"}) ||
      !Xdotool(display, {"mousemove", S((a.left + a.right) / 2), S((a.top + a.bottom) / 2)}) ||
      !Xdotool(display, {"mousemove", S(a.right), S(a.bottom), "mouseup", "1"})) {
    return false;
  }
  const Toolbar bar(a);
  // For Area{100, 100, 400, 300} the bar sits at (13, 303), so the pixel sampled is (19, 309),
  // wanted as 24, 24, 24 within 2 per channel.
  return WaitPixel(display, bar.x + 6, bar.y + 6, XPixel{24, 24, 24}, 2, timeout);
}

bool TypeIntoSavePanel(const std::string& display, int editorWidth, const std::string& path,
                       const std::function<bool()>& answered, std::chrono::milliseconds timeout) {
  for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
    auto f = FocusWindow(display);
    // A focused window at least as wide as the editor is not taken for the panel, so polling goes
    // on.
    if (!f || f->width >= editorWidth) {
      std::this_thread::sleep_for(kPollStep);
      continue;
    }
    if (!Xdotool(display, {"key", "ctrl+a", "type", path})) return false;
    // Up to three Returns, each followed by up to a second of polling answered(). If none
    // succeeds, the outer loop checks the focus again and retypes the path while time remains.
    for (int i = 0; i < 3; ++i) {
      if (!Xdotool(display, {"key", "Return"})) return false;
      for (auto wait = Clock::now() + std::chrono::milliseconds(1000); Clock::now() < wait;) {
        if (answered()) return true;
        std::this_thread::sleep_for(kPollStep);
      }
    }
  }
  return false;
}

}  // namespace snapwell::test
