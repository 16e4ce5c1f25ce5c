// A PNG writer made for the pasteboard: fast, and stoppable midway.
#ifndef SNAPWELL_PLATFORM_PNG_WRITER_H_
#define SNAPWELL_PLATFORM_PNG_WRITER_H_

#include <functional>

#include <QByteArray>
#include <QImage>

namespace snapwell {

// The image as an 8-bit RGB PNG, compressed at zlib's fastest level (a copy
// for pasting at once, not for keeping). cancelled is asked between rows;
// once it answers true the encoding stops and the result is empty. Empty too
// for an image of no pixel or when compression fails.
QByteArray EncodePng(const QImage& image, const std::function<bool()>& cancelled = {});

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_PNG_WRITER_H_
