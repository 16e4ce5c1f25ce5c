// The canvas: area content, dark strips, outline, handles, size label,
// text-box border and magnifier.
#include <cstdio>

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPen>

#include "Snapwell/core/editor/area.h"
#include "Snapwell/core/editor/canvas_layout.h"
#include "Snapwell/core/editor/editor.h"
#include "Snapwell/platform/editor/painting.h"

namespace snapwell {

namespace {

// One label font, built once on first use and shared by every label this file draws.
const QFont& LabelFont() {
  static const QFont font = [] {
    QFont f("Arial");
    f.setPixelSize(12);
    return f;
  }();
  return font;
}

// Text whose line box has its lower-left corner at p.
void DrawTextAt(QPainter& painter, Point p, const QString& text, const QColor& color, double H) {
  painter.setFont(LabelFont());
  painter.setPen(color);
  const QFontMetricsF metrics(LabelFont());
  // Qt's drawText takes a baseline in top-down coordinates: p.y is flipped against the canvas
  // height, then raised by the descent. For example, with H 600, p.y 100 and descent 3, the
  // baseline lands at 497.
  painter.drawText(QPointF(p.x, H - p.y - metrics.descent()), text);
}

// Copies the rectangle r of image onto the same rectangle of the canvas.
void CopyImageRect(QPainter& painter, const QImage& image, Rect r, double H) {
  const QRectF q = ToQt(r, H);
  // Source mode replaces the canvas pixels, alpha included, instead of blending over them;
  // SourceOver is put back so that later drawing blends again.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(q, image, q);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void PaintSizeLabel(QPainter& painter, const CanvasScene& s) {
  // An area of zero width gets no label.
  if (s.area.width == 0) return;
  const Point o = SizeLabelOrigin(s.area, s.H);
  QPainterPath box;
  box.addRoundedRect(ToQt(Rect{o.x, o.y, 70, 20}, s.H), 4, 4);
  painter.fillPath(box, QColor(0, 0, 0, 210));
  DrawTextAt(painter, Point{o.x + 5, o.y + 3}, QString::fromStdString(SizeLabelText(s.area)), Qt::white, s.H);
}

void PaintMagnifier(QPainter& painter, const CanvasScene& s, MagnifierMemory& memory) {
  const bool caption = !s.param->SetMagnifierLogoText.empty();
  // The box is taller when a caption is set.
  const double B = MagnifierHeight(caption);
  const Point c = s.magnifierPoint;
  const Point o = MagnifierOrigin(s.param->DrawType, c, s.area, s.W, caption);
  const double px = o.x, py = o.y, H = s.H;

  // The zoomed pixels, unsmoothed.
  const QRectF source = ToQt(MagnifierSource(c), H);
  // Smoothing is off so that each source pixel shows as a sharp block. The zoom fills the box's
  // top kMagnifierZoomHeight points and leaves the lower part for text.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(ToQt(Rect{px + 1, py + B - kMagnifierZoomHeight, kMagnifierWidth, kMagnifierZoomHeight}, H),
                    *s.originImage, source);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0, 0, 0, 230), 1));
  painter.drawRect(ToQt(Rect{px, py, kMagnifierWidth, B}, H));
  // The lower part, B minus the zoom height, is darkened behind the coordinate and colour text.
  painter.fillRect(ToQt(Rect{px, py, kMagnifierWidth, B - kMagnifierZoomHeight}, H), QColor(0, 0, 0, 210));

  // A vertical line at px+72 and a horizontal one at py+B-44 cross over the zoomed part; they are
  // 4 wide and half transparent.
  QPainterPath cross;
  cross.moveTo(ToQt(Point{px + 72, py + B - 88}, H));
  cross.lineTo(ToQt(Point{px + 72, py + B - 1}, H));
  cross.moveTo(ToQt(Point{px + 1, py + B - 44}, H));
  cross.lineTo(ToQt(Point{px + 144, py + B - 44}, H));
  painter.strokePath(cross, QPen(QColor(255, 125, 65, 150), 4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));

  if (caption) {
    const QColor orange(215, 140, 85);
    painter.setPen(QPen(orange, 0.9));
    painter.drawLine(ToQt(Point{px + 4, py + 36}, H), ToQt(Point{px + 137, py + 36}, H));
    // A caption wider than kMagnifierCaptionWidth is cut on the right with an ellipsis.
    const QString shown = QFontMetricsF(LabelFont()).elidedText(
        QString::fromStdString(s.param->SetMagnifierLogoText), Qt::ElideRight, kMagnifierCaptionWidth);
    DrawTextAt(painter, Point{px + kMagnifierCaptionX, py + 42}, shown, orange, H);
  }

  const Point d = MagnifierPosition(c);
  char text[64];
  std::snprintf(text, sizeof text, "(%d, %d)", static_cast<int>(d.x), static_cast<int>(d.y));
  DrawTextAt(painter, Point{px + 8, py + 18}, text, Qt::white, H);

  if (s.pixels && !s.pixels->isNull()) {
    const int w = s.pixels->width(), h = s.pixels->height();
    // A negative index leaves memory.rgb unchanged, so the label keeps the last colour read.
    // Otherwise row is index / w and column is index % w at 4 bytes per pixel: with w 100 and
    // index 250, that is row 2 at byte 200.
    const long long index = MagnifierPixelIndex(d, w, h);
    if (index >= 0) {
      const uchar* pixel = s.pixels->constScanLine(static_cast<int>(index / w)) + (index % w) * 4;
      memory.rgb = {pixel[0], pixel[1], pixel[2]};
    }
  }
  std::snprintf(text, sizeof text, "RGB:#%02x%02x%02x", memory.rgb[0], memory.rgb[1], memory.rgb[2]);
  DrawTextAt(painter, Point{px + 8, py + 2}, text, Qt::white, H);
}

}  // namespace

