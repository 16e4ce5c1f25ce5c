// The full-screen editor window, one for the life of the process, and the
// capture session it runs. The window is a dispatcher: pointer and key events
// go to the editor's state machine (Editor), painting to the canvas
// (CaptureView), and the editor asks the window for what only it can do
// (finishing, the bars, the text box, redraws).
#ifndef SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_H_
#define SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_H_

#include <memory>
#include <string>

#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/editor/editor.h"
#include "Snapwell/core/geometry.h"
#include "Snapwell/platform/editor/capture_view.h"
#include "Snapwell/platform/editor/editor_bars.h"
#include "Snapwell/platform/editor/text_box.h"
#include "Snapwell/platform/screens.h"

namespace snapwell {

class CaptureWindow : public QWidget, private EditorHost {
  Q_OBJECT

 public:
  // The editor window, created on first use (main thread).
  static CaptureWindow* shareInstance();

  // Frees the last session's images and finds the capture screen.
  void reset();
  // Starts a session: grabs the capture screen, then captures at once in the
  // automatic modes or lets the user choose and annotate the area.
  void doCapture();
  // Whether a session is being started (doCapture runs, possibly waiting for
  // the screen while it lets other events through).
  bool capturing() const { return capturing_ > 0; }
  // The running interactive session, numbered from 1 at each start; 0 when
  // none runs.
  uint64_t session() const { return timer_ ? session_ : 0; }
  // Gives the keyboard focus back to a running interactive session (after a
  // window shown over it closes); nothing when none runs.
  void resumeFocus();
  // Finishes the session with the area's image.
  void onOK() override;
  // Cancels a running interactive session.
  void onCancel() override;
  // Opens the save panel; saving ends the session.
  void onSave();
  // Removes the last shape (and drops the open text box).
  void onUndo() override;
  // Fills the result record and publishes it (server mode) or writes the
  // result file and ends the process (local mode).
  void NoticeCaptureResult(int type);

  // A tool button: commits the open text box (except for the text tool) and
  // enters the tool's state (CAPTURE_STATE_TEXT to CAPTURE_STATE_RECT).
  void selectTool(int state);
  // Commits the text box as a text shape.
  void appendText() { editor_.appendText(); }
  // The pen the colour bar sets: colour, size, palette index and font size.
  // After a change, applyPen() updates an open text box.
  Pen& pen() { return editor_.pen(); }
  void applyPen();
  // The toolbar and colour bar; none until set.
  void setBars(std::unique_ptr<EditorBars> bars) { bars_ = std::move(bars); }
  // Whether a save panel is open and p (window points) lies on it.
  bool isInSaveDialog(Point p) const;

  CaptureView* view() { return view_; }
  const Editor& editor() const { return editor_; }
  TextBox* textBox() { return textBox_; }
  // The notice shown after a save that wrote no file; hidden otherwise.
  const QLabel* saveFailure() const { return saveFailure_; }
  InterfaceTexts& texts() { return texts_; }
  Rect rectScreen() const { return rectScreen_; }
  Rect captureWindowRect() const { return editor_.captureWindowRect(); }
  // Window points of a point in this window's Qt coordinates, and back.
  Point ToWindowPoints(QPointF p) const { return Point{p.x(), rectScreen_.height - p.y()}; }
  QPointF ToQtPoint(Point p) const { return QPointF(p.x, rectScreen_.height - p.y); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  CaptureWindow();

  // EditorHost.
  bool savePanelOpen() const override { return !savePanel_.isNull(); }
  void setUndoState() override;
  Point pointerInWindow() const override;
  bool isIntoolbar(Point p) const override { return bars_ && bars_->contains(p); }
  void areaFixed() override;
  void toolbarFollowArea() override;
  void hideBars() override;
  bool textBoxShown() const override { return textBox_->isVisible(); }
  void openTextBox(Rect frame, Size maxSize, const Pen& pen) override;
  std::string textBoxText() const override { return textBox_->text(); }
  Rect textBoxFrame() const override;
  void hideTextBox() override { textBox_->hide(); }
  void generateCurrentImage() override;
  void redraw() override { view_->update(); }
  void cursorUpdate(Point p) override;
  void arrowCursor() override { setCursor(Qt::ArrowCursor); }
  void log(std::string_view text) override;

  // The grab at the start of a session: the window list and the screenshot.
  void captureScreen();
  // The images only the editor shows: the pixel buffer, the dark image (also
  // the window's background) and the mosaic. An automatic capture never shows
  // the editor and skips them.
  void prepareEditorImages();
  // Closes the save panel, hides the editor and waits until both are off the
  // screen.
  void hideForGrab();
  // Gives the shown window the keyboard focus, trying every 50 ms, unless
  // another window of ours has it.
  void activateWhenShown(int tries);
  void stopTimer();
  void onTimer();
  void closeSavePanel();
  void saveTo(const QString& chosen);
  // Tells the user in the editor that a save wrote no file, and why.
  void showSaveFailure(const std::string& reason);
  // The area's pixels of the current image as JPEG, its base64 text kept for
  // the result and the image on the pasteboard.
  QByteArray takeAreaImage();

  Editor editor_{*this};
  CaptureView* view_ = nullptr;
  TextBox* textBox_ = nullptr;
  QLabel* saveFailure_ = nullptr;  // the notice of a save that wrote no file
  std::unique_ptr<EditorBars> bars_;
  ScreenLayout layout_;
  Rect rectScreen_;
  float screenHeightDiff_ = 0;
  QTimer* timer_ = nullptr;
  uint64_t session_ = 0;
  int capturing_ = 0;
  QPointer<QFileDialog> savePanel_;
  std::string savePathWhenSaveToLocal_;
  InterfaceTexts texts_ = InterfaceTexts::Initial();
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_CAPTURE_WINDOW_H_
