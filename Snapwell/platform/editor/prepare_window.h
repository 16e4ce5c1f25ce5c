// The small window shown before an interactive capture that asks the user to
// arrange the screen first: start hides it and starts the editor 0.1 seconds
// later; close or Escape hides it and reports a cancellation. Made once and
// reused.
#ifndef SNAPWELL_PLATFORM_EDITOR_PREPARE_WINDOW_H_
#define SNAPWELL_PLATFORM_EDITOR_PREPARE_WINDOW_H_

#include <QLabel>
#include <QWidget>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

class NSColorButton;
class SpecialNSButton;

// The drawing under the controls: the title band, its separator and the
// frame.
class PrepareView : public QWidget {
  Q_OBJECT

 public:
  explicit PrepareView(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class PrepareWindow : public QWidget {
  Q_OBJECT

 public:
  // The window, created on first use with the texts as they are then
  // (main thread).
  static PrepareWindow* shareInstance(const InterfaceTexts& texts);

  // Shows it centred on the main screen, in front.
  void showPrepare();
  void onOK();
  void onCancel();
  // Starts the interactive editor session.
  void doCapture();

  SpecialNSButton* cancelButton() const { return cancelButton_; }
  NSColorButton* okButton() const { return okButton_; }

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  explicit PrepareWindow(const InterfaceTexts& texts);
  void initButtons(const InterfaceTexts& texts);
  void centre();

  PrepareView* myView_ = nullptr;
  NSColorButton* okButton_ = nullptr;
  SpecialNSButton* cancelButton_ = nullptr;
  QLabel* titleShow_ = nullptr;
  QLabel* infoShow_ = nullptr;
  Point startLocation_;  // y up, window points
  QRect rectScreen_;     // the main screen when the window was made
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_PREPARE_WINDOW_H_
