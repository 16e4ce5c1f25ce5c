/*
 * Holds the editor's constant bar tables and works out where the toolbar, the colour bar and the
 * font-size list go. The button, palette, font-size and tool tables are fixed data, looked up by
 * action or by tag. PlaceBars takes the four bar sizes as an argument, and CurrentBarSizes builds
 * them from the globals the editor may overwrite. PlaceBars first places the toolbar beside the
 * area, then places the colour bar relative to the toolbar. PullDownListFrame and PointInBar are
 * separate geometry helpers that share no state.
 */
#include "Snapwell/core/editor/bar_layout.h"

#include <algorithm>
#include <cctype>

namespace snapwell {

// These are starting values only. CurrentBarSizes reads them when it is called, so a change made
// before that call is what PlaceBars sees.
int32_t gl_toolbarWidth = 384;
int32_t gl_toolbarHeight = 36;
int32_t gl_colorbarWidth = 312;
int32_t gl_colorbarHeight = 36;

namespace {

constexpr Rect kIcon{0, 0, 16, 16};

// Every tool button sits at y 10 with a 16 x 16 frame and draws its whole 16 x 16 icon unscaled.
constexpr BarButtonSpec Tool(BarAction action, double x, const char* image, const char* hover,
                             const char* tooltipKey, const char* disable = nullptr) {
  return BarButtonSpec{action, Rect{x, 10, 16, 16}, image, kIcon, kIcon, hover, disable, tooltipKey};
}

// Editor states the tools set.
constexpr int kStateText = 5;
constexpr int kStateGlitter = 6;
constexpr int kStateBrush = 7;
constexpr int kStateMosaic = 8;
constexpr int kStateArrow = 9;
constexpr int kStateEllipse = 10;
constexpr int kStateRect = 11;

// The cast truncates toward zero, so 214.3 becomes 214 and -39.5 becomes -39.
int32_t Trunc(double v) { return static_cast<int32_t>(v); }

}  // namespace

// The seven tools sit 32 apart from x 16. The separator, 1 wide, is at 240. The last four buttons
// sit 32 apart from 257, so finish ends at 369, inside the 384-wide bar.
const std::array<BarButtonSpec, 12> kToolbarButtons = {
    Tool(BarAction::kRect, 16, "Rectangle", "Rectangle_h", "rectangle"),
    Tool(BarAction::kEllipse, 48, "Circle", "Circle_h", "circle"),
    Tool(BarAction::kArrow, 80, "Arrow", "Arrow_h", "arrow"),
    Tool(BarAction::kBrush, 112, "Brush", "Brush_h", "brush"),
    Tool(BarAction::kGlitter, 144, "glitter", "glitter_h", "glitter"),
    Tool(BarAction::kMosaic, 176, "mosaic", "mosaic_h", "mosaic"),
    Tool(BarAction::kText, 208, "Text", "Text_h", "text"),
    BarButtonSpec{BarAction::kNone, Rect{240, 10, 1, 12}, "split", kSeparatorImageRect, kSeparatorImageRect,
                  nullptr, nullptr, nullptr},
    Tool(BarAction::kUndo, 257, "Undo", "Undo_h", "undo", "Undo_disable"),
    Tool(BarAction::kSave, 289, "Save", "Save_h", "save"),
    Tool(BarAction::kCancel, 321, "Exit", "Exit_h", "exit"),
    Tool(BarAction::kFinish, 353, "Finish", "Finish_h", "finish"),
};

const std::array<BarButtonSpec, 3> kPenSizeButtons = {
    BarButtonSpec{BarAction::kLittle, Rect{14, 13, 10, 10}, "pointsmall", Rect{0, 0, 6, 6}, Rect{2, 2, 6, 6},
                  "pointsmall_h", nullptr, nullptr},
    BarButtonSpec{BarAction::kMid, Rect{34, 13, 10, 10}, "pointmiddle", Rect{0, 0, 10, 10},
                  Rect{0, 0, 10, 10}, "pointmiddle_h", nullptr, nullptr},
    BarButtonSpec{BarAction::kBig, Rect{54, 11, 14, 14}, "point_big", Rect{0, 0, 14, 14}, Rect{0, 0, 14, 14},
                  "point_big_h", nullptr, nullptr},
};

int PenSizeOf(BarAction action) {
  switch (action) {
    case BarAction::kLittle:
      return 1;
    case BarAction::kMid:
      return 2;
    case BarAction::kBig:
      return 6;
    default:
      return 0;
  }
}

const std::array<PaletteEntry, 7> kPalette = {
    PaletteEntry{Color{1, 0, 0, 1}, "red"},
    PaletteEntry{Color{255 / 255.0, 218 / 255.0, 0, 1}, "yellow"},
    PaletteEntry{Color{17 / 255.0, 129 / 255.0, 254 / 255.0, 1}, "blue"},
    PaletteEntry{Color{29 / 255.0, 172 / 255.0, 29 / 255.0, 1}, "green"},
    PaletteEntry{Color{0, 0, 0, 1}, "black"},
    PaletteEntry{Color{109 / 255.0, 109 / 255.0, 109 / 255.0, 1}, "gray"},
    PaletteEntry{Color{1, 1, 1, 1}, "white"},
};

// The tag is not range-checked. Tag 6 gives 95 + 144 = 239, and any other int still yields a
// frame.
Rect PaletteFrame(int tag) { return Rect{95.0 + 24.0 * tag, 10, 16, 16}; }

// The two 12pt titles differ only in trailing blanks, which FontSizeFromTitle stops before, so
// both give 12.
const std::array<std::string_view, 10> kFontSizeItems = {"12pt ", "12pt  ", "14pt", "16pt", "18pt",
                                                         "20pt",  "24pt",   "30pt", "36pt", "48pt"};

int FontSizeFromTitle(std::string_view title) {
  size_t i = 0;
  while (i < title.size() && std::isspace(static_cast<unsigned char>(title[i]))) ++i;
  bool negative = false;
  if (i < title.size() && (title[i] == '+' || title[i] == '-')) negative = title[i++] == '-';
  int64_t n = 0;
  // Parsing stops at the first non-digit. The value is built in 64 bits, and n is at most
  // INT32_MAX before each step, so n * 10 + 9 cannot overflow. Past that range the result
  // saturates, so "-2147483648" returns exactly INT32_MIN.
  for (; i < title.size() && std::isdigit(static_cast<unsigned char>(title[i])); ++i) {
    n = n * 10 + (title[i] - '0');
    if (n > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int>(negative ? -n : n);
}

const std::array<ToolSpec, 7> kTools = {
    ToolSpec{BarAction::kRect, kStateRect, false, false, nullptr},
    ToolSpec{BarAction::kEllipse, kStateEllipse, false, false, nullptr},
    ToolSpec{BarAction::kArrow, kStateArrow, false, false, "onArrow"},
    ToolSpec{BarAction::kBrush, kStateBrush, false, false, "onBrush"},
    ToolSpec{BarAction::kGlitter, kStateGlitter, false, false, "onGlitter"},
    ToolSpec{BarAction::kMosaic, kStateMosaic, false, true, "onMosaic"},
    ToolSpec{BarAction::kText, kStateText, true, false, "onText"},
};

// Linear search. The pointer refers into the static table, so it stays valid. Undo, save, cancel,
// finish and the pen sizes return nullptr.
const ToolSpec* ToolOf(BarAction action) {
  for (const ToolSpec& tool : kTools) {
    if (tool.action == action) return &tool;
  }
  return nullptr;
}

BarSizes CurrentBarSizes() {
  return BarSizes{gl_toolbarWidth, gl_toolbarHeight, gl_colorbarWidth, gl_colorbarHeight};
}

BarPlacement PlaceBars(Rect area, double screenHeight, const BarSizes& sizes, bool withColorbar,
                       bool mosaic) {
  const double x = area.x, y = area.y, w = area.width, h = area.height, S = screenHeight;
  const int32_t TW = sizes.toolbarWidth, TH = sizes.toolbarHeight;
  const int32_t CW = sizes.colorbarWidth, CH = sizes.colorbarHeight;

  // The toolbar's right edge 3 points left of the area's, within the screen
  // on the left; below the area by default.
  int32_t tx = Trunc(x + w - TW - 3);
  if (tx < 0) tx = 0;
  // For area (100, 300, 500, 200) with a 384 x 36 toolbar, tx is 213 and ty is 261.
  int32_t ty = Trunc(y - TH - 3);

  BarPlacement placement;
  // For a whole-screen area on a 900-high screen, ty goes from -39 to 903 and then to 861.
  if (!withColorbar) {
    if (ty < 0) ty = Trunc(y + h + 3);                     // above the area
    if (ty + TH + 3 > S) ty = Trunc(y + h - TH - 3);       // inside, under its top edge
    placement.toolbar = Rect{double(tx), double(ty), double(TW), double(TH)};
    return placement;
  }

  int32_t cy;
  // The colour bar goes below the toolbar only when ty is at least TH + 3 + CH (75 with the
  // default sizes). Otherwise both bars go above the area with the colour bar on top: area y 100,
  // h 200 gives ty 303 and cy 342.
  if (TH + 3 + CH > ty) {
    ty = Trunc(y + h + 3);
    cy = ty + TH + 3;
  } else {
    cy = ty - CH - 3;
  }
  // When the pair would pass the screen's top, both move inside under the area's top edge, with
  // the colour bar below. A whole-screen area gives 861 and 822.
  if (ty + TH + CH + 6 > S) {
    ty = Trunc(y + h - TH - 3);
    cy = ty - 3 - CH;
  }
  placement.toolbar = Rect{double(tx), double(ty), double(TW), double(TH)};

  // The mosaic colour bar holds only the pen sizes and the logo, centred on
  // the place of the full bar (computed in single precision).
  double cx = tx, cw = CW;
  if (mosaic) {
    const float shortWidth = kShortStartPos + 40;
    cw = shortWidth;
    // With the default sizes, shortWidth is 135, and 213 + (312 - 135) * 0.5 = 301.5, which
    // truncates to 301.
    cx = Trunc(static_cast<float>(tx) + (static_cast<float>(CW) - shortWidth) * 0.5f);
  }
  placement.colorbar = Rect{cx, double(cy), cw, double(CH)};
  return placement;
}

Rect PullDownListFrame(Rect control, double listWidth, double listHeight, double W, double H) {
  const double below = control.y;
  const double above = H - (control.y + control.height);
  // The list opens under the control whenever it fits there. If it fits on neither side, it takes
  // the side with more room, and a tie also goes under.
  const bool under = listHeight <= below || (listHeight > above && below >= above);
  const double y = under ? control.y - listHeight : control.y + control.height;
  // A list wider than the screen starts at x 0.
  const double x = std::max(0.0, std::min(control.x, W - listWidth));
  return Rect{x, y, listWidth, listHeight};
}

// The ranges are half-open, so a point on an edge shared by two adjacent frames lies in only one
// of them, and a zero-size bar contains no point.
bool PointInBar(Point p, Rect bar) {
  return p.x >= bar.x && p.x < bar.x + bar.width && p.y >= bar.y && p.y < bar.y + bar.height;
}

}  // namespace snapwell
