// The canvas of the editor window: the images of a session, the parameter
// record and the pixel buffer; it paints what the editor state says.
#ifndef SNAPWELL_PLATFORM_EDITOR_CAPTURE_VIEW_H_
#define SNAPWELL_PLATFORM_EDITOR_CAPTURE_VIEW_H_

#include <QBrush>
#include <QImage>
#include <QWidget>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/editor/editor.h"
#include "Snapwell/core/geometry.h"
#include "Snapwell/platform/editor/painting.h"

namespace snapwell {

class TextBox;

class CaptureView : public QWidget {
  Q_OBJECT

 public:
  CaptureView(QWidget* parent, const Editor& editor);

  // The canvas takes the capture screen's size.
  void setScreenRect(Rect rect);
  // Frees the pixel buffer; with free false, rebuilds it from originImage.
  void initColorImageData(bool free);
  // Drops the session's images.
  void dropImages();
  // The text box whose border the canvas draws.
  void setTextView(const TextBox* textBox) { textBox_ = textBox; }
  // Everything one redraw reads.
  CanvasScene scene() const;

  CaptureParam captureParam = CaptureParam::initDefaultValue();
  QImage originImage;   // the screenshot
  QImage currentImage;  // the screenshot with the finished shapes painted in
  QImage darkImage;     // the screenshot under black at alpha 0.33
  QImage mosaicImage;   // the block mosaic of the screenshot
  QBrush mosaicColor;   // a repeating pattern of mosaicImage
  QImage picData;       // RGBA, premultiplied, top row first

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const Editor& editor_;
  const TextBox* textBox_ = nullptr;
  Rect screenRect_;
  MagnifierMemory magnifier_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_CAPTURE_VIEW_H_
