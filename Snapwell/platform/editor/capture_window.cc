/*
 * Runs the editor window's capture session. doCapture hides any old editor, finds the screen under
 * the pointer and grabs it. It then either finishes at once in an automatic mode or shows the
 * editor with a 100 ms timer. Qt pointer and key events become window points (y up from the
 * screen's bottom) and editor key codes for Editor. Editor calls back through EditorHost for
 * redraws, bars, the text box, cursors and the final image. A non-null timer_ marks an interactive
 * session as running. onOK, onCancel and a successful saveTo each stop it, hide the window and
 * report through NoticeCaptureResult.
 */
#include "Snapwell/platform/editor/capture_window.h"
#include "Snapwell/platform/editor/capture_window_bars.h"
#include "Snapwell/platform/editor/editor_images.h"

#include "Snapwell/platform/editor/focus_when_shown.h"
#include "Snapwell/platform/editor/window_viewable.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QCursor>
#include <QApplication>
#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "Snapwell/core/capture_mode.h"
#include "Snapwell/core/editor/save_name.h"
#include "Snapwell/core/result_record.h"
#include "Snapwell/platform/image_output.h"
#include "Snapwell/platform/local_result.h"
#include "Snapwell/platform/process_state.h"
#include "Snapwell/platform/x11_screen.h"
#include "common/logger/format.h"
#include "common/storage/atomic_file.h"

