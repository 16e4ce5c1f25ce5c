// Whether an X window is on the screen, and its keyboard focus, on a
// connection of its own.
#ifndef SNAPWELL_PLATFORM_EDITOR_WINDOW_VIEWABLE_H_
#define SNAPWELL_PLATFORM_EDITOR_WINDOW_VIEWABLE_H_

struct _XDisplay;

namespace snapwell {

class WindowViewable {
 public:
  WindowViewable();
  ~WindowViewable();
  WindowViewable(const WindowViewable&) = delete;
  WindowViewable& operator=(const WindowViewable&) = delete;

  // False once the window is unmapped (or when the display cannot be read).
  bool operator()(unsigned long window) const;

  // Gives a viewable window the keyboard focus at the server's current time
  // (a toolkit's last event time can be older than the last focus change);
  // false when it is not viewable yet.
  bool focus(unsigned long window) const;

  // The window that has the keyboard focus; 0 when none does (or when the
  // display cannot be read).
  unsigned long focused() const;

 private:
  _XDisplay* display_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_WINDOW_VIEWABLE_H_
