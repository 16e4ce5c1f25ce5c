/*
 * Checks EncodePng by decoding its output with Qt's own PNG reader and comparing every pixel with
 * the source. It also checks that a cancel check that answers true, or an image without pixels,
 * gives an empty result.
 */
#include "Snapwell/platform/png_writer.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

namespace snapwell {
namespace {

// Each pixel's red and green come from a linear congruential generator seeded with 7, and blue
// ramps with x, so every run gets the same noisy image.
QImage Noise(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  uint32_t state = 7;
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      line[x] = qRgb(state >> 24, (state >> 16) & 0xff, x * 255 / width);
    }
  }
  return image;
}

TEST(PngWriterTest, DecodesToTheSamePixels) {
  // Sizes around the chunk and check boundaries, and a noisy image whose
  // stream spans several IDAT chunks.
  for (QSize size : {QSize(1, 1), QSize(3, 33), QSize(641, 480), QSize(1024, 800)}) {
    const QImage image = Noise(size.width(), size.height());
    const QByteArray png = EncodePng(image);
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n")) << size.width();
    // Decoded back to RGB32 so that QImage equality compares the same format as the source.
    const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), image.size());
    EXPECT_EQ(decoded, image) << size.width() << "x" << size.height();
  }
}

TEST(PngWriterTest, StopsWhenCancelledAndGivesNothing) {
  int asked = 0;
  // With 256 rows the check is asked at rows 0, 32, 64 and so on. Answering true on the third ask
  // stops the encode at row 64, so it is asked exactly 3 times and not 8.
  EXPECT_TRUE(EncodePng(Noise(64, 256), [&] { return ++asked == 3; }).isEmpty());
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(EncodePng(QImage()).isEmpty());
}

}  // namespace
}  // namespace snapwell
