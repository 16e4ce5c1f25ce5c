// A listening TCP socket on a Qt event loop that never spins: when a
// connection cannot be accepted (the process is out of descriptors or
// memory), it stops watching the socket for a moment instead of retrying at
// once, and the connections wait in the kernel's queue meanwhile.
#ifndef SNAPWELL_PLATFORM_TCP_LISTENER_H_
#define SNAPWELL_PLATFORM_TCP_LISTENER_H_

#include <functional>

#include <QHostAddress>
#include <QObject>

class QSocketNotifier;

namespace snapwell {

class PeerSocket;

class TcpListener : public QObject {
 public:
  // Takes each accepted connection (its parent is the listener).
  using OnConnection = std::function<void(PeerSocket*)>;

  TcpListener(OnConnection onConnection, QObject* parent);
  ~TcpListener() override;

  // Binds address:port and listens; false when that fails.
  bool Listen(const QHostAddress& address, quint16 port);

 private:
  void Accept();

  const OnConnection onConnection_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_TCP_LISTENER_H_
