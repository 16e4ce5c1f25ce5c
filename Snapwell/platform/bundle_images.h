// The application's drawn images and cursor images (Snapwell/resources),
// loaded by name. Names are case-sensitive.
#ifndef SNAPWELL_PLATFORM_BUNDLE_IMAGES_H_
#define SNAPWELL_PLATFORM_BUNDLE_IMAGES_H_

#include <string_view>

#include <QCursor>
#include <QImage>

namespace snapwell {

// The image of that name at its own size in points; a null image when the
// bundle has none. Main thread only (images are cached).
QImage BundleImage(std::string_view name);

// A cursor from the image of that name with the hot spot given in image
// points from its top-left corner; the standard arrow when the image is
// missing.
QCursor BundleCursor(std::string_view name, int hotX, int hotY);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_BUNDLE_IMAGES_H_
