// Geometry of the text tool's box (window points, y up).
#ifndef SNAPWELL_CORE_EDITOR_TEXT_BOX_H_
#define SNAPWELL_CORE_EDITOR_TEXT_BOX_H_

#include <string_view>

#include "Snapwell/core/editor/shapes.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

// The box's size when it opens, which is also its least size.
inline constexpr double kTextBoxWidth = 60;
inline constexpr double kTextBoxHeight = 30;

// The most characters a line of the box holds; a longer line loses its end.
// The box shows no more of a line than fits within the area (text past its
// edges is cut there, as in the capture) and this many characters reach far
// past a screen's width, while the cost of a key grows with its line.
inline constexpr int kMaxTextBoxLineLength = 4096;

// The frame of a box opened by a press at p: the point lies 10 points below
// the box's top edge.
Rect TextBoxFrame(Point p);

// How far a box with that frame may grow: rightward to the area's right edge,
// downward to its bottom edge (width and height, single precision). Never less
// than the box's least size.
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};
Size TextBoxMaxSize(Rect frame, Rect area);

// The text shape a box with that frame and text commits: painted top-aligned
// and unwrapped 5 points right of the box's left edge.
DrawShape TextShape(Rect frame, const ShapeText& text, const Pen& pen);

// The point size in the title of the font-size control ("16pt" gives 16); 0
// when it starts with no number.
int TextSizeFromTitle(std::string_view title);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_TEXT_BOX_H_
