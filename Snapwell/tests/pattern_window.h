// A window of four coloured quadrants drawn on a test X server, so that a
// capture can be checked against what was on the screen.
#ifndef SNAPWELL_TESTS_PATTERN_WINDOW_H_
#define SNAPWELL_TESTS_PATTERN_WINDOW_H_

#include <cstdint>
#include <memory>
#include <string>

struct _XDisplay;

namespace snapwell::test {

struct Rgb {
  int r, g, b;
};

// Top-left, top-right, bottom-left, bottom-right.
inline constexpr Rgb kQuadrants[4] = {{230, 20, 20}, {20, 200, 40}, {30, 40, 220}, {240, 220, 30}};

class PatternWindow {
 public:
  // Maps the window at (x, y) (root pixels, y down), paints it, and returns
  // once the screen shows it; nothing when that fails within the deadline.
  static std::unique_ptr<PatternWindow> Show(const std::string& display, int x, int y, int width,
                                             int height);
  ~PatternWindow();

  // The colour of quadrant q (0 to 3).
  static Rgb Quadrant(int q) { return kQuadrants[q]; }

 private:
  bool Paint();
  bool ScreenShowsIt();

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_PATTERN_WINDOW_H_
