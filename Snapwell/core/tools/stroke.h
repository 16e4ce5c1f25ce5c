// Line widths of the freehand tools by pen size (1, 2 or 6 from the colour bar).
#ifndef SNAPWELL_CORE_TOOLS_STROKE_H_
#define SNAPWELL_CORE_TOOLS_STROKE_H_

namespace snapwell {

// Brush, rectangle and ellipse: the pen size itself.
double BrushWidth(int penSize);
// Highlighter: 8 for 2, 14 for 6, else pen size + 4 (so 5 for 1).
double GlitterWidth(int penSize);
// Mosaic: 12 for 1, 20 for 2, 30 for any other value.
float GetMosaicDrawSizeByPenSize(int penSize);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_TOOLS_STROKE_H_
