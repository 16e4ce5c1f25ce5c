#include "Snapwell/platform/image_output.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>

namespace snapwell {

namespace {

// Pasteboard data that offers the JPEG bytes as they are and the image
// decoded from them, decoding only when a reader asks for an image.
class JpegMimeData : public QMimeData {
 public:
  explicit JpegMimeData(QByteArray jpeg) : jpeg_(std::move(jpeg)) {}

  QStringList formats() const override {
    return {QStringLiteral("image/jpeg"), QStringLiteral("application/x-qt-image")};
  }
  bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

 protected:
  QVariant retrieveData(const QString& mime, QMetaType type) const override {
    if (mime == QLatin1String("image/jpeg")) return jpeg_;
    if (mime == QLatin1String("application/x-qt-image")) {
      if (decoded_.isNull()) decoded_ = QImage::fromData(jpeg_, "JPG");
      return decoded_;
    }
    return QMimeData::retrieveData(mime, type);
  }

 private:
  QByteArray jpeg_;
  mutable QImage decoded_;
};

}  // namespace

QByteArray EncodeJpeg(const QImage& image) {
  QByteArray bytes;
  if (image.isNull() || image.width() == 0 || image.height() == 0) return bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(100);
  if (!writer.write(image)) return QByteArray();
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
