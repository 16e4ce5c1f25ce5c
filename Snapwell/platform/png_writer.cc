#include "Snapwell/platform/png_writer.h"

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace snapwell {

namespace {

// Rows compressed between two questions to the cancel check.
constexpr int kRowsPerCheck = 32;
// Each IDAT chunk holds at most this much of the compressed stream.
constexpr qsizetype kIdatBytes = 1 << 20;

void AppendU32(QByteArray& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// One chunk: length, type, data, and the CRC of type and data.
void AppendChunk(QByteArray& out, std::string_view type, const char* data, qsizetype size) {
  AppendU32(out, static_cast<uint32_t>(size));
  out.append(type.data(), static_cast<qsizetype>(type.size()));
  out.append(data, size);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  // (A null buffer would make zlib start the CRC again.)
  if (size > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
  AppendU32(out, static_cast<uint32_t>(crc));
}

// The zlib stream of the filtered rows (filter type 0 before each row).
class RowCompressor {
 public:
  RowCompressor() { ok_ = deflateInit(&z_, Z_BEST_SPEED) == Z_OK; }
  ~RowCompressor() {
    if (ok_) deflateEnd(&z_);
  }
  RowCompressor(const RowCompressor&) = delete;
  RowCompressor& operator=(const RowCompressor&) = delete;

  bool Add(const uchar* bytes, size_t size) { return Run(bytes, size, Z_NO_FLUSH); }
  bool Finish() { return Run(nullptr, 0, Z_FINISH); }
  const QByteArray& stream() const { return stream_; }

 private:
  bool Run(const uchar* bytes, size_t size, int flush) {
    if (!ok_) return false;
    z_.next_in = const_cast<Bytef*>(bytes);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      uchar buffer[1 << 16];
      z_.next_out = buffer;
      z_.avail_out = sizeof buffer;
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) return false;
      stream_.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(sizeof buffer - z_.avail_out));
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) return true;
    }
  }

  z_stream z_{};
  bool ok_ = false;
  QByteArray stream_;
};

}  // namespace

QByteArray EncodePng(const QImage& source, const std::function<bool()>& cancelled) {
  if (source.isNull() || source.width() <= 0 || source.height() <= 0) return QByteArray();
  const QImage image = source.convertToFormat(QImage::Format_RGB888);
  const int width = image.width(), height = image.height();

  RowCompressor rows;
  std::vector<uchar> row(1 + static_cast<size_t>(width) * 3);
  row[0] = 0;  // filter type None
  for (int y = 0; y < height; ++y) {
    if (cancelled && y % kRowsPerCheck == 0 && cancelled()) return QByteArray();
    const uchar* line = image.constScanLine(y);
    std::copy(line, line + row.size() - 1, row.begin() + 1);
    if (!rows.Add(row.data(), row.size())) return QByteArray();
  }
  if (!rows.Finish()) return QByteArray();

  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  QByteArray header;
  AppendU32(header, static_cast<uint32_t>(width));
  AppendU32(header, static_cast<uint32_t>(height));
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, not interlaced
  AppendChunk(png, "IHDR", header.constData(), header.size());
  const QByteArray& stream = rows.stream();
  for (qsizetype at = 0; at < stream.size(); at += kIdatBytes) {
    AppendChunk(png, "IDAT", stream.constData() + at, std::min(kIdatBytes, stream.size() - at));
  }
  AppendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace snapwell