namespace snapwell {

namespace {

// The editor's key code of a Qt key event (the codes of its keyboard table),
// or -1.
int KeyCodeOf(const QKeyEvent& event) {
  // A key not listed returns -1, and keyPressEvent then passes the event on to QWidget.
  switch (event.key()) {
    case Qt::Key_Return: return KEY_CODE_RETURN;
    case Qt::Key_Enter: return KEY_CODE_KEYPAD_ENTER;
    case Qt::Key_W: return KEY_CODE_W;
    case Qt::Key_Escape: return KEY_CODE_ESCAPE;
    case Qt::Key_Z: return KEY_CODE_Z;
    // A Shift with native scan code 62 maps to the right Shift; any other Shift maps to the left.
    case Qt::Key_Shift: return event.nativeScanCode() == 62 ? KEY_CODE_RIGHT_SHIFT : KEY_CODE_LEFT_SHIFT;
    default: return -1;
  }
}

}  // namespace

CaptureWindow* CaptureWindow::shareInstance() {
  // The lambda runs once, on the first call. The bars need the window's pointer, so they are made
  // after the window.
  static CaptureWindow* window = [] {
    auto* w = new CaptureWindow();
    w->setBars(MakeCaptureWindowBars(w));
    return w;
  }();
  return window;
}

CaptureWindow::CaptureWindow()
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setGeometry(100, 100, 600, 600);
  // This runs before view_, textBox_ and saveFailure_ exist, so its null checks skip them. The
  // view keeps the fixed 600x600 geometry until the first doCapture resets again.
  reset();
  view_ = new CaptureView(this, editor_);
  view_->setGeometry(0, 0, 600, 600);
  textBox_ = new TextBox(this);
  view_->setTextView(textBox_);
  saveFailure_ = new QLabel(this);
  saveFailure_->setObjectName("saveFailure");
  saveFailure_->setAlignment(Qt::AlignCenter);
  saveFailure_->setStyleSheet("QLabel { background: rgb(24, 24, 24); color: white; padding: 8px; }");
  saveFailure_->hide();
  // Tracking sends mouseMoveEvent without a button held, which feeds editor_.mouseMoved.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

void CaptureWindow::reset() {
  if (view_) view_->dropImages();
  // The layout and pointer are read anew at each reset, so the capture screen is the one under the
  // pointer when the session starts.
  layout_ = CurrentScreens();
  const Point pointer = PointerPosition(layout_);
  rectScreen_ = getScreensRect(layout_.screens, pointer);
  screenHeightDiff_ = getScreenHeightDiff(layout_.screens, pointer);
  editor_.reset();
  if (view_) view_->setScreenRect(rectScreen_);
  if (bars_) bars_->hideBars();
  if (textBox_) textBox_->hide();
  if (saveFailure_) saveFailure_->hide();
  setUndoState();
}

void CaptureWindow::captureScreen() {
  editor_.beginSelecting();
  std::vector<WindowInfo> windowList;
  for (const X11Window& w : OnScreenWindows(getpid())) {
    // Each window's bounds are converted from root coordinates into the window-list coordinates
    // the editor works in.
    windowList.push_back(WindowInfo{layout_.RootToWindowList(w.bounds), w.layer});
  }
  editor_.setScreen(rectScreen_, screenHeightDiff_, std::move(windowList));

  // The screenshot's rect, built from the screen rect and height difference, is turned back into
  // root coordinates for the grab.
  QImage shot = GrabRootRect(layout_.WindowListToRoot(ScreenshotRect(rectScreen_, screenHeightDiff_)));
  // Without a screenshot the capture holds no pixels: its "Content" is empty.
  if (shot.isNull()) SystemLog("screen grab failed");
  // A failed grab still stores the null image: the view then paints black, and takeAreaImage finds
  // no pixels.
  view_->originImage = shot;
  view_->currentImage = shot;
}

void CaptureWindow::prepareEditorImages() {
  view_->initColorImageData(false);
  view_->darkImage = Darkened(view_->originImage);
  view_->mosaicImage = Mosaic(view_->originImage, 4);
  // The brush is built after mosaicImage, since it tiles that image.
  view_->mosaicColor = QBrush(view_->mosaicImage);
  QPalette palette;
  // The window's background is the darkened screenshot, so anything the canvas leaves unpainted
  // shows dark.
  palette.setBrush(QPalette::Window, QBrush(view_->darkImage));
  setPalette(palette);
}

void CaptureWindow::hideForGrab() {
  std::vector<unsigned long> shown;
  // The panel's id is taken before closeSavePanel, and only when the panel was visible.
  if (savePanel_ && savePanel_->isVisible()) shown.push_back(savePanel_->winId());
  closeSavePanel();
  if (isVisible()) {
    shown.push_back(winId());
    hide();
  }
  if (shown.empty()) return;
  WindowViewable viewable;
  // Waits at most 1000 ms. User input is held back, but other events (among them the windows'
  // unmapping) are processed. If a window never leaves the screen, the grab goes ahead after the
  // deadline.
  const QDeadlineTimer deadline(1000);
  // WindowViewable is called on each recorded id; the wait goes on while any of them is still
  // viewable.
  auto anyViewable = [&] { return std::any_of(shown.begin(), shown.end(), std::cref(viewable)); };
  do {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
  } while (anyViewable() && !deadline.hasExpired());
}

void CaptureWindow::doCapture() {
  // A count rather than a flag: a start nested inside hideForGrab's event processing leaves
  // capturing() true until the outer one returns. Done's destructor decrements on every return,
  // the automatic early return included.
  ++capturing_;
  struct Done {
    int& count;
    ~Done() { --count; }
  } done{capturing_};
  // Stopped first, so no timer tick can start a recapture during hideForGrab's event loop, and
  // session() reads 0 while the session starts.
  stopTimer();
  // A restart: the new screenshot must show neither the old, darkened editor
  // nor its save panel.
  hideForGrab();
  reset();
  setCursor(Qt::ArrowCursor);
  // The window covers the capture screen, in root coordinates.
  setGeometry(layout_.ToRoot(rectScreen_));
  captureScreen();

  const int32_t mode = view_->captureParam.autoCaptureFlag;
  if (IsAutomatic(mode)) {
    // Automatic modes fix the area from the parameters and finish without showing the editor. No
    // timer is made, so session_ is not incremented.
    editor_.fixArea(AutoCaptureArea(view_->captureParam, rectScreen_.width, rectScreen_.height));
    onOK();
    return;
  }

  prepareEditorImages();
  editor_.captureAppScreen();
  show();
  raise();
  activateWindow();
  setFocus(Qt::ActiveWindowFocusReason);
  view_->update();
  activateWhenShown(20);

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CaptureWindow::onTimer);
  timer_->start(100);
  // Incremented only for interactive sessions. session() reports it only while timer_ exists.
  ++session_;
}

void CaptureWindow::resumeFocus() {
  // A null timer_ means no interactive session is running.
  if (!timer_ || !isVisible()) return;
  raise();
  activateWindow();
  // At once, so that the application is never without the focus between the
  // closing window and this one.
  WindowViewable().focus(winId());
  activateWhenShown(20);
}

