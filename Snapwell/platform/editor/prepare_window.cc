#include "Snapwell/platform/editor/prepare_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "Snapwell/core/editor/prepare_layout.h"
#include "Snapwell/core/result_record.h"
#include "Snapwell/platform/bundle_images.h"
#include "Snapwell/platform/editor/capture_window.h"
#include "Snapwell/platform/editor/color_button.h"
#include "Snapwell/platform/editor/focus_when_shown.h"
#include "Snapwell/platform/editor/special_button.h"

namespace snapwell {

namespace {

constexpr int kStartDelayMs = 100;
// How often the window tries to take the focus, 50 ms apart, before the
// server shows it.
constexpr int kFocusTries = 20;

QString FromStd(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QFont Arial(int size) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(size);
  return font;
}

QRect Frame(Rect frame) { return FrameInParent(frame, int(kPrepareHeight)); }

// A one-line text field without bezel or background that is neither
// editable nor selectable, showing its text as plain text.
QLabel* TextField(QWidget* parent, Rect frame, const QString& text, int size, const QColor& color) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setGeometry(Frame(frame));
  label->setFont(Arial(size));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setText(text);
  return label;
}

}  // namespace

PrepareView::PrepareView(QWidget* parent) : QWidget(parent) {}

void PrepareView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRectF(FrameInParent(kPrepareBand, height())), AsQColor(kPrepareBandColor));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(AsQColor(kPrepareLineColor), kPrepareLineWidth));
  const double separatorY = height() - kPrepareSeparatorY;
  painter.drawLine(QPointF(0, separatorY), QPointF(width(), separatorY));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(0, 0, width(), height()));
}

PrepareWindow* PrepareWindow::shareInstance(const InterfaceTexts& texts) {
  static PrepareWindow* window = [&texts] {
    auto* w = new PrepareWindow(texts);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
  }();
  return window;
}

PrepareWindow::PrepareWindow(const InterfaceTexts& texts)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(FromStd(gl_windowTitleText));
  QScreen* screen = QGuiApplication::primaryScreen();
  rectScreen_ = screen ? screen->geometry() : QRect(0, 0, 0, 0);
  setFixedSize(int(kPrepareWidth), int(kPrepareHeight));
  myView_ = new PrepareView(this);
  myView_->setGeometry(0, 0, int(kPrepareWidth), int(kPrepareHeight));
  setMouseTracking(true);
  initButtons(texts);
  centre();
}

void PrepareWindow::initButtons(const InterfaceTexts& texts) {
  cancelButton_ = new SpecialNSButton(kPrepareCloseFrame, this);
  cancelButton_->setForImage(BundleImage("close"), kPrepareCloseImageRect, kPrepareCloseImageRect);
  cancelButton_->setForeHoverImage(BundleImage("close_h"));
  cancelButton_->setBordered(false);
  connect(cancelButton_, &QAbstractButton::clicked, this, &PrepareWindow::onCancel);

  okButton_ = new NSColorButton(this);
  okButton_->setGeometry(Frame(kPrepareStartFrame));
  okButton_->setText(FromStd(texts.startCaptureText));
  okButton_->setFont(Arial(13));
  okButton_->setBkColor(AsQColor(kPrepareStartFill));
  connect(okButton_, &QAbstractButton::clicked, this, &PrepareWindow::onOK);

  titleShow_ = TextField(this, kPrepareTitleFrame, QString(), 13, Qt::white);
  infoShow_ = TextField(this, kPreparePrompt1Frame, FromStd(texts.promptText1), 12,
                        AsQColor(kPreparePromptColor));
  TextField(this, kPreparePrompt2Frame, FromStd(texts.promptText2), 12, AsQColor(kPreparePromptColor));
  // The others lie directly above the drawing; the close button, on the
  // title line's right end, stays in front of them.
  cancelButton_->raise();
}

void PrepareWindow::centre() {
  move(rectScreen_.x() + (rectScreen_.width() - width()) / 2,
       rectScreen_.y() + (rectScreen_.height() - height()) / 2);
}

void PrepareWindow::showPrepare() {
  if (!gl_windowTitleText.empty()) titleShow_->setText(FromStd(gl_windowTitleText));
  cancelButton_->setIsHover(false);
  okButton_->setIsHover(false);
  centre();
  show();
  raise();
  // Without focus the window would never see Escape on X11; shown over a
  // session, it takes the focus from the editor.
  activateWindow();
  FocusWhenShown(this, kFocusTries);
}

void PrepareWindow::onOK() {
  hide();
  QTimer::singleShot(kStartDelayMs, this, &PrepareWindow::doCapture);
}

void PrepareWindow::doCapture() { CaptureWindow::shareInstance()->doCapture(); }

void PrepareWindow::onCancel() {
  // Shown over a running session: the session keeps the focus, so losing
  // this window never reads as the application losing it.
  CaptureWindow* editor = CaptureWindow::shareInstance();
  editor->resumeFocus();
  hide();
  editor->NoticeCaptureResult(CAPTURE_RESULT_CANCELLED);
}

void PrepareWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
    onCancel();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void PrepareWindow::mousePressEvent(QMouseEvent* event) {
  startLocation_ = Point{event->position().x(), height() - event->position().y()};
}

void PrepareWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const Point current{event->position().x(), height() - event->position().y()};
  // Window origins here count from the bottom-left of the main screen.
  const Point origin{double(x() - rectScreen_.x()),
                     double(rectScreen_.y() + rectScreen_.height() - (y() + height()))};
  const Point moved = DraggedOrigin(origin, startLocation_, current, width(), height(), rectScreen_.width(),
                                    rectScreen_.height());
  move(rectScreen_.x() + int(moved.x), rectScreen_.y() + rectScreen_.height() - int(moved.y) - height());
  update();
}

void PrepareWindow::paintEvent(QPaintEvent*) {
  // Opaque: without a compositor there is nothing to blend the window with.
  QPainter painter(this);
  QColor background = AsQColor(kPrepareBackground);
  background.setAlpha(255);
  painter.fillRect(rect(), background);
}

}  // namespace snapwell
