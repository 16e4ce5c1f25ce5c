#include "Snapwell/platform/image_output.h"

#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QThreadPool>

// After <cstdio>: the library's header needs FILE.
#include <jpeglib.h>

namespace snapwell {

namespace {

// The PNG of the image decoded from JPEG bytes, made on a worker thread as
// soon as the bytes go on the pasteboard.
class PngOfJpeg {
 public:
  explicit PngOfJpeg(const QByteArray& jpeg) {
    QThreadPool::globalInstance()->start([state = state_, jpeg] {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      QImageWriter writer(&buffer, "png");
      writer.setQuality(kPngQuality);
      writer.write(QImage::fromData(jpeg, "JPG"));
      std::lock_guard lock(state->mu);
      state->png = std::move(png);
      state->ready = true;
      state->done.notify_all();
    });
  }

  // The PNG bytes; waits only while the worker is still encoding.
  QByteArray Get() const {
    std::unique_lock lock(state_->mu);
    state_->done.wait(lock, [this] { return state_->ready; });
    return state_->png;
  }

 private:
  // Fast zlib compression: the pasteboard copy is made for pasting at once.
  static constexpr int kPngQuality = 80;

  struct State {
    std::mutex mu;
    std::condition_variable done;
    bool ready = false;
    QByteArray png;
  };
  // Shared with the worker, which may outlive the pasteboard data.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Pasteboard data that offers the JPEG bytes as they are, the PNG encoded
// beforehand on a worker thread (the format pasting programs ask for most),
// and the image decoded from the JPEG for every other format. No request for
// the JPEG or the PNG converts anything on the main thread, so a reader of
// the pasteboard does not hold up the capture commands.
class JpegMimeData : public QMimeData {
 public:
  explicit JpegMimeData(QByteArray jpeg) : jpeg_(std::move(jpeg)), png_(jpeg_) {}

  QStringList formats() const override {
    return {QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("application/x-qt-image")};
  }
  bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

 protected:
  QVariant retrieveData(const QString& mime, QMetaType type) const override {
    if (mime == QLatin1String("image/jpeg")) return jpeg_;
    if (mime == QLatin1String("image/png")) return png_.Get();
    if (mime == QLatin1String("application/x-qt-image")) {
      if (decoded_.isNull()) decoded_ = QImage::fromData(jpeg_, "JPG");
      return decoded_;
    }
    return QMimeData::retrieveData(mime, type);
  }

 private:
  QByteArray jpeg_;
  PngOfJpeg png_;
  mutable QImage decoded_;
};

// libjpeg's compressor with its failures returned instead of ending the
// process.
class JpegEncoder {
 public:
  JpegEncoder() {
    cinfo_.err = jpeg_std_error(&error_.manager);
    error_.manager.error_exit = [](j_common_ptr cinfo) {
      std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
    };
    error_.manager.output_message = [](j_common_ptr) {};
    jpeg_create_compress(&cinfo_);
  }
  ~JpegEncoder() { jpeg_destroy_compress(&cinfo_); }
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes width x height pixels at quality 100 without chroma subsampling
  // (4:4:4) into a malloc'ed buffer that the caller frees (also on failure).
  bool Encode(JSAMPARRAY rows, int width, int height, unsigned char** out, unsigned long* size) {
    // Nothing with a destructor lives in this frame across the jump.
    if (setjmp(error_.jump) != 0) return false;
    jpeg_mem_dest(&cinfo_, out, size);
    cinfo_.image_width = static_cast<JDIMENSION>(width);
    cinfo_.image_height = static_cast<JDIMENSION>(height);
    cinfo_.input_components = 4;
    cinfo_.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, 100, TRUE);
    for (int c = 0; c < cinfo_.num_components; ++c) {
      cinfo_.comp_info[c].h_samp_factor = 1;
      cinfo_.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo_, TRUE);
    while (cinfo_.next_scanline < cinfo_.image_height) {
      jpeg_write_scanlines(&cinfo_, rows + cinfo_.next_scanline, cinfo_.image_height - cinfo_.next_scanline);
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }

 private:
  struct ErrorManager {
    jpeg_error_mgr manager;  // first, so that the library's pointer is ours
    std::jmp_buf jump;
  };
  jpeg_compress_struct cinfo_{};
  ErrorManager error_{};
};

}  // namespace

QByteArray EncodeJpeg(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return QByteArray();
  // 32-bit pixels, read by the encoder in memory order (blue, green, red, x).
  const QImage pixels = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
  std::vector<JSAMPROW> rows(static_cast<size_t>(pixels.height()));
  for (int y = 0; y < pixels.height(); ++y) rows[y] = const_cast<JSAMPROW>(pixels.constScanLine(y));

  JpegEncoder encoder;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (!encoder.Encode(rows.data(), pixels.width(), pixels.height(), &out, &size)) {
    std::free(out);
    return QByteArray();
  }
  QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
  std::free(out);
  return bytes;
}

std::string Base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

void PutOnPasteboard(const QByteArray& jpeg) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  clipboard->clear();
  if (jpeg.isEmpty()) return;
  clipboard->setMimeData(new JpegMimeData(jpeg));
}

}  // namespace snapwell
