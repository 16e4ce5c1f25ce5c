// A window of random pixels over a test X server's whole screen, so that
// every capture of it is as large as a JPEG of it can be.
#ifndef SNAPWELL_TESTS_NOISE_WINDOW_H_
#define SNAPWELL_TESTS_NOISE_WINDOW_H_

#include <string>

#include "Snapwell/tests/x_probe.h"

struct _XDisplay;

namespace snapwell::test {

class NoiseWindow {
 public:
  // Maps the window on display; Shown tells when the screen shows it.
  explicit NoiseWindow(const std::string& display);
  ~NoiseWindow();
  NoiseWindow(const NoiseWindow&) = delete;
  NoiseWindow& operator=(const NoiseWindow&) = delete;

  // Whether the screen shows it, within the deadline.
  bool Shown(const std::string& display);

 private:
  _XDisplay* display_;
  unsigned long window_ = 0;
  XPixel corner_;
};

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_NOISE_WINDOW_H_
