#include "Snapwell/platform/editor/focus_when_shown.h"

#include <utility>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "Snapwell/platform/editor/window_viewable.h"

namespace snapwell {

namespace {

constexpr int kRetryMs = 50;

}  // namespace

void FocusWhenShown(QWidget* window, int tries, std::function<bool()> yield) {
  QTimer::singleShot(kRetryMs, window, [window, tries, yield = std::move(yield)]() mutable {
    if (!window->isVisible() || window->isActiveWindow()) return;
    if (yield && yield()) return;
    if (!WindowViewable().focus(window->winId()) && tries > 1) FocusWhenShown(window, tries - 1, std::move(yield));
  });
}

bool OtherWindowFocused(const QWidget* window) {
  const QWidget* active = QApplication::activeWindow();
  if (active && active != window && active->isVisible()) return true;
  // The server's focus can be ahead of the toolkit's, which learns of it
  // only from the events still queued.
  const unsigned long focus = WindowViewable().focused();
  if (focus == 0) return false;
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (w != window && w->isVisible() && w->internalWinId() == focus) return true;
  }
  return false;
}

}  // namespace snapwell
