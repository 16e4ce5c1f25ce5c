// Giving a window of ours the keyboard focus on X11, where a window can take
// it only once the server shows it.
#ifndef SNAPWELL_PLATFORM_EDITOR_FOCUS_WHEN_SHOWN_H_
#define SNAPWELL_PLATFORM_EDITOR_FOCUS_WHEN_SHOWN_H_

#include <functional>

class QWidget;

namespace snapwell {

// Gives the shown top-level window the keyboard focus as soon as the server
// shows it, trying every 50 ms at most tries times. Stops once the window is
// hidden or active, or when yield() answers true (main thread).
void FocusWhenShown(QWidget* window, int tries, std::function<bool()> yield = {});

// Whether another shown top-level window of the application has the keyboard
// focus, as the toolkit or the X server sees it.
bool OtherWindowFocused(const QWidget* window);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_FOCUS_WHEN_SHOWN_H_
