#include "Snapwell/platform/jpeg_decoder.h"

#include "Snapwell/platform/jpeg_error.h"

namespace snapwell {

namespace {

// Rows decoded between two questions to the cancel check.
constexpr int kRowsPerCheck = 32;

// libjpeg's decompressor with its failures returned instead of ending the
// process.
class JpegReader {
 public:
  JpegReader() {
    cinfo_.err = error_.Install();
    jpeg_create_decompress(&cinfo_);
  }
  ~JpegReader() { jpeg_destroy_decompress(&cinfo_); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  // Decodes into *image (allocated here once the size is known); false on
  // cut or corrupt data, an allocation failure or when cancelled.
  bool Decode(const QByteArray& jpeg, const std::function<bool()>& cancelled, QImage* image) {
    // Nothing with a destructor is made in this frame after the jump point.
    if (setjmp(error_.jump) != 0) return false;
    jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) return false;
    cinfo_.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo_);
    if (!Allocate(image)) return false;
    while (cinfo_.output_scanline < cinfo_.output_height) {
      if (cancelled && cinfo_.output_scanline % kRowsPerCheck == 0 && cancelled()) return false;
      JSAMPROW row = image->scanLine(static_cast<int>(cinfo_.output_scanline));
      jpeg_read_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_decompress(&cinfo_);
    // Data the library had to make up (a cut or corrupt stream) is no image.
    return error_.manager.num_warnings == 0;
  }

 private:
  // Outside Decode's frame: the image is made where no jump crosses it.
  bool Allocate(QImage* image) {
    *image = QImage(static_cast<int>(cinfo_.output_width), static_cast<int>(cinfo_.output_height),
                    QImage::Format_RGB888);
    return !image->isNull() && cinfo_.output_components == 3;
  }

  jpeg_decompress_struct cinfo_{};
  JpegError error_{};
};

}  // namespace

QImage DecodeJpeg(const QByteArray& jpeg, const std::function<bool()>& cancelled) {
  QImage image;
  JpegReader reader;
  if (!reader.Decode(jpeg, cancelled, &image)) return QImage();
  return image;
}

}  // namespace snapwell
