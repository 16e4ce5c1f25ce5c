/*
 * Covers a test X server's whole screen with a window of pseudo-random pixels and lets a test wait
 * until that screen shows it. The constructor fills a screen-sized pixmap, remembers its first
 * pixel in corner_ and maps an override-redirect window with the pixmap as background. Shown
 * compares the screen against corner_; the destructor closes the connection.
 */
#include "Snapwell/tests/noise_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>

namespace snapwell::test {

NoiseWindow::NoiseWindow(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) return;
  const int w = DisplayWidth(display_, 0), h = DisplayHeight(display_, 0);
  Window root = DefaultRootWindow(display_);
  Pixmap pixmap = XCreatePixmap(display_, root, w, h, 24);
  // XDestroyImage frees the pixels.
  auto* pixels = static_cast<uint32_t*>(malloc(size_t(w) * h * 4));
  // A fixed seed gives the same pixels on every run.
  uint32_t seed = 7;
  // Shifting the generator's value right by 8 keeps 24 bits, so each pixel's top byte is zero.
  for (size_t i = 0; i < size_t(w) * h; ++i) pixels[i] = (seed = seed * 1664525u + 1013904223u) >> 8;
  XImage* image = XCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels), w, h, 32, 0);
  GC gc = XCreateGC(display_, pixmap, 0, nullptr);
  XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, w, h);
  XFreeGC(display_, gc);
  // Read before XDestroyImage frees the pixels; with seed 7 the first value is 0x3D20BD, so
  // corner_ is (61, 32, 189).
  corner_ = XPixel{int(pixels[0] >> 16 & 0xff), int(pixels[0] >> 8 & 0xff), int(pixels[0] & 0xff)};
  XDestroyImage(image);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixmap = pixmap;
  window_ = XCreateWindow(display_, root, 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixmap, &attrs);
  XFreePixmap(display_, pixmap);
  XMapRaised(display_, window_);
  XSync(display_, False);
}

NoiseWindow::~NoiseWindow() {
  if (display_) XCloseDisplay(display_);
}

bool NoiseWindow::Shown(const std::string& display) {
  // False at once when the display never opened.
  return display_ && WaitPixel(display, 0, 0, corner_, 0, std::chrono::milliseconds(10000));
}

}  // namespace snapwell::test
