/*
 * Checks DecodeJpeg against images written by EncodeJpeg: gradients of several sizes must decode
 * to the same pixels as the image plugin gives, while empty, non-JPEG or cut bytes, and a cancel
 * check that answers true, give a null image.
 */
#include "Snapwell/platform/jpeg_decoder.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include "Snapwell/platform/image_output.h"

namespace snapwell {
namespace {

// Red follows x, green follows y and blue follows x^y, so neighbouring pixels and rows differ.
QImage Gradient(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff);
  }
  return image;
}

// The capture's own JPEGs, one strip and joined strips with restart markers
// alike, decode to the pixels the image plugin gives.
TEST(JpegDecoderTest, DecodesTheCapturesJpegLikeThePlugin) {
  for (QSize size : {QSize(1, 1), QSize(17, 9), QSize(640, 480), QSize(1280, 1100)}) {
    const QByteArray jpeg = EncodeJpeg(Gradient(size.width(), size.height()));
    const QImage decoded = DecodeJpeg(jpeg);
    ASSERT_EQ(decoded.size(), size);
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32),
              QImage::fromData(jpeg, "JPG").convertToFormat(QImage::Format_RGB32))
        << size.width() << "x" << size.height();
  }
}

TEST(JpegDecoderTest, GivesNothingForBytesThatAreNoJpegOrWhenCancelled) {
  const QByteArray jpeg = EncodeJpeg(Gradient(64, 256));
  for (const QByteArray& bad : {QByteArray(), QByteArray("not a jpeg"), jpeg.left(jpeg.size() / 3)}) {
    EXPECT_TRUE(DecodeJpeg(bad).isNull()) << bad.size();
  }
  int asked = 0;
  // The check is asked every 32 rows, here at rows 0, 32 and 64 of 256, so a count of exactly 3
  // shows decoding stopped at the third question.
  EXPECT_TRUE(DecodeJpeg(jpeg, [&] { return ++asked == 3; }).isNull());
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace snapwell
