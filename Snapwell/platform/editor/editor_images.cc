/*
 * Derives two images from a screenshot: a darkened copy and a block mosaic computed in place over
 * the copy's 32-bit pixels.
 */
#include "Snapwell/platform/editor/editor_images.h"

#include <cstdint>

#include <QPainter>

#include "Snapwell/core/mosaic.h"

namespace snapwell {

QImage Darkened(const QImage& image) {
  QImage dark = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&dark);
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  // Source-atop tints only where the copy already has alpha, so transparent pixels stay
  // transparent.
  painter.fillRect(dark.rect(), QColor::fromRgbF(0, 0, 0, 0.33f));
  return dark;
}

QImage Mosaic(const QImage& image, int block) {
  QImage mosaic = image.convertToFormat(QImage::Format_RGB32);
  // Gives this image its own pixel buffer before it is written, even when the conversion returned
  // data shared with the input.
  mosaic.detach();
  MosaicInPlace(reinterpret_cast<uint32_t*>(mosaic.bits()), mosaic.width(), mosaic.height(),
                static_cast<size_t>(mosaic.bytesPerLine() / 4), block);
  return mosaic;
}

}  // namespace snapwell
