#include "Snapwell/core/mosaic.h"

namespace snapwell {

void MosaicInPlace(uint32_t* pixels, int W, int H, size_t stride, int n) {
  if (n <= 0) return;
  uint32_t held = 0;
  for (int r = 0; r < H - 1; ++r) {
    uint32_t* row = pixels + static_cast<size_t>(r) * stride;
    if (r % n != 0) {
      // The whole walked part of the row copies the row above, already done.
      const uint32_t* above = row - stride;
      for (int c = 0; c < W - 1; ++c) row[c] = above[c];
      continue;
    }
    for (int c = 0; c < W - 1; ++c) {
      if (c % n != 0) {
        row[c] = held;
      } else {
        held = row[c];
      }
    }
  }
}

}  // namespace snapwell
