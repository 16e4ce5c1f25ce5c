#include "Snapwell/platform/command_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include "Snapwell/core/access.h"
#include "Snapwell/core/command.h"
#include "Snapwell/core/fair_turn.h"
#include "Snapwell/platform/process_state.h"
#include "Snapwell/platform/tcp_listener.h"
#include "common/no_destructor.h"

namespace snapwell {

namespace {

// The poll limit: a result published for this loop waits at most this long
// (its wake-up sends it at once). SNAPWELL_REPLY_POLL_MS, a test seam, sets
// it, so that a test sees replies that wait for the poll.
constexpr int kPollMs = 150;
constexpr int kSecondLoopDelayMs = 500;
// A connection that has not finished its handshake in this time is closed.
constexpr int kHandshakeTimeoutMs = 5000;
// At most this many connections of one port wait for their handshake, and at
// most a quarter of the descriptors the process may open beyond those it
// keeps for itself; a new one closes the oldest.
constexpr size_t kMaxHandshakes = 32;
constexpr size_t kMinHandshakes = 4;
constexpr rlim_t kOwnDescriptors = 32;
// What may wait to be sent on one connection before one more frame: a few
// full-screen replies. A peer that lets more pile up is closed.
constexpr qint64 kMaxUnsentBytes = 8 << 20;

size_t MaxHandshakes() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxHandshakes;
  rlim_t spare = limit.rlim_cur > kOwnDescriptors ? limit.rlim_cur - kOwnDescriptors : 0;
  return std::clamp(static_cast<size_t>(spare / 4), kMinHandshakes, kMaxHandshakes);
}

// One command at a time across both loops: a command takes over the reply
// target, is applied and gets its reply step before the next one starts, so
// an automatic capture's reply is sent before a newer command drops it. Never
// taken by the main thread. Fair, so that a flood on one loop never keeps
// the other loop's command waiting behind it.
FairTurn& CommandTurn() {
  static NoDestructor<FairTurn> turn;
  return *turn;
}

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

ServerSettings ServerSettingsFromEnvironment() {
  ServerSettings s;
  const char* address = std::getenv("SNAPWELL_LISTEN_ADDRESS");
  s.listenAddress = address && *address ? address : std::string(kDefaultListenAddress);
  const char* origins = std::getenv("SNAPWELL_ALLOWED_ORIGINS");
  if (origins) s.allowedOrigins = ParseOrigins(origins);
  return s;
}

CommandServer::CommandServer(int loop, std::string port, ServerSettings settings, RunInMain runInMain)
    : loop_(loop), port_(std::move(port)), settings_(std::move(settings)), runInMain_(std::move(runInMain)) {
  thread_.setObjectName(QStringLiteral("server %1").arg(loop));
  moveToThread(&thread_);
}

void CommandServer::Start() {
  connect(&thread_, &QThread::started, this, [this] {
    if (loop_ == 0) {
      Bind();
    } else {
      QTimer::singleShot(kSecondLoopDelayMs, this, &CommandServer::Bind);
    }
  });
  thread_.start();
}

void CommandServer::Bind() {
  server_ = new QWebSocketServer(QStringLiteral("Snapwell"), QWebSocketServer::NonSecureMode, this);
  connect(server_, &QWebSocketServer::originAuthenticationRequired, this, &CommandServer::CheckOrigin,
          Qt::DirectConnection);
  connect(server_, &QWebSocketServer::newConnection, this, &CommandServer::OnNewConnection);
  // Our own listener hands each TCP connection to the WebSocket server, so
  // that replies go out without waiting for the peer's delayed ACK.
  listener_ = new TcpListener([this](QTcpSocket* socket) { OnNewTcpConnection(socket); }, this);
  QHostAddress address(QString::fromStdString(settings_.listenAddress));
  bool ok = false;
  unsigned port = QString::fromStdString(port_).toUInt(&ok);
  if (!ok || address.isNull() || !listener_->Listen(address, static_cast<quint16>(port))) {
    PrintLine("mg_bind failed: " + port_ + "\n");
    thread_.quit();
    return;
  }
  PrintLine("Started on port " + port_ + "\n");
  gl_replyState.SetWake(loop_, [this] {
    QMetaObject::invokeMethod(this, &CommandServer::ReplyStep, Qt::QueuedConnection);
  });
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, &CommandServer::ReplyStep);
  static const int pollMs = MillisecondsSeam("SNAPWELL_REPLY_POLL_MS", kPollMs);
  poll_->start(pollMs);
}

