// The TCP connection under a peer's WebSocket, whose reading can be paused:
// while paused the WebSocket layer sees no bytes to read, and once the
// socket's read buffer is full the kernel stops taking the peer's bytes, so
// that TCP holds the peer back instead of our memory taking what it sends.
// It reads a whole frame ahead only once its handshake has finished and while
// it is not paused; else a little, so that a connection holds little more
// than the frame it is handling.
#ifndef SNAPWELL_PLATFORM_PEER_SOCKET_H_
#define SNAPWELL_PLATFORM_PEER_SOCKET_H_

#include <QTcpSocket>

namespace snapwell {

class PeerSocket : public QTcpSocket {
 public:
  explicit PeerSocket(QObject* parent);

  // Its WebSocket handshake has finished: it reads frames.
  void Opened();

  // Stops or resumes the reading of what the peer sent. A socket that reads
  // takes more from the kernel once its reader has emptied its full buffer,
  // and a resumed one tells its reader at once of the bytes it holds.
  void SetPaused(bool paused);
  bool paused() const { return paused_; }

  qint64 bytesAvailable() const override;

 private:
  // Watches the kernel's side again: a full read buffer stopped that, and
  // only a read that finds the buffer empty starts it again.
  void WatchAgain();

  bool opened_ = false;
  bool paused_ = false;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_PEER_SOCKET_H_
