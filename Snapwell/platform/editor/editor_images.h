// The images the editor derives from a session's screenshot.
#ifndef SNAPWELL_PLATFORM_EDITOR_EDITOR_IMAGES_H_
#define SNAPWELL_PLATFORM_EDITOR_EDITOR_IMAGES_H_

#include <QImage>

namespace snapwell {

// The screenshot under black at alpha 0.33 (source-atop), premultiplied ARGB:
// painted around the area and the window's background.
QImage Darkened(const QImage& image);

// The block mosaic of the screenshot (block pixels square), RGB32.
QImage Mosaic(const QImage& image, int block);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_EDITOR_EDITOR_IMAGES_H_
