#include "Snapwell/platform/editor/capture_view.h"

namespace snapwell {

CaptureView::CaptureView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void CaptureView::setScreenRect(Rect rect) {
  screenRect = rect;
  resize(int(rect.width), int(rect.height));
}

void CaptureView::reset() {
  drawImageRect = Rect{};
  isDrawCurrent = false;
  isCurrentImgMosaic = false;
}

void CaptureView::initColorImageData(bool free) {
  m_picData = QImage();
  if (free || originImage.isNull()) return;
  m_picData = originImage.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

void CaptureView::setDrawImageRect(Rect rect) { drawImageRect = rect; }

void CaptureView::setImagePaint(bool on, Point at) {
  imagePaint = on;
  imagePaintPoint = at;
}

}  // namespace snapwell
