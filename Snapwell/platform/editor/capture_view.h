// The canvas of the editor window: the images of a session, the parameter
// record, the editor state and the area.
#ifndef SNAPWELL_PLATFORM_EDITOR_CAPTURE_VIEW_H_
#define SNAPWELL_PLATFORM_EDITOR_CAPTURE_VIEW_H_

#include <QBrush>
#include <QImage>
#include <QWidget>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

// Editor states (the ones the automatic capture passes through).
enum : int {
  CAPTURE_STATE_NONE = 0,
  CAPTURE_STATE_SELECTING = 1,
  CAPTURE_STATE_SELECTED = 2,
};

class CaptureView : public QWidget {
  Q_OBJECT

 public:
  explicit CaptureView(QWidget* parent);

  // The canvas takes the capture screen's size.
  void setScreenRect(Rect rect);
  // Drops the shapes of the last session.
  void reset();
  // Frees the pixel buffer; with free false, rebuilds it from originImage.
  void initColorImageData(bool free);
  // The area, in window points.
  void setDrawImageRect(Rect rect);
  void setCaptureState(int state) { captureState = state; }
  // Magnifier on or off at the pointer (window points).
  void setImagePaint(bool on, Point at);
  void setDrawDragPoints(bool on) { drawDragPoints = on; }

  CaptureParam captureParam = CaptureParam::initDefaultValue();
  int captureState = CAPTURE_STATE_NONE;
  Rect screenRect;
  Rect drawImageRect;
  bool drawDragPoints = false;
  bool imagePaint = false;
  Point imagePaintPoint;

  QImage originImage;   // the screenshot
  QImage currentImage;  // the screenshot with the finished shapes painted in
  QImage darkImage;     // the screenshot under black at alpha 0.33
  QImage mosaicImage;   // the block mosaic of the screenshot
  QBrush mosaicColor;   // a repeating pattern of mosaicImage
  QImage m_picData;     // RGBA, premultiplied, top row first
  bool isDrawCurrent = false;
  bool isCurrentImgMosaic = false;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_CAPTURE_VIEW_H_
