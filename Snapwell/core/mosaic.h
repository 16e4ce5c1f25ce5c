// The block mosaic of an image.
#ifndef SNAPWELL_CORE_MOSAIC_H_
#define SNAPWELL_CORE_MOSAIC_H_

#include <cstddef>
#include <cstdint>

namespace snapwell {

// Turns a W x H buffer of 32-bit pixels (rows of stride pixels, the first row
// the top row) into its block mosaic in place: every n x n block whose
// top-left corner lies at multiples of n takes the value of that corner.
// The last row and the last column are left as they are.
void MosaicInPlace(uint32_t* pixels, int W, int H, size_t stride, int n);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_MOSAIC_H_
