/*
 * Listens on a non-blocking socket of its own and wraps each accepted descriptor in a PeerSocket
 * that it passes to the callback. Listen binds the socket and starts a read notifier on it; each
 * wake of that notifier runs Accept, which takes a bounded number of waiting connections. Accept
 * backs off for a while when accepting fails for want of resources.
 */
#include "Snapwell/platform/tcp_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QSocketNotifier>
#include "Snapwell/platform/peer_socket.h"
#include <QTimer>

namespace snapwell {

namespace {

constexpr int kBacklog = 128;
// Connections taken per wake-up, so that one busy port cannot starve the
// rest of its loop.
constexpr int kAcceptsPerWake = 64;
// How long the socket is not watched after an accept failed for want of
// descriptors or memory.
constexpr int kAcceptPauseMs = 200;

}  // namespace

TcpListener::TcpListener(OnConnection onConnection, QObject* parent)
    : QObject(parent), onConnection_(std::move(onConnection)) {}

TcpListener::~TcpListener() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

// Only IPv4 and IPv6 addresses are taken; any other protocol returns false before any socket is
// made.
bool TcpListener::Listen(const QHostAddress& address, quint16 port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(address.toIPv4Address());
    length = sizeof *in;
  } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    family = AF_INET6;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
    length = sizeof *in6;
  } else {
    return false;
  }
  fd_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  int one = 1;
  (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, kBacklog) != 0) {
    ::close(fd_);
    // Reset so the destructor does not close the descriptor a second time.
    fd_ = -1;
    return false;
  }
  // The notifier has no Qt parent; the destructor deletes it before closing the descriptor it
  // watches.
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
  connect(notifier_, &QSocketNotifier::activated, this, &TcpListener::Accept);
  return true;
}

void TcpListener::Accept() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors still use up one of the wake's 64 turns.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // No connection is left waiting, so this wake is done; connections beyond the per-wake limit
      // wait for a later wake.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors or memory: accepting again at once would fail again.
      notifier_->setEnabled(false);
      // The timer is tied to this listener, so it cannot fire after the listener is gone.
      QTimer::singleShot(kAcceptPauseMs, this, [this] { notifier_->setEnabled(true); });
      return;
    }
    auto* socket = new PeerSocket(this);
    // When Qt rejects the descriptor, it is closed here, since the failed socket did not take it.
    if (!socket->setSocketDescriptor(fd)) {
      ::close(fd);
      delete socket;
      continue;
    }
    // The socket is parented to the listener unless the callback reparents it.
    onConnection_(socket);
  }
}

}  // namespace snapwell
