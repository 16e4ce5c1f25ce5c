// What a command asks for, and the area of an automatic capture.
#ifndef SNAPWELL_CORE_CAPTURE_MODE_H_
#define SNAPWELL_CORE_CAPTURE_MODE_H_

#include <cstdint>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/core/geometry.h"

namespace snapwell {

// True for a flag whose remainder after division by 10 (truncated, with the
// sign of the dividend) is AUTO_CAPTURE_PREPARE.
bool IsPrepareFlag(int32_t autoCaptureFlag);

// True for the modes that capture at once.
bool IsAutomatic(int32_t autoCaptureFlag);

// The area of an automatic capture on a W x H capture screen, in window
// points: the whole screen, or for AUTO_CAPTURE_RECT the record's rectangle
// (measured from the top) cut to the screen, since it comes from outside.
Rect AutoCaptureArea(const CaptureParam& param, double W, double H);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_CAPTURE_MODE_H_
