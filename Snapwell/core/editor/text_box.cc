/*
 * Places, bounds and commits the text tool's box, and reads the font size from a control title.
 */
#include "Snapwell/core/editor/text_box.h"

#include <algorithm>
#include <limits>

namespace snapwell {

Rect TextBoxFrame(Point p) { return Rect{p.x, p.y - 20, kTextBoxWidth, kTextBoxHeight}; }

Size TextBoxMaxSize(Rect frame, Rect area) {
  const float w = static_cast<float>(area.x + area.width - frame.x);
  // The height counts down from the box's top edge, frame.y + 30, to the area's bottom edge.
  const float h = static_cast<float>(frame.y + kTextBoxHeight - area.y);
  return Size{std::max<double>(w, kTextBoxWidth), std::max<double>(h, kTextBoxHeight)};
}

DrawShape TextShape(Rect frame, const ShapeText& text, const Pen& pen) {
  DrawShape s;
  s.type = SHAPE_TYPE_TEXT;
  s.pen = pen;
  s.textString = text;
  s.startPoint = Point{frame.x + 4, frame.y + 4};
  s.textRect = Rect{frame.x + 5, frame.y, frame.width, frame.height};
  s.rect = Rect{frame.x + 5, frame.y, std::numeric_limits<float>::max(), frame.height};
  return s;
}

int TextSizeFromTitle(std::string_view title) {
  int value = 0;
  for (char c : title) {
    // Stopping once value passes 100000 keeps value * 10 + 9 within int; "16pt" reads 1, then 16,
    // then stops at p.
    if (c < '0' || c > '9' || value > 100000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace snapwell