void PaintCanvas(QPainter& painter, const CanvasScene& s, MagnifierMemory& memory) {
  if (!s.originImage || s.originImage->isNull()) return;
  const double H = s.H;
  const ShapeContext context{H, s.mosaic};

  // The area's content.
  const bool current = s.isDrawCurrent && s.currentImage && !s.currentImage->isNull();
  // When the current image is drawn it is copied alone, and the shape list is not painted over it;
  // otherwise the origin image is copied and every shape is painted on top.
  CopyImageRect(painter, current ? *s.currentImage : *s.originImage, s.area, H);
  if (!current && s.shapes) {
    for (const DrawShape& shape : *s.shapes) PaintShape(painter, shape, context);
  }
  // The shape in progress goes on top, except in text state, where the text box border is drawn
  // instead.
  if (s.current && s.current->type != SHAPE_TYPE_NONE && s.state != CAPTURE_STATE_TEXT) {
    PaintShape(painter, *s.current, context);
  }

  painter.setRenderHint(QPainter::Antialiasing, true);
  if (s.state == CAPTURE_STATE_TEXT && s.textBox) {
    QPainterPath border;
    border.addRoundedRect(ToQt(TextBoxBorder(*s.textBox), H), 3, 3);
    painter.strokePath(border, QPen(ToQColor(s.param->EditBorderColor), 2));
  }

  // The dark image is copied only into the strips DarkStrips gives for the area, canvas width and
  // height.
  if (s.darkImage && !s.darkImage->isNull()) {
    for (const Rect& strip : DarkStrips(s.area, s.W, H)) CopyImageRect(painter, *s.darkImage, strip, H);
  }

  const QColor track = ToQColor(s.param->TrackColor);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(track, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  // The outline is skipped only when width and height are both zero.
  if (s.area.width != 0 || s.area.height != 0) painter.drawRect(ToQt(s.area, H));
  // Handles are drawn only in states at or before CAPTURE_STATE_RESIZING in the enum's order.
  if (s.handles && s.state <= CAPTURE_STATE_RESIZING) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    for (const Rect& r : HandleRects(s.area)) painter.drawEllipse(ToQt(r, H));
  }

  PaintSizeLabel(painter, s);
  // The magnifier is painted last, so it lies over everything else.
  if (s.magnifier) PaintMagnifier(painter, s, memory);
}

}  // namespace snapwell
