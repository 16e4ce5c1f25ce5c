// The capture's own JPEG decoded on any thread.
#ifndef SNAPWELL_PLATFORM_JPEG_DECODER_H_
#define SNAPWELL_PLATFORM_JPEG_DECODER_H_

#include <functional>

#include <QByteArray>
#include <QImage>

namespace snapwell {

// The JPEG's pixels as an RGB888 image, decoded with libjpeg directly: no
// image plugin is loaded or used, so it may run on a worker thread, also
// while the application shuts down its plugins. cancelled is asked between
// rows; once it answers true the decoding stops and the result is null.
// Null too for bytes that are no JPEG.
QImage DecodeJpeg(const QByteArray& jpeg, const std::function<bool()>& cancelled = {});

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_JPEG_DECODER_H_