void CaptureWindow::activateWhenShown(int tries) {
  FocusWhenShown(this, tries, [this] {
    // A window shown over the session (the prepare window) keeps the focus
    // it took; it gives the focus back when it closes.
    if (OtherWindowFocused(this)) return true;
    if (QGuiApplication::focusWindow() == windowHandle()) {
      // Shown again after a restart: the platform still has it as the focus
      // window, so no activation comes; make it the active window here.
      QApplication::setActiveWindow(this);
      return true;
    }
    return false;
  });
}

void CaptureWindow::onTimer() {
  // Static, so the remembered point carries over from one session to the next.
  static Point remembered{-1000000, -100000};
  if (!isVisible()) return;
  if (editor_.captureState() == CAPTURE_STATE_SELECTING) {
    const Point pointer = PointerPosition(layout_);
    if (pointer == remembered) return;
    remembered = pointer;
    const Rect screen = getScreensRect(layout_.screens, pointer);
    // Only the screen's origin is compared. Moving the pointer onto another screen while selecting
    // restarts the session there; moving within the same screen does not.
    if (screen.x == rectScreen_.x && screen.y == rectScreen_.y) return;
    SystemLog("recapture");
    doCapture();
    return;
  }
  // While a text box is visible, both the view and the box are redrawn on every 100 ms tick. The
  // view draws the box's border from its current geometry.
  if (editor_.captureState() == CAPTURE_STATE_TEXT && textBox_->isVisible()) {
    view_->update();
    textBox_->update();
  }
}

void CaptureWindow::stopTimer() {
  if (!timer_) return;
  timer_->stop();
  // deleteLater, because stopTimer can run inside onTimer (through doCapture) while this timer's
  // signal is being delivered.
  timer_->deleteLater();
  timer_ = nullptr;
}

QByteArray CaptureWindow::takeAreaImage() {
  const QImage& image = view_->currentImage;
  // AreaPixels maps the editor's area into the image's pixel rect. The rect is empty when the area
  // holds no pixels or the image is null.
  const PixelRect px = AreaPixels(editor_.captureWindowRect(), image.width(), image.height());
  QByteArray jpeg = px.empty() ? QByteArray() : EncodeJpeg(image.copy(px.x, px.y, px.width, px.height));
  // Set even when jpeg is empty, which replaces any earlier content with empty text.
  gl_captureContent = Base64(jpeg);
  // An area of no pixels leaves the pasteboard as it was.
  if (!jpeg.isEmpty()) PutOnPasteboard(jpeg);
  return jpeg;
}

void CaptureWindow::onOK() {
  // While the save panel is open, OK does nothing; the session finishes only through the panel or
  // after it closes.
  if (savePanelOpen()) return;
  // Commits the open text box before the area image is taken.
  appendText();
  takeAreaImage();
  stopTimer();
  hide();
  NoticeCaptureResult(CAPTURE_RESULT_FINISHED);
}

void CaptureWindow::onCancel() {
  // Without a timer no interactive session runs, so a cancel after the session ended is ignored.
  if (!timer_ || savePanelOpen()) return;
  stopTimer();
  SystemLog("Cancel...");
  hide();
  NoticeCaptureResult(CAPTURE_RESULT_CANCELLED);
}

void CaptureWindow::onSave() {
  if (savePanelOpen()) return;
  saveFailure_->hide();
  appendText();
  QFileDialog* panel = new QFileDialog(this, QString::fromStdString(texts_.saveDirectoryText));
  // Qt deletes the panel when it closes. savePanel_ is a QPointer, so it turns null then, and
  // savePanelOpen reads that.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
  // A Qt widget dialog, so the move, raise and frameGeometry calls below act on it directly.
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  // The proposed name comes from the SetSaveName parameter and the local time.
  panel->selectFile(QString::fromStdString(ProposedSaveName(view_->captureParam.SetSaveName, LocalNow())));
  connect(panel, &QFileDialog::fileSelected, this, &CaptureWindow::saveTo);
  savePanel_ = panel;
  panel->show();
  // Centred on the capture screen, its top 30 points below the screen's top.
  const QRect screen = layout_.ToRoot(rectScreen_);
  // The frame size is read after show. For a screen at x 0 and 1920 wide, with an 800-wide panel,
  // the panel goes to x 560, y 30.
  const QSize size = panel->frameGeometry().size();
  panel->move(screen.x() + (screen.width() - size.width()) / 2, screen.y() + 30);
  panel->raise();
  panel->activateWindow();
}

