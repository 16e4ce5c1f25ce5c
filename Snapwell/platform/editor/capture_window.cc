#include "Snapwell/platform/editor/capture_window.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QPainter>

#include "Snapwell/core/capture_mode.h"
#include "Snapwell/core/mosaic.h"
#include "Snapwell/core/result_record.h"
#include "Snapwell/platform/image_output.h"
#include "Snapwell/platform/process_state.h"
#include "Snapwell/platform/x11_screen.h"
#include "common/logger/format.h"
#include "common/storage/atomic_file.h"

namespace snapwell {

namespace {

// Black at alpha 0.33 laid over an image with the source-atop operation.
QImage Darkened(const QImage& image) {
  QImage dark = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&dark);
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  painter.fillRect(dark.rect(), QColor::fromRgbF(0, 0, 0, 0.33f));
  return dark;
}

QImage Mosaic(const QImage& image, int block) {
  QImage mosaic = image.convertToFormat(QImage::Format_RGB32);
  mosaic.detach();
  MosaicInPlace(reinterpret_cast<uint32_t*>(mosaic.bits()), mosaic.width(), mosaic.height(),
                static_cast<size_t>(mosaic.bytesPerLine() / 4), block);
  return mosaic;
}

}  // namespace

CaptureWindow* CaptureWindow::shareInstance() {
  static CaptureWindow* window = new CaptureWindow();
  return window;
}

CaptureWindow::CaptureWindow() : QWidget(nullptr, Qt::FramelessWindowHint) {
  setGeometry(100, 100, 600, 600);
  reset();
  myView = new CaptureView(this);
  myView->setGeometry(0, 0, 600, 600);
  setMouseTracking(true);
}

void CaptureWindow::reset() {
  if (myView) {
    myView->initColorImageData(true);
    myView->mosaicColor = QBrush();
    myView->mosaicImage = QImage();
    myView->darkImage = QImage();
    myView->originImage = QImage();
    myView->currentImage = QImage();
  }
  layout_ = CurrentScreens();
  Point pointer = PointerPosition(layout_);
  rectScreen = getScreensRect(layout_.screens, pointer);
  screenHeightDiff = getScreenHeightDiff(layout_.screens, pointer);
  if (myView) {
    myView->setCaptureState(CAPTURE_STATE_NONE);
    myView->setScreenRect(rectScreen);
    myView->reset();
  }
}

void CaptureWindow::captureScreen() {
  myView->setCaptureState(CAPTURE_STATE_SELECTING);

  windowList.clear();
  for (const X11Window& w : OnScreenWindows(getpid())) {
    windowList.push_back(WindowInfo{layout_.RootToWindowList(w.bounds), w.layer});
  }

  QImage shot = GrabRootRect(layout_.WindowListToRoot(ScreenshotRect(rectScreen, screenHeightDiff)));
  // Without a screenshot the capture holds no pixels: its "Content" is empty.
  if (shot.isNull()) SystemLog("screen grab failed");
  myView->originImage = shot;
  myView->currentImage = shot;
}

void CaptureWindow::prepareEditorImages() {
  myView->initColorImageData(false);
  myView->darkImage = Darkened(myView->originImage);
  myView->mosaicImage = Mosaic(myView->originImage, 4);
  myView->mosaicColor = QBrush(myView->mosaicImage);
  QPalette palette;
  palette.setBrush(QPalette::Window, QBrush(myView->darkImage));
  setPalette(palette);
}

void CaptureWindow::doCapture() {
  reset();
  savePanelOpen_ = false;
  setCursor(Qt::ArrowCursor);
  setGeometry(layout_.ToRoot(rectScreen));

  const int32_t mode = myView->captureParam.autoCaptureFlag;
  if (!IsAutomatic(mode)) {
    SystemLog(logger::Format("interactive capture is not available yet (AutoCaptureFlag %d)", mode));
    return;
  }

  captureScreen();
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  myView->setDrawImageRect(Rect{});

  captureWindowRect = AutoCaptureArea(myView->captureParam, rectScreen.width, rectScreen.height);
  myView->setDrawDragPoints(true);
  myView->setImagePaint(false, Point{});
  myView->setDrawImageRect(captureWindowRect);
  myView->setCaptureState(CAPTURE_STATE_SELECTED);
  onOK();
}

QImage CaptureWindow::AreaImage() const {
  const QImage& image = myView->currentImage;
  PixelRect px = AreaPixels(captureWindowRect, image.width(), image.height());
  if (px.empty()) return QImage();
  return image.copy(px.x, px.y, px.width, px.height);
}

void CaptureWindow::onOK() {
  if (savePanelOpen_) return;
  QByteArray jpeg = EncodeJpeg(AreaImage());
  gl_captureContent = Base64(jpeg);
  PutOnPasteboard(jpeg);
  if (m_timer) {
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
  }
  hide();
  NoticeCaptureResult(CAPTURE_RESULT_FINISHED);
}

void CaptureWindow::onCancel() {
  if (!m_timer || savePanelOpen_) return;
  m_timer->stop();
  m_timer->deleteLater();
  m_timer = nullptr;
  SystemLog("Cancel...");
  hide();
  NoticeCaptureResult(CAPTURE_RESULT_CANCELLED);
}

void CaptureWindow::NoticeCaptureResult(int type) {
  const std::string info;  // the saved file's path once saving exists
  if (gl_isServerMode) {
    std::string content = std::move(gl_captureContent);
    gl_captureContent.clear();
    gl_replyState.Publish(type, ServerResultRecord(type, captureWindowRect, rectScreen.height, info,
                                                   std::move(content)));
    return;
  }
  ResultRecord record =
      LocalResultRecord(type, captureWindowRect, rectScreen.height, info, gl_launchTimeMs);
  Error err = storage::ReplaceFile(texts_.savePath, PrettyJson(record), storage::FileMode::kDocument);
  SystemLog(err ? "save failed:" + err.text() : "save success.");
  QCoreApplication::exit(type);
}

}  // namespace snapwell

