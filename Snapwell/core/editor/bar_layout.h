// The editor's toolbar and colour bar as tables, where they go next to the
// area, and the pure rules of their controls. Frames are in points with the
// origin at the bottom-left of their bar (or window) and y up.
#ifndef SNAPWELL_CORE_EDITOR_BAR_LAYOUT_H_
#define SNAPWELL_CORE_EDITOR_BAR_LAYOUT_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

// Sizes of the toolbar and of the full colour bar; the editor sets them just
// before it builds the bars.
extern int32_t gl_toolbarWidth;
extern int32_t gl_toolbarHeight;
extern int32_t gl_colorbarWidth;
extern int32_t gl_colorbarHeight;

// What a bar button does when clicked.
enum class BarAction {
  kNone,  // separators and the logo
  kRect,
  kEllipse,
  kArrow,
  kBrush,
  kGlitter,
  kMosaic,
  kText,
  kUndo,
  kSave,
  kCancel,
  kFinish,
  kLittle,
  kMid,
  kBig,
};

// One image button of a bar. Image names are resource names; nullptr means
// none.
struct BarButtonSpec {
  BarAction action;
  Rect frame;
  const char* image;
  Rect src;  // within the image
  Rect dst;  // within the button
  const char* hoverImage;
  const char* disableImage;
  const char* tooltipKey;
};

// The toolbar, left to right: seven tools, a separator, undo, save, cancel
// and finish.
extern const std::array<BarButtonSpec, 12> kToolbarButtons;
// The colour bar's pen-size buttons: sizes 1, 2 and 6.
extern const std::array<BarButtonSpec, 3> kPenSizeButtons;
// The pen size a pen-size action sets (0 for other actions).
int PenSizeOf(BarAction action);

// The rest of the colour bar.
inline constexpr Rect kFontSizeFrame{16, 9, 54, 18};
inline constexpr Rect kSplitLine2Frame{86, 12, 1, 12};
inline constexpr Rect kColorHolderFrame{86, 5, 29, 29};
inline constexpr Rect kPaletteSeparatorFrame{271, 12, 1, 12};
inline constexpr Rect kSeparatorImageRect{0, 0, 1, 12};
inline constexpr Rect kLogoFrame{280, 6, 24, 24};
inline constexpr float kShortStartPos = 95;  // logo x while the palette is hidden
inline constexpr float kFullStartPos = 280;  // logo x while the palette is shown
inline constexpr Color kBarColor{24 / 255.0, 24 / 255.0, 24 / 255.0, 1};

// The palette, in tag order; button i has the frame (95 + 24 i, 10, 16, 16)
// and shows its colour image (0, 0, 12, 12) at (2, 2, 12, 12) over
// "color_selected" while hovered or selected.
struct PaletteEntry {
  Color color;
  const char* image;
};
extern const std::array<PaletteEntry, 7> kPalette;
Rect PaletteFrame(int tag);
inline constexpr Rect kPaletteImageSrc{0, 0, 12, 12};
inline constexpr Rect kPaletteImageDst{2, 2, 12, 12};
inline constexpr Rect kPaletteSelectedRect{0, 0, 16, 16};

// The font-size pull-down's items, in order, and its title at creation.
extern const std::array<std::string_view, 10> kFontSizeItems;
inline constexpr std::string_view kFontSizeInitialTitle = "16pt";
// The text size a title stands for: its leading decimal integer (after
// blanks, with an optional sign), 0 when it has none.
int FontSizeFromTitle(std::string_view title);

// What choosing a tool does besides selecting its button.
struct ToolSpec {
  BarAction action;
  int state;            // the editor state it sets
  bool textType;        // the font-size pull-down instead of the pen sizes
  bool hidePalette;     // the short colour bar (mosaic)
  const char* logLine;  // nullptr: none
};
extern const std::array<ToolSpec, 7> kTools;
// The tool of an action, or nullptr.
const ToolSpec* ToolOf(BarAction action);

// Where the bars go for an area (window points, y up) on a screen of the
// given height. The colour bar is zero when it is not shown.
struct BarPlacement {
  Rect toolbar;
  Rect colorbar;
  bool operator==(const BarPlacement&) const = default;
};
struct BarSizes {
  int32_t toolbarWidth;
  int32_t toolbarHeight;
  int32_t colorbarWidth;
  int32_t colorbarHeight;
};
// The sizes as the editor has set them.
BarSizes CurrentBarSizes();
// withColorbar: place the colour bar as well; mosaic: the editor is in the
// mosaic state, which makes the colour bar short and centred.
BarPlacement PlaceBars(Rect area, double screenHeight, const BarSizes& sizes, bool withColorbar,
                       bool mosaic);

// Where the font-size pull-down's list of listWidth x listHeight opens for
// the pull-down at control, on a W x H screen (screen points, y up): under
// the control with their left edges aligned when it has room there, else
// over it, else on the side with more room; never over the control. It is
// kept within the screen's width.
Rect PullDownListFrame(Rect control, double listWidth, double listHeight, double W, double H);

// A point lies in a bar when x is at least its minimum and less than its
// maximum, and the same for y.
bool PointInBar(Point p, Rect bar);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_EDITOR_BAR_LAYOUT_H_
