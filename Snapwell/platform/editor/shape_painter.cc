// Shapes: rectangles, ellipses, arrows, freehand strokes and text.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include "Snapwell/core/tools/arrow.h"
#include "Snapwell/core/tools/stroke.h"
#include "Snapwell/platform/editor/painting.h"

namespace snapwell {

namespace {

// Butt caps and miter joins for every outline and stroke.
QPen StrokePen(const QBrush& brush, double width) {
  // Flat caps end strokes exactly at their end points, and miter joins keep rectangle corners
  // square.
  return QPen(brush, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

void StrokeFreehand(QPainter& painter, const DrawShape& s, const QPen& pen, double H) {
  if (s.path.empty()) return;
  // A shape with no points paints nothing; each further point adds a straight segment, so the
  // stroke is a polyline through the points.
  QPainterPath path(ToQt(s.path[0], H));
  for (size_t i = 1; i < s.path.size(); ++i) path.lineTo(ToQt(s.path[i], H));
  painter.strokePath(path, pen);
}

void PaintText(QPainter& painter, const DrawShape& s, double H) {
  QFont font("Arial");
  // A text size of zero or less falls back to 12 pixels, as TextBox::applyPen does, so committed
  // text matches the box it was typed in.
  font.setPixelSize(s.textString.pointSize > 0 ? s.textString.pointSize : 12);
  painter.setFont(font);
  painter.setPen(ToQColor(s.textString.color));
  const QFontMetricsF metrics(font);
  // Lines from the rectangle's top edge down, unwrapped.
  double baseline = H - (s.rect.y + s.rect.height) + metrics.ascent();
  // The first baseline lies one ascent below the rectangle's top edge in y-down terms: with H 600,
  // y 100, height 50 and ascent 11, it is 600 - 150 + 11 = 461.
  std::istringstream lines(s.textString.text);
  std::string line;
  while (std::getline(lines, line)) {
    painter.drawText(QPointF(s.rect.x, baseline), QString::fromStdString(line));
    // Each line steps by the same rounded advance that fitText uses to size the box.
    baseline += TextLineAdvance(font);
  }
}

}  // namespace

// Rounded up to whole pixels so that every line takes the same height; a spacing of 13.8 steps 14
// per line.
double TextLineAdvance(const QFont& font) { return std::ceil(QFontMetricsF(font).lineSpacing()); }

QColor ToQColor(const Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

void PaintShape(QPainter& painter, const DrawShape& s, const ShapeContext& context) {
  const double H = context.H;
  const QColor color = ToQColor(s.pen.color);
  // Saving and restoring keeps the hints, pen, brush and brush origin set below from reaching the
  // next shape.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  switch (s.type) {
    case SHAPE_TYPE_RECT:
      painter.setPen(StrokePen(color, BrushWidth(s.pen.size)));
      painter.drawRect(ToQt(s.rect, H));
      break;
    case SHAPE_TYPE_ELLIPSE:
      painter.setPen(StrokePen(color, BrushWidth(s.pen.size)));
      painter.drawEllipse(ToQt(s.rect, H));
      break;
    case SHAPE_TYPE_ARROW: {
      QPolygonF polygon;
      for (Point p : ArrowPolygon(s.startPoint, s.endPoint, s.pen.size)) polygon << ToQt(p, H);
      // With no points there is nothing to fill; otherwise the arrow is a filled polygon without
      // an outline.
      if (polygon.isEmpty()) break;
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawPolygon(polygon);
      break;
    }
    case SHAPE_TYPE_TEXT:
      PaintText(painter, s, H);
      break;
    case SHAPE_TYPE_BRUSH:
      StrokeFreehand(painter, s, StrokePen(color, BrushWidth(s.pen.size)), H);
      break;
    case SHAPE_TYPE_GLITTER: {
      QColor half = color;
      // Glitter uses the pen colour at half alpha, whatever alpha the colour had.
      half.setAlphaF(0.5f);
      StrokeFreehand(painter, s, StrokePen(half, GlitterWidth(s.pen.size)), H);
      break;
    }
    case SHAPE_TYPE_MOSAIC: {
      // The mosaic width is cut to whole pixels before use.
      const double width = static_cast<int>(GetMosaicDrawSizeByPenSize(s.pen.size));
      // A null brush, or one without a style, counts as no pattern, and the stroke falls back to
      // the pen colour.
      const bool pattern = context.mosaic && context.mosaic->style() != Qt::NoBrush;
      // Without antialiasing, the pattern's block edges stay hard.
      painter.setRenderHint(QPainter::Antialiasing, false);
      // Anchoring the pattern at the canvas's top-left lines its blocks up with the screenshot's,
      // so strokes reveal the mosaic in place.
      painter.setBrushOrigin(0, 0);
      StrokeFreehand(painter, s, StrokePen(pattern ? *context.mosaic : QBrush(color), width), H);
      break;
    }
    default:
      break;
  }
  painter.restore();
}

}  // namespace snapwell
