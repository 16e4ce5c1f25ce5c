#include "Snapwell/platform/image_output.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Snapwell/platform/jpeg_error.h"
#include "Snapwell/platform/pasteboard_owner.h"

namespace snapwell {

namespace {

// libjpeg's compressor with its failures returned instead of ending the
// process.
class JpegEncoder {
 public:
  JpegEncoder() {
    cinfo_.err = error_.Install();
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
  jpeg_compress_struct cinfo_{};
  JpegError error_{};
};

// Above this many rows per thread an image is split into strips.
constexpr int kRowsPerThread = 256;
constexpr int kMaxThreads = 4;

// Where a JPEG's scan header (SOS) starts, where its entropy-coded data
// starts, and where its frame header holds the height; nothing found gives -1.
struct JpegLayout {
  qsizetype sos = -1;
  qsizetype data = -1;
  qsizetype height = -1;
};

JpegLayout Layout(const QByteArray& jpeg) {
  const auto* b = reinterpret_cast<const uint8_t*>(jpeg.constData());
  const qsizetype n = jpeg.size();
  JpegLayout layout;
  for (qsizetype i = 2; i + 4 <= n;) {
    if (b[i] != 0xff) break;
    const uint8_t marker = b[i + 1];
    const qsizetype length = (b[i + 2] << 8) | b[i + 3];
    if (marker == 0xc0 || marker == 0xc1) layout.height = i + 5;
    if (marker == 0xda) {
      layout.sos = i;
      layout.data = i + 2 + length;
      break;
    }
    i += 2 + length;
  }
  if (layout.data < 0 || layout.height < 0 || layout.data > n - 2) return JpegLayout();
  return layout;
}

// One JPEG of the strips, top to bottom, each strip one restart interval of
// interval blocks: the first strip's headers with the whole height and the
// interval, then every strip's entropy-coded data, a restart marker between
// each two. The strips were encoded alike, so they share their tables.
QByteArray JoinStrips(const std::vector<QByteArray>& strips, int height, int interval) {
  std::vector<JpegLayout> layouts;
  for (const QByteArray& strip : strips) {
    layouts.push_back(Layout(strip));
    if (layouts.back().data < 0 || !strip.endsWith("\xff\xd9")) return QByteArray();
  }
  QByteArray out = strips[0].left(layouts[0].sos);
  out[layouts[0].height] = static_cast<char>(height >> 8);
  out[layouts[0].height + 1] = static_cast<char>(height & 0xff);
  const char restart[] = {'\xff', '\xdd', 0, 4, static_cast<char>(interval >> 8), static_cast<char>(interval & 0xff)};
  out.append(restart, sizeof restart);
  out.append(strips[0].constData() + layouts[0].sos, strips[0].size() - 2 - layouts[0].sos);
  for (size_t k = 1; k < strips.size(); ++k) {
    out.append('\xff');
    out.append(static_cast<char>(0xd0 + ((k - 1) & 7)));
    out.append(strips[k].constData() + layouts[k].data, strips[k].size() - 2 - layouts[k].data);
  }
  out.append("\xff\xd9", 2);
  return out;
}

}  // namespace

QByteArray EncodeJpeg(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return QByteArray();
  // 32-bit pixels, read by the encoder in memory order (blue, green, red, x).
  const QImage pixels = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
  const int width = pixels.width(), height = pixels.height();
  std::vector<JSAMPROW> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[y] = const_cast<JSAMPROW>(pixels.constScanLine(y));

  // Strips of whole 8-pixel block rows, each one restart interval, encoded
  // at once on their own threads.
  const int mcusPerRow = (width + 7) / 8;
  const int maxStripRows = mcusPerRow > 0xffff ? 0 : 0xffff / mcusPerRow * 8;
  int strips = height < kRowsPerThread ? 1 : std::min(height / kRowsPerThread, kMaxThreads);
  strips = std::max(1, std::min<int>(strips, static_cast<int>(std::thread::hardware_concurrency())));
  int stripRows = (height + strips - 1) / strips;
  stripRows = (stripRows + 7) / 8 * 8;
  if (stripRows > maxStripRows) strips = 1, stripRows = height;
  strips = (height + stripRows - 1) / stripRows;

  std::vector<QByteArray> encoded(static_cast<size_t>(strips));
  std::vector<char> ok(static_cast<size_t>(strips), 0);
  auto encodeStrip = [&](int k) {
    const int first = k * stripRows, count = std::min(stripRows, height - first);
    JpegEncoder encoder;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ok[k] = encoder.Encode(rows.data() + first, width, count, &out, &size);
    if (ok[k]) encoded[k] = QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
  };
  std::vector<std::thread> workers;
  for (int k = 1; k < strips; ++k) workers.emplace_back(encodeStrip, k);
  encodeStrip(0);
  for (std::thread& t : workers) t.join();
  if (std::count(ok.begin(), ok.end(), 0) > 0) return QByteArray();
  if (strips == 1) return encoded[0];
  return JoinStrips(encoded, height, mcusPerRow * (stripRows / 8));
}

std::string Base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

void PutOnPasteboard(const QByteArray& jpeg) { PasteboardOwner::Instance().Offer(jpeg); }

}  // namespace snapwell
