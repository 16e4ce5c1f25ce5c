// Where a finished image goes: JPEG bytes, their base64 text, the pasteboard.
#ifndef SNAPWELL_PLATFORM_IMAGE_OUTPUT_H_
#define SNAPWELL_PLATFORM_IMAGE_OUTPUT_H_

#include <string>

#include <QByteArray>
#include <QImage>

namespace snapwell {

// The image as JPEG at the highest quality (100) without chroma subsampling
// (4:4:4), as image tools write it at that setting; empty for an image of no
// pixel or when encoding fails.
QByteArray EncodeJpeg(const QImage& image);

// Standard base64 without line breaks.
std::string Base64(const QByteArray& bytes);

// Clears the general pasteboard and puts on it the image decoded from the
// JPEG bytes, offered as JPEG and PNG (pasteboard_owner.h).
void PutOnPasteboard(const QByteArray& jpeg);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_IMAGE_OUTPUT_H_