bool CaptureWindow::isInSaveDialog(Point p) const {
  if (!savePanel_) return false;
  // The panel's frame moves from root into this window's Qt coordinates, and p is converted from
  // window points to match.
  const QRect frame = savePanel_->frameGeometry().translated(-geometry().topLeft());
  return frame.contains(ToQtPoint(p).toPoint());
}

void CaptureWindow::saveTo(const QString& chosen) {
  const QByteArray jpeg = takeAreaImage();
  const std::string path = chosen.toStdString() + ".png";
  // A file that could not be written is no save: the session goes on, as
  // after a cancelled panel, so the image can be saved elsewhere or finished.
  if (Error err = storage::ReplaceFile(path, std::string_view(jpeg.constData(), jpeg.size()),
                                      storage::FileMode::kDocument)) {
    SystemLog("save image failed:" + err.text());
    // The image was not saved: no later result may carry it.
    gl_captureContent.clear();
    showSaveFailure(err.text());
    return;
  }
  // Kept for NoticeCaptureResult, which reports the path only for a saved result.
  savePathWhenSaveToLocal_ = path;
  stopTimer();
  hide();
  NoticeCaptureResult(CAPTURE_RESULT_SAVED);
}

void CaptureWindow::showSaveFailure(const std::string& reason) {
  // Centred near the top of the capture screen, over the canvas, until the
  // next save or session.
  const int width = std::min(600, std::max(100, int(rectScreen_.width) - 40));
  const QString text = saveFailure_->fontMetrics().elidedText(QString::fromStdString(reason), Qt::ElideMiddle,
                                                              width - 16);
  saveFailure_->setText("The image was not saved.\n" + text);
  saveFailure_->setFixedWidth(width);
  saveFailure_->adjustSize();
  saveFailure_->move((int(rectScreen_.width) - width) / 2, 30);
  saveFailure_->show();
  saveFailure_->raise();
}

void CaptureWindow::closeSavePanel() {
  if (!savePanel_) return;
  QFileDialog* panel = savePanel_;
  // Cleared before close, so savePanelOpen is false at once. The disconnect stops a late
  // fileSelected from reaching saveTo.
  savePanel_ = nullptr;
  disconnect(panel, nullptr, this, nullptr);
  panel->close();
}

void CaptureWindow::onUndo() {
  if (savePanelOpen()) return;
  if (textBox_->isVisible()) textBox_->hide();
  SystemLog("onUndo");
  if (editor_.unDo()) view_->update();
  // currentImage is rebuilt from the screenshot whether or not unDo removed a shape.
  generateCurrentImage();
  editor_.currentImageRebuilt();
  setUndoState();
  view_->update();
}

void CaptureWindow::setUndoState() {
  // Undo stays enabled only while shapes exist.
  if (bars_) bars_->setUndoEnabled(editor_.shapes().isHaveDrawed());
}

void CaptureWindow::selectTool(int state) {
  // Choosing any other tool commits the open text box; the text tool keeps it open.
  if (state != CAPTURE_STATE_TEXT) appendText();
  editor_.setCaptureState(state);
  view_->update();
}

void CaptureWindow::applyPen() {
  if (textBox_->isVisible()) textBox_->applyPen(editor_.pen());
}

void CaptureWindow::NoticeCaptureResult(int type) {
  const std::string info = type == CAPTURE_RESULT_SAVED ? savePathWhenSaveToLocal_ : std::string();
  const Rect area = ReportedArea(type, editor_.captureWindowRect(), rectScreen_.width, rectScreen_.height);
  if (gl_isServerMode) {
    // Moved out and then cleared, so no content carries over to a later result.
    std::string content = std::move(gl_captureContent);
    gl_captureContent.clear();
    gl_replyState.Publish(type, ServerResultRecord(type, area, rectScreen_.height, info, std::move(content)));
    return;
  }
  ResultRecord record = LocalResultRecord(type, area, rectScreen_.height, info, gl_launchTimeMs);
  // The exit code from WriteLocalResult ends the event loop, and with it the local-mode process.
  QCoreApplication::exit(WriteLocalResult(texts_.savePath, type, PrettyJson(record)));
}

Point CaptureWindow::pointerInWindow() const {
  // The cursor's global position minus the window's top-left gives Qt window coordinates, which
  // are then flipped.
  return ToWindowPoints(QPointF(QCursor::pos() - geometry().topLeft()));
}

