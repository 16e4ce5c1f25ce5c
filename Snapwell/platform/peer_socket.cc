#include "Snapwell/platform/peer_socket.h"

#include <QMetaObject>

#include "Snapwell/core/access.h"

namespace snapwell {

namespace {

// Room for the largest frame a peer may send with its header, so that a frame
// can always be read whole.
constexpr qint64 kFrameBytes = static_cast<qint64>(kMaxIncomingFrame) + 14;
// What is read ahead before the handshake has finished (its request) and
// while reading is paused: the rest waits in TCP.
constexpr qint64 kAheadBytes = 64 * 1024;

}  // namespace

PeerSocket::PeerSocket(QObject* parent) : QTcpSocket(parent) { setReadBufferSize(kAheadBytes); }

void PeerSocket::Opened() {
  opened_ = true;
  SetPaused(paused_);
}

void PeerSocket::SetPaused(bool paused) {
  const qint64 room = opened_ && !paused ? kFrameBytes : kAheadBytes;
  if (readBufferSize() != room) setReadBufferSize(room);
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
