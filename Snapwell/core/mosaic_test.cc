/*
 * Checks MosaicInPlace against a direct per-cell formula for several sizes, including 1 x 1, where
 * nothing is walked, and 5 x 2, where only one row is.
 */
#include "Snapwell/core/mosaic.h"

#include <vector>

#include <gtest/gtest.h>

namespace snapwell {
namespace {

TEST(MosaicTest, BlocksTakeTheirTopLeftPixelExceptTheLastRowAndColumn) {
  for (auto [W, H] : {std::pair{9, 7}, std::pair{8, 8}, std::pair{1, 1}, std::pair{5, 2}}) {
    // Three padding pixels per row must come through untouched.
    const size_t stride = W + 3;  // rows wider than the image
    std::vector<uint32_t> orig(stride * H);
    for (size_t i = 0; i < orig.size(); ++i) orig[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint32_t> got = orig;
    MosaicInPlace(got.data(), W, H, stride, 4);
    for (int r = 0; r < H; ++r) {
      for (size_t c = 0; c < stride; ++c) {
        uint32_t want = orig[r * stride + c];
        // Inside the walked area a cell takes its block's top-left value: with n 4, row 5 column 6
        // takes row 4 column 4.
        if (r < H - 1 && static_cast<int>(c) < W - 1) want = orig[(r / 4 * 4) * stride + c / 4 * 4];
        ASSERT_EQ(got[r * stride + c], want) << W << "x" << H << " at " << r << "," << c;
      }
    }
  }
}

}  // namespace
}  // namespace snapwell
