// The prepare window's layout and the rule that keeps it on the screen while
// it is dragged. Frames are in window points from the bottom-left corner,
// y up.
#ifndef SNAPWELL_CORE_EDITOR_PREPARE_LAYOUT_H_
#define SNAPWELL_CORE_EDITOR_PREPARE_LAYOUT_H_

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

inline constexpr double kPrepareWidth = 280;
inline constexpr double kPrepareHeight = 185;
inline constexpr Color kPrepareBackground{208 / 255.0, 235 / 255.0, 1, 220 / 255.0};

inline constexpr Rect kPrepareCloseFrame{253, 160, 20, 20};
inline constexpr Rect kPrepareCloseImageRect{0, 0, 20, 20};
inline constexpr Rect kPrepareStartFrame{95, 45, 90, 40};
inline constexpr Color kPrepareStartFill{47 / 255.0, 71 / 255.0, 82 / 255.0, 20 / 255.0};
inline constexpr Rect kPrepareTitleFrame{15, 155, 250, 25};
inline constexpr Rect kPreparePrompt1Frame{31, 115, 250, 20};
inline constexpr Rect kPreparePrompt2Frame{31, 100, 250, 20};
inline constexpr Color kPreparePromptColor{33 / 255.0, 33 / 255.0, 33 / 255.0, 1};

// The drawing under the controls: the title band, the separator under it and
// the frame, the lines 0.9 points wide in one colour.
inline constexpr Rect kPrepareBand{0, 155, 280, 30};
inline constexpr Color kPrepareBandColor{44 / 255.0, 112 / 255.0, 183 / 255.0, 185 / 255.0};
inline constexpr double kPrepareSeparatorY = 155;
inline constexpr double kPrepareLineWidth = 0.9;
inline constexpr Color kPrepareLineColor{47 / 255.0, 71 / 255.0, 82 / 255.0, 230 / 255.0};

// The flat colour button's border, normally and while hovered.
inline constexpr Color kColorButtonBorder{181 / 255.0, 199 / 255.0, 206 / 255.0, 1};
inline constexpr Color kColorButtonHoverBorder{115 / 255.0, 174 / 255.0, 231 / 255.0, 1};

// The window's new origin (y up) during a drag: the origin moved by
// current - press (both in window points), then raised to 0 where negative
// and lowered so that the window ends within a screen of the given size with
// its origin at (0, 0).
Point DraggedOrigin(Point origin, Point press, Point current, double windowWidth, double windowHeight,
                    double screenWidth, double screenHeight);

// A frame given with y up, as the y-down frame of the same place in a
// container of the given height.
Rect FlipY(Rect frame, double containerHeight);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_PREPARE_LAYOUT_H_
