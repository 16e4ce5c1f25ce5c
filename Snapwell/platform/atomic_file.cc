/*
 * Writes data to path through QSaveFile, which writes a temporary file and replaces path only on
 * commit. A failure at any step returns an Error naming the step and path.
 */
#include "Snapwell/platform/atomic_file.h"

#include <QSaveFile>

namespace snapwell {

Error WriteFileAtomically(const std::string& path, std::string_view data) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    return Error::New("open " + path + ": " + file.errorString().toStdString());
  }
  // A short write counts as a failure.
  if (file.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size())) {
    return Error::New("write " + path + ": " + file.errorString().toStdString());
  }
  if (!file.commit()) return Error::New("rename " + path + ": " + file.errorString().toStdString());
  return Error();
}

}  // namespace snapwell
