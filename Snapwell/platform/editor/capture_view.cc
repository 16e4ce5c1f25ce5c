/*
 * Holds one capture session's images and pixel buffer for the editor window, and paints them. Each
 * paint collects the editor's current state and these images into a CanvasScene and hands it to
 * PaintCanvas. The owner fills originImage and the images derived from it. setScreenRect sets the
 * scene's size and the height used to flip the text box's y. With no screenshot, the view paints
 * solid black.
 */
#include "Snapwell/platform/editor/capture_view.h"

#include <QPainter>

#include "Snapwell/platform/editor/text_box.h"

namespace snapwell {

CaptureView::CaptureView(QWidget* parent, const Editor& editor) : QWidget(parent), editor_(editor) {
  // The window takes the pointer's events and hands them to the editor.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Qt no longer clears the background before each paint, so paintEvent must cover the widget
  // itself; it does so with the black fill when there is no screenshot.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CaptureView::setScreenRect(Rect rect) {
  // Only the size is kept: the canvas works in its own coordinates, with the origin at 0,0,
  // whatever the screen's position.
  screenRect_ = Rect{0, 0, rect.width, rect.height};
  setGeometry(0, 0, int(rect.width), int(rect.height));
}

void CaptureView::initColorImageData(bool free) {
  // The buffer is cleared first, so with free true, or with no screenshot, it ends null instead of
  // holding an older session's pixels.
  picData = QImage();
  if (free || originImage.isNull()) return;
  picData = originImage.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

void CaptureView::dropImages() {
  initColorImageData(true);
  mosaicColor = QBrush();
  mosaicImage = QImage();
  darkImage = QImage();
  originImage = QImage();
  currentImage = QImage();
}

CanvasScene CaptureView::scene() const {
  CanvasScene s;
  s.W = screenRect_.width;
  s.H = screenRect_.height;
  s.originImage = &originImage;
  s.currentImage = &currentImage;
  s.darkImage = &darkImage;
  s.pixels = &picData;
  s.mosaic = &mosaicColor;
  s.param = &captureParam;
  s.state = editor_.captureState();
  s.area = editor_.drawingRect();
  s.handles = editor_.drawDragPoints();
  s.magnifier = editor_.magnifierOn();
  s.magnifierPoint = editor_.magnifierPoint();
  s.isDrawCurrent = editor_.isDrawCurrent();
  s.shapes = &editor_.shapes().shapes();
  s.current = &editor_.shapes().currShape();
  // The scene measures y up from the bottom, but Qt measures it down from the top. With H 1080, a
  // box at y 100 and height 40 gets y 1080 - 100 - 40 = 940.
  if (textBox_ && textBox_->isVisible()) {
    const QRect g = textBox_->geometry();
    s.textBox = Rect{double(g.x()), s.H - g.y() - g.height(), double(g.width()), double(g.height())};
  }
  return s;
}

void CaptureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (originImage.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  // magnifier_ is a member, so whatever PaintCanvas keeps in it lasts from one paint to the next.
  PaintCanvas(painter, scene(), magnifier_);
}

}  // namespace snapwell
