/*
 * Renders SVG images from the Qt resource path ":/images/<name>.svg" into transparent images at
 * each SVG's default size, and caches every result by name, null images for missing or unreadable
 * files included, so each name is rendered at most once. BundleCursor builds cursors from those
 * cached images. A name is checked before any resource path is built from it.
 */
#include "Snapwell/platform/bundle_images.h"

#include <cctype>
#include <map>
#include <string>

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace snapwell {

namespace {

// Names are plain words: letters, digits and "_".
bool IsImageName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // The cast to unsigned char keeps isalnum defined for bytes above 127, and such bytes fail the
    // test, so any non-ASCII name is refused.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

QImage Render(std::string_view name) {
  if (!IsImageName(name)) return QImage();
  QFile file(QStringLiteral(":/images/") + QString::fromUtf8(name.data(), qsizetype(name.size())) +
             QStringLiteral(".svg"));
  if (!file.open(QIODevice::ReadOnly)) return QImage();
  QSvgRenderer renderer(file.readAll());
  if (!renderer.isValid()) return QImage();
  QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

}  // namespace

QImage BundleImage(std::string_view name) {
  // std::less<> lets find take the string_view without building a string; the map has no lock,
  // which is why the header limits callers to the main thread.
  static std::map<std::string, QImage, std::less<>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(std::string(name), Render(name)).first;
  return it->second;
}

QCursor BundleCursor(std::string_view name, int hotX, int hotY) {
  QImage image = BundleImage(name);
  if (image.isNull()) return QCursor(Qt::ArrowCursor);
  return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

}  // namespace snapwell
