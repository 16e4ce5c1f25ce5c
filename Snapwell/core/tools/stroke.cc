/*
 * Maps a pen size to the width of the brush, highlighter and mosaic tools; sizes outside each
 * tool's own list get a formula or a default.
 */
#include "Snapwell/core/tools/stroke.h"

namespace snapwell {

double BrushWidth(int penSize) { return penSize; }

double GlitterWidth(int penSize) {
  if (penSize == 2) return 8;
  if (penSize == 6) return 14;
  return static_cast<double>(penSize) + 4;
}

float GetMosaicDrawSizeByPenSize(int penSize) {
  if (penSize == 1) return 12;
  if (penSize == 2) return 20;
  return 30;
}

}  // namespace snapwell
