// The filled arrow of the arrow tool.
#ifndef SNAPWELL_CORE_TOOLS_ARROW_H_
#define SNAPWELL_CORE_TOOLS_ARROW_H_

#include <vector>

#include "Snapwell/core/geometry.h"

namespace snapwell {

// Size of the arrow head for a pen size: 10 for 1, 30 for 6, else 20.
int ArrowHeadSize(int penSize);

// The closed polygon of an arrow from tail to head (window points): tail,
// shaft end Q1, barb P1, head, barb P2, shaft end Q2. Both ends are truncated
// to whole points first; ends that coincide give no polygon.
std::vector<Point> ArrowPolygon(Point tail, Point head, int penSize);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_TOOLS_ARROW_H_
