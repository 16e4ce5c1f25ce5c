// Painting the editor's canvas and its shapes with QPainter.
//
// Everything is given in window points (origin bottom-left, y up) and turned
// into Qt's y-down coordinates of a W x H canvas at each drawing call.
#ifndef SNAPWELL_PLATFORM_EDITOR_PAINTING_H_
#define SNAPWELL_PLATFORM_EDITOR_PAINTING_H_

#include <array>
#include <optional>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/editor/shapes.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

// Window points to Qt coordinates on a canvas H points high.
inline QPointF ToQt(Point p, double H) { return QPointF(p.x, H - p.y); }
inline QRectF ToQt(Rect r, double H) { return QRectF(r.x, H - r.y - r.height, r.width, r.height); }
QColor ToQColor(const Color& c);

// What a shape is painted with besides itself: the canvas height and the
// mosaic pattern (none before the first screenshot; mosaic strokes then use
// the pen colour). The pattern is laid out from the canvas's top-left corner,
// which is the screenshot's.
struct ShapeContext {
  double H = 0;
  const QBrush* mosaic = nullptr;
};

// The distance from one line of text to the next in font, as the text box
// lays its lines out (whole points), so committed text keeps the box's lines.
double TextLineAdvance(const QFont& font);

// Paints one shape from its geometry.
void PaintShape(QPainter& painter, const DrawShape& shape, const ShapeContext& context);

// Everything one redraw of the canvas reads.
struct CanvasScene {
  double W = 0;
  double H = 0;
  const QImage* originImage = nullptr;   // the screenshot; nothing is painted without it
  const QImage* currentImage = nullptr;  // the screenshot with the finished shapes
  const QImage* darkImage = nullptr;
  const QImage* pixels = nullptr;        // RGBA bytes, rows from the top (may be null)
  const QBrush* mosaic = nullptr;
  const CaptureParam* param = nullptr;
  int state = 0;
  Rect area;
  bool handles = false;
  bool magnifier = false;
  Point magnifierPoint;
  bool isDrawCurrent = false;
  const std::vector<DrawShape>* shapes = nullptr;
  const DrawShape* current = nullptr;
  std::optional<Rect> textBox;  // the open text box's frame
};

// The colour the magnifier showed last; it repeats while no buffer exists.
struct MagnifierMemory {
  std::array<uint8_t, 3> rgb{0, 0, 0};
};

// The whole redraw: the area's content and shapes, the text-box border, the
// dark strips, the outline, the handles, the size label and the magnifier.
void PaintCanvas(QPainter& painter, const CanvasScene& scene, MagnifierMemory& memory);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_PAINTING_H_
