/*
 * Classifies capture flags and finds the area an automatic capture covers.
 */
#include "Snapwell/core/capture_mode.h"

namespace snapwell {

bool IsPrepareFlag(int32_t autoCaptureFlag) { return autoCaptureFlag % 10 == AUTO_CAPTURE_PREPARE; }

bool IsAutomatic(int32_t autoCaptureFlag) {
  return autoCaptureFlag == AUTO_CAPTURE_RECT || autoCaptureFlag == AUTO_CAPTURE_FULLSCREEN;
}

Rect AutoCaptureArea(const CaptureParam& p, double W, double H) {
  if (p.autoCaptureFlag != AUTO_CAPTURE_RECT) return Rect{0, 0, W, H};
  // Flips the top-measured y to a bottom origin: for H=1080, y=20 and height=200, the area starts
  // at 1080-20-200=860.
  Rect area{double(p.xPos), H - double(p.yPos) - double(p.nHeight), double(p.nWidth),
            double(p.nHeight)};
  return ClipAreaToScreen(area, W, H);
}

}  // namespace snapwell
