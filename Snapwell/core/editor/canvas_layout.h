// Where the canvas paints its parts: the dark strips around the area, the
// size label, the text-box border and the magnifier panel, and which pixel
// the magnifier reads. Window points, origin bottom-left, y up.
#ifndef SNAPWELL_CORE_EDITOR_CANVAS_LAYOUT_H_
#define SNAPWELL_CORE_EDITOR_CANVAS_LAYOUT_H_

#include <string>
#include <vector>

#include "Snapwell/core/geometry.h"

namespace snapwell {

// The parts of a W x H screen painted dark around the area: the whole screen
// for an area of width 0, else the left, top, right and bottom strips that
// have a positive width and height. The top and right strips reach one point
// into the area.
std::vector<Rect> DarkStrips(Rect area, double W, double H);

// The lower-left corner of the 70 x 20 size label: 2 points right of the
// area's left edge and 8 above its top, or 28 below its top when that would
// leave a screen H high. Whole numbers.
Point SizeLabelOrigin(Rect area, double H);
// Its text: "%d * %d" with the area's size truncated.
std::string SizeLabelText(Rect area);

// The border around the open text box: a rounded rectangle with radius 3.
Rect TextBoxBorder(Rect boxFrame);

// The magnifier panel: 144 wide, 150 high with a caption line, else 132; the
// upper 88 points show the zoomed pixels.
inline constexpr double kMagnifierWidth = 144;
inline constexpr double kMagnifierZoomHeight = 88;
double MagnifierHeight(bool caption);
// The caption starts 5 points right of the panel's left edge and is cut
// (elided) to end with the separator above it, inside the panel.
inline constexpr double kMagnifierCaptionX = 5;
inline constexpr double kMagnifierCaptionWidth = 132;
// Its lower-left corner: beside the pointer at c for drawType 0, else beside
// the area on a screen W wide.
Point MagnifierOrigin(int drawType, Point c, Rect area, double W, bool caption);
// The screenshot rectangle it zooms, 35 x 21 around c.
Rect MagnifierSource(Point c);

// The pointer position the panel reports: c relative to the screen's
// lower-left corner, each coordinate at least 0.
Point MagnifierPosition(Point c);
// The pixel of a W x H buffer (rows from the top) that holds the colour under
// that position, kept inside the buffer; -1 for an empty buffer.
long long MagnifierPixelIndex(Point position, int W, int H);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_CANVAS_LAYOUT_H_
