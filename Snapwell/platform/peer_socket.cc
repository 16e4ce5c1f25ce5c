#include "Snapwell/platform/peer_socket.h"

#include <QMetaObject>

#include "Snapwell/core/access.h"

namespace snapwell {

namespace {

// Room for the largest frame a peer may send with its header, so that a frame
// can always be read whole, and a little more.
constexpr qint64 kReadBufferBytes = static_cast<qint64>(kMaxIncomingFrame) + 64 * 1024;

}  // namespace

PeerSocket::PeerSocket(QObject* parent) : QTcpSocket(parent) { setReadBufferSize(kReadBufferBytes); }

void PeerSocket::SetPaused(bool paused) {
  if (!paused) WatchAgain();
  if (paused == paused_) return;
  paused_ = paused;
  // Later, from the loop: the reader may be the caller.
  if (!paused_ && QTcpSocket::bytesAvailable() > 0) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!paused_ && QTcpSocket::bytesAvailable() > 0) emit readyRead();
        },
        Qt::QueuedConnection);
  }
}

void PeerSocket::WatchAgain() {
  // A read of nothing: the socket's own way of starting to watch again.
  if (state() == ConnectedState) (void)QTcpSocket::readData(nullptr, 0);
}

qint64 PeerSocket::bytesAvailable() const { return paused_ ? 0 : QTcpSocket::bytesAvailable(); }

}  // namespace snapwell