void CaptureWindow::areaFixed() {
  if (bars_) bars_->areaFixed();
}

void CaptureWindow::toolbarFollowArea() {
  if (bars_) bars_->toolbarFollowArea();
}

void CaptureWindow::hideBars() {
  if (bars_) bars_->hideBars();
}

void CaptureWindow::openTextBox(Rect frame, Size maxSize, const Pen& pen) {
  textBox_->open(ToQt(frame, rectScreen_.height).toRect(), QSize(int(maxSize.width), int(maxSize.height)), pen);
}

Rect CaptureWindow::textBoxFrame() const {
  const QRect g = textBox_->geometry();
  // Flips Qt's top-down y: with a screen height of 1080, a box at y 100 and height 40 gives y 940.
  return Rect{double(g.x()), rectScreen_.height - g.y() - g.height(), double(g.width()), double(g.height())};
}

void CaptureWindow::generateCurrentImage() {
  // Starts from the screenshot each time and repaints every remaining shape, so undone shapes
  // disappear. A null screenshot leaves currentImage null.
  QImage image = view_->originImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (!image.isNull()) {
    QPainter painter(&image);
    // PaintShape gets the image height and the mosaic brush through this context.
    const ShapeContext context{double(image.height()), &view_->mosaicColor};
    for (const DrawShape& shape : editor_.shapes().shapes()) PaintShape(painter, shape, context);
  }
  view_->currentImage = image;
}

void CaptureWindow::cursorUpdate(Point p) {
  if (bars_) {
    bars_->updateCursor(p);
    return;
  }
  // Without bars: the resize, move and cross cursors of Qt.
  const int hit = editor_.isInDragPoints(p);
  const int state = editor_.captureState();
  Qt::CursorShape shape = Qt::ArrowCursor;
  // Handles 0 to 7 use the resize cursors of kHandles, but only in states up to
  // CAPTURE_STATE_RESIZING.
  if (hit >= 0 && hit < 8 && state <= CAPTURE_STATE_RESIZING) {
    static const Qt::CursorShape kHandles[8] = {Qt::SizeBDiagCursor, Qt::SizeHorCursor, Qt::SizeFDiagCursor,
                                                Qt::SizeVerCursor,   Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                                Qt::SizeFDiagCursor, Qt::SizeVerCursor};
    shape = kHandles[hit];
  } else if (hit == DRAG_INDEX_INSIDE && state != CAPTURE_STATE_SELECTING) {
    // Inside the area: the move cursor while choosing or resizing, the cross in the drawing tools'
    // states.
    shape = state <= CAPTURE_STATE_RESIZING ? Qt::SizeAllCursor : Qt::CrossCursor;
  }
  setCursor(shape);
}

void CaptureWindow::log(std::string_view text) { SystemLog(text); }

void CaptureWindow::mousePressEvent(QMouseEvent* event) {
  // Click count 1 for a press, 2 for a double-click.
  if (event->button() == Qt::LeftButton) editor_.mouseDown(ToWindowPoints(event->position()), 1);
}

void CaptureWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) editor_.mouseDown(ToWindowPoints(event->position()), 2);
}

void CaptureWindow::mouseMoveEvent(QMouseEvent* event) {
  const Point p = ToWindowPoints(event->position());
  // buttons() gives the buttons held during the move, unlike button() in press and release.
  if (event->buttons() & Qt::LeftButton) {
    editor_.mouseDragged(p);
  } else {
    editor_.mouseMoved(p);
  }
}

void CaptureWindow::mouseReleaseEvent(QMouseEvent* event) {
  const Point p = ToWindowPoints(event->position());
  if (event->button() == Qt::LeftButton) editor_.mouseUp(p);
  if (event->button() == Qt::RightButton) editor_.rightMouseUp(p);
}

void CaptureWindow::keyPressEvent(QKeyEvent* event) {
  const int code = KeyCodeOf(*event);
  // An unknown key, or one the editor does not take, goes on to QWidget's default handling.
  if (code < 0 || !editor_.keyDown(code, event->modifiers() & Qt::ControlModifier)) QWidget::keyPressEvent(event);
}

void CaptureWindow::keyReleaseEvent(QKeyEvent* event) {
  const int code = KeyCodeOf(*event);
  if (code >= 0) editor_.keyUp(code);
  // Releases are always passed on, taken or not.
  QWidget::keyReleaseEvent(event);
}

}  // namespace snapwell