void CommandServer::CheckOrigin(QWebSocketCorsAuthenticator* authenticator) {
  bool allowed = OriginAllowed(authenticator->origin().toStdString(), settings_.allowedOrigins);
  if (!allowed) SystemLog("refused origin: " + authenticator->origin().toStdString());
  authenticator->setAllowed(allowed);
}

void CommandServer::OnNewTcpConnection(QTcpSocket* socket) {
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  std::erase_if(handshakes_, [](const Handshake& h) { return h.socket.isNull(); });
  static const size_t maxHandshakes = MaxHandshakes();
  if (handshakes_.size() >= maxHandshakes) {
    QPointer<QTcpSocket> oldest = handshakes_.front().socket;
    handshakes_.pop_front();
    if (oldest) oldest->abort();
  }
  handshakes_.push_back(Handshake{socket, socket->peerAddress(), socket->peerPort()});
  QTimer::singleShot(kHandshakeTimeoutMs, socket, [this, socket] {
    if (EndHandshake(socket)) socket->abort();
  });
  server_->handleConnection(socket);
}

bool CommandServer::EndHandshake(const QTcpSocket* socket) {
  auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
                         [socket](const Handshake& h) { return h.socket == socket; });
  if (it == handshakes_.end()) return false;
  handshakes_.erase(it);
  return true;
}


void CommandServer::OnNewConnection() {
  while (QWebSocket* socket = server_->nextPendingConnection()) {
    // Its TCP connection no longer waits for the handshake.
    std::erase_if(handshakes_, [socket](const Handshake& h) {
      return h.socket.isNull() || (h.peerPort == socket->peerPort() && h.peer == socket->peerAddress());
    });
    const uint64_t id = ++nextId_;
    connections_[id] = socket;
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingFrame);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingFrame);
    socket->setOutgoingFrameSize(QWebSocket::maxOutgoingFrameSize());
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, id](const QString& message) { OnFrame(id, message.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, id](const QByteArray& message) { OnFrame(id, message); });
    connect(socket, &QWebSocket::disconnected, this, [this, id] { OnClosed(id); });
    socket->sendTextMessage(Text(kGreeting));
  }
}

void CommandServer::OnFrame(uint64_t id, const QByteArray& payload) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  QWebSocket* socket = it->second;
  auto command = RecognizeCommand(std::string_view(payload.constData(), static_cast<size_t>(payload.size())));
  if (!command) {
    gl_replyState.Locked([&] { SendBounded(socket, kEchoReply); });
    return;
  }
  std::lock_guard turn(CommandTurn());
  gl_replyState.TakeOver(ReplyTarget{loop_, id});
  SystemLog(command->text);
  runInMain_(command->object);
  ReplyStep();
}

void CommandServer::OnClosed(uint64_t id) {
  gl_replyState.Closed(ReplyTarget{loop_, id});
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second->deleteLater();
  connections_.erase(it);
}

void CommandServer::ReplyStep() {
  gl_replyState.Step(loop_, [this](uint64_t id, std::string_view text) {
    PrintLine("send\n");
    auto it = connections_.find(id);
    if (it != connections_.end()) SendBounded(it->second, text);
  });
}

void CommandServer::SendBounded(QWebSocket* socket, std::string_view text) {
  if (socket->bytesToWrite() <= kMaxUnsentBytes) {
    socket->sendTextMessage(Text(text));
    return;
  }
  SystemLog("closing a connection that does not read its replies");
  // Later: its close takes the reply lock, which the caller may hold.
  QMetaObject::invokeMethod(socket, &QWebSocket::abort, Qt::QueuedConnection);
}

}  // namespace snapwell
