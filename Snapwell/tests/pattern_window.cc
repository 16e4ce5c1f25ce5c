/*
 * Shows a window split into four quadrants coloured from kQuadrants on a test X server, and
 * returns it only once the screen shows it. Show creates the window and sets a pixmap of the
 * quadrants as its background. It then repeats Paint and ScreenShowsIt every 20 ms for up to 10 s.
 * Paint draws the quadrants into the window itself, and ScreenShowsIt reads the root window back
 * to check them.
 */
#include "Snapwell/tests/pattern_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace snapwell::test {

namespace {

// Packs the channels as 0xRRGGBB; for example (230, 20, 20) becomes 0xE61414.
unsigned long Pixel(Rgb c) { return (unsigned long)(c.r << 16 | c.g << 8 | c.b); }

}  // namespace

std::unique_ptr<PatternWindow> PatternWindow::Show(const std::string& display, int x, int y, int width,
                                                   int height) {
  auto w = std::unique_ptr<PatternWindow>(new PatternWindow());
  w->display_ = XOpenDisplay(display.c_str());
  // The destructor then skips XCloseDisplay, because display_ is null.
  if (!w->display_) return nullptr;
  w->x_ = x, w->y_ = y, w->width_ = width, w->height_ = height;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = False;
  attrs.background_pixel = 0;
  attrs.event_mask = ExposureMask;
  Display* d = w->display_;
  w->window_ = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask | CWOverrideRedirect, &attrs);
  // The pattern as the window's background too, so the X server repaints it
  // whenever a window that covered it (the editor) goes away.
  Pixmap background = XCreatePixmap(d, w->window_, width, height, DefaultDepth(d, DefaultScreen(d)));
  GC gc = XCreateGC(d, background, 0, nullptr);
  // With odd sizes the right and bottom quadrants take the extra pixel: a width of 5 gives widths
  // of 2 and 3.
  const int hw = width / 2, hh = height / 2;
  const int rects[4][4] = {{0, 0, hw, hh}, {hw, 0, width - hw, hh}, {0, hh, hw, height - hh},
                           {hw, hh, width - hw, height - hh}};
  for (int q = 0; q < 4; ++q) {
    XSetForeground(d, gc, Pixel(kQuadrants[q]));
    XFillRectangle(d, background, gc, rects[q][0], rects[q][1], rects[q][2], rects[q][3]);
  }
  XFreeGC(d, gc);
  XSetWindowBackgroundPixmap(d, w->window_, background);
  // Freed here because the window keeps its background after XSetWindowBackgroundPixmap.
  XFreePixmap(d, background);
  XMapRaised(d, w->window_);
  XSync(d, False);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Mapping alone does not mean the screen shows the window yet, so the window is drawn and
  // checked again until the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    if (w->Paint() && w->ScreenShowsIt()) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

PatternWindow::~PatternWindow() {
  if (display_) XCloseDisplay(display_);
}

// Always returns true, so Show depends only on ScreenShowsIt.
bool PatternWindow::Paint() {
  Display* d = display_;
  GC gc = XCreateGC(d, window_, 0, nullptr);
  int hw = width_ / 2, hh = height_ / 2;
  const int rects[4][4] = {{0, 0, hw, hh}, {hw, 0, width_ - hw, hh}, {0, hh, hw, height_ - hh},
                           {hw, hh, width_ - hw, height_ - hh}};
  for (int q = 0; q < 4; ++q) {
    XSetForeground(d, gc, Pixel(kQuadrants[q]));
    XFillRectangle(d, window_, gc, rects[q][0], rects[q][1], rects[q][2], rects[q][3]);
  }
  XFreeGC(d, gc);
  XSync(d, False);
  return true;
}

bool PatternWindow::ScreenShowsIt() {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x_, y_, width_, height_, AllPlanes, ZPixmap);
  if (!image) return false;
  // Only two corners are checked: the top-left pixel against quadrant 0 and the bottom-right pixel
  // against quadrant 3.
  bool ok = XGetPixel(image, 0, 0) == Pixel(kQuadrants[0]) &&
            XGetPixel(image, width_ - 1, height_ - 1) == Pixel(kQuadrants[3]);
  XDestroyImage(image);
  return ok;
}

}  // namespace snapwell::test
