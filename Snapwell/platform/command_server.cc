#include "Snapwell/platform/command_server.h"

#include <linux/sockios.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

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
#include "Snapwell/core/command_turns.h"
#include "Snapwell/core/send_budget.h"
#include "Snapwell/platform/peer_socket.h"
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
// A connection whose handshake has been answered and has not finished in
// this time is closed.
constexpr int kHandshakeTimeoutMs = 5000;
// At most this many connections of one port wait for their handshake, and at
// most a quarter of the descriptors the process may open beyond those it
// keeps for itself; a new one closes the oldest.
constexpr size_t kMaxHandshakes = 32;
constexpr size_t kMinHandshakes = 4;
constexpr rlim_t kOwnDescriptors = 32;
// Places of one port: connections after their handshake and those whose
// handshake is being answered; more than 32 busy connections of both ports
// can hold, so that a newcomer beside them is answered at once and gets its
// turn among theirs. A newcomer beyond them waits, its handshake unanswered,
// until one closes or has been idle long enough to give way. At most a
// quarter of the descriptors the process may open beyond its own, as for the
// handshakes.
constexpr size_t kMaxConnections = 40;
constexpr size_t kMinConnections = 4;
// How often a port with newcomers waiting looks for a place, as a part of the
// idle time.
constexpr int kLooksPerIdle = 20;
// A reply is handed to the socket in pieces of at most this size, the next
// once the socket has handed the one before to the kernel: what the socket
// holds stays small, and what waits is held by us in pieces that go as they
// are handed over.
constexpr size_t kPieceBytes = 256 * 1024;
// A connection that made us hold this much gives the memory back to the
// system when it goes.
constexpr uint64_t kTrimAfterBytes = uint64_t{1} << 20;

// A quarter of the descriptors the process may open beyond its own, within
// [least, most].
size_t DescriptorShare(size_t least, size_t most) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  rlim_t spare = limit.rlim_cur > kOwnDescriptors ? limit.rlim_cur - kOwnDescriptors : 0;
  return std::clamp(static_cast<size_t>(spare / 4), least, most);
}

// One command at a time across both loops, so that an automatic capture's
// reply is sent before a newer command drops it; in turns between the loops
// and between the connections of each.
CommandTurns& Turns() {
  static NoDestructor<CommandTurns> turns;
  return *turns;
}

// The bytes both loops hold for their peers.
SendBudget& Budget() {
  static NoDestructor<SendBudget> budget;
  return *budget;
}

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// How long a connection must have done nothing to give way to a newcomer;
// SNAPWELL_IDLE_MS, a test seam, sets it.
std::chrono::milliseconds IdleTime() {
  static const int ms = MillisecondsSeam("SNAPWELL_IDLE_MS", static_cast<int>(PeerStanding::kIdle.count()));
  return std::chrono::milliseconds(ms);
}

// Bytes the peer sent that wait to be read: in the socket's buffer, and in
// the kernel's beyond it.
uint64_t Unread(PeerSocket* tcp) {
  int queued = 0;
  if (::ioctl(static_cast<int>(tcp->socketDescriptor()), FIONREAD, &queued) != 0 || queued < 0) queued = 0;
  return static_cast<uint64_t>(tcp->QTcpSocket::bytesAvailable()) + static_cast<uint64_t>(queued);
}

// Bytes handed to the kernel for the peer that its side has not acknowledged.
uint64_t KernelQueued(const QTcpSocket* tcp) {
  int queued = 0;
  if (::ioctl(static_cast<int>(tcp->socketDescriptor()), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<uint64_t>(queued);
}

// Makes the close of tcp a reset that drops what the kernel still holds for
// the peer. A plain close queues its end behind that data (up to the send
// buffer's few MiB), which a peer that does not read never takes.
void DropUnsentOnClose(QTcpSocket* tcp) {
  linger now{1, 0};
  (void)::setsockopt(static_cast<int>(tcp->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

// The rule a client broke when the WebSocket layer closed its connection by
// itself; empty when it did not (the client closed it, or went).
std::string BrokenRule(QWebSocketProtocol::CloseCode code) {
  switch (code) {
    case QWebSocketProtocol::CloseCodeTooMuchData:
      return "its frame or message is larger than " + std::to_string(kMaxIncomingFrame) + " bytes";
    case QWebSocketProtocol::CloseCodeProtocolError:
      return "its frames break the WebSocket protocol";
    case QWebSocketProtocol::CloseCodeWrongDatatype:
      return "its text frame is not UTF-8";
    default:
      return {};
  }
}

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
  listener_ = new TcpListener([this](PeerSocket* socket) { OnNewTcpConnection(socket); }, this);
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
  Turns().SetGrant(loop_, [this](uint64_t id) {
    QMetaObject::invokeMethod(
        this, [this, id] { OnGranted(id); }, Qt::QueuedConnection);
  });
  Budget().SetGiveWay(loop_, [this](uint64_t id) {
    QMetaObject::invokeMethod(
        this,
        [this, id] {
          auto it = connections_.find(id);
          // One that has taken everything since holds nothing any more.
          if (it == connections_.end() || Held(it->second) == 0) return;
          CloseConnection(id, "it gives way to a new reply: of the peers that have not taken theirs, it takes the least");
        },
        Qt::QueuedConnection);
  });
  admit_ = new QTimer(this);
  admit_->setInterval(static_cast<int>(std::clamp<int64_t>(IdleTime().count() / kLooksPerIdle, 10, 500)));
  connect(admit_, &QTimer::timeout, this, &CommandServer::Admit);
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

void CommandServer::OnNewTcpConnection(PeerSocket* socket) {
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  std::erase_if(handshakes_, [](const Handshake& h) { return h.socket.isNull(); });
  static const size_t maxHandshakes = DescriptorShare(kMinHandshakes, kMaxHandshakes);
  if (handshakes_.size() >= maxHandshakes) {
    Handshake oldest = handshakes_.front();
    handshakes_.pop_front();
    if (oldest.socket) {
      SystemLog("closing a connection: its handshake is the oldest of " + std::to_string(maxHandshakes) +
                " waiting, and one more came");
      oldest.socket->abort();
      // One still waiting is ours alone; the WebSocket server has the others.
      if (!oldest.answered) oldest.socket->deleteLater();
    }
  }
  handshakes_.push_back(Handshake{socket, socket->peerAddress(), socket->peerPort()});
  Admit();
}

bool CommandServer::EndHandshake(const QTcpSocket* socket) {
  auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
                         [socket](const Handshake& h) { return h.socket == socket; });
  if (it == handshakes_.end()) return false;
  handshakes_.erase(it);
  return true;
}

void CommandServer::Admit() {
  std::erase_if(handshakes_, [](const Handshake& h) {
    if (h.socket.isNull()) return true;
    if (h.answered || h.socket->state() == QAbstractSocket::ConnectedState) return false;
    h.socket->deleteLater();
    return true;
  });
  static const size_t maxConnections = DescriptorShare(kMinConnections, kMaxConnections);
  for (;;) {
    auto next = std::find_if(handshakes_.begin(), handshakes_.end(), [](const Handshake& h) { return !h.answered; });
    if (next == handshakes_.end()) break;
    const size_t taken =
        static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const auto& c) { return !c.second.closing; })) +
        static_cast<size_t>(std::count_if(handshakes_.begin(), handshakes_.end(),
                                          [](const Handshake& h) { return h.answered; }));
    if (taken >= maxConnections && !MakeRoom()) break;
    next->answered = true;
    QPointer<PeerSocket> socket = next->socket;
    QTimer::singleShot(kHandshakeTimeoutMs, socket, [this, socket] {
      if (EndHandshake(socket)) {
        SystemLog("closing a connection: its handshake did not complete within " +
                  std::to_string(kHandshakeTimeoutMs) + " ms of its answer");
        socket->abort();
      }
      PostAdmit();
    });
    server_->handleConnection(socket);
  }
  const bool waiting =
      std::any_of(handshakes_.begin(), handshakes_.end(), [](const Handshake& h) { return !h.answered; });
  if (!waiting) {
    admit_->stop();
  } else if (!admit_->isActive()) {
    admit_->start();
  }
}

void CommandServer::PostAdmit() { QMetaObject::invokeMethod(this, &CommandServer::Admit, Qt::QueuedConnection); }

bool CommandServer::MakeRoom() {
  std::vector<Holder> holders;
  const std::optional<ReplyTarget> target = gl_replyState.target();
  const SteadyTime now = std::chrono::steady_clock::now();
  for (auto& [id, c] : connections_) {
    if (c.closing) continue;
    // Measured now, only when a newcomer needs room: what its peer took, the
    // kernel's part included, is activity.
    Observe(c, now);
    const bool busy =
        c.inTurn || !c.waiting.empty() || target == ReplyTarget{loop_, id} || (c.tcp && Unread(c.tcp) > 0);
    holders.push_back(Holder{id, busy, c.standing.lastActive()});
  }
  std::optional<uint64_t> id = GivesWay(holders, now, IdleTime());
  if (!id) return false;
  // At once, not later from the loop: bytes its client sends meanwhile would
  // be dropped with it.
  CloseConnection(*id,
                  "it gives way to a new connection, having done nothing for " +
                      std::to_string(IdleTime().count()) + " ms",
                  true);
  return true;
}

void CommandServer::OnNewConnection() {
  while (QWebSocket* socket = server_->nextPendingConnection()) {
    // Its TCP connection no longer waits for the handshake.
    QPointer<PeerSocket> tcp;
    std::erase_if(handshakes_, [socket, &tcp](const Handshake& h) {
      if (h.socket.isNull()) return true;
      if (h.peerPort != socket->peerPort() || h.peer != socket->peerAddress()) return false;
      tcp = h.socket;
      return true;
    });
    // Its place was kept when its handshake was answered.
    if (!tcp) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    const uint64_t id = ++nextId_;
    connections_.try_emplace(id, socket, tcp.data(), std::chrono::steady_clock::now());
    tcp->Opened();
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingFrame);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingFrame);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, id](const QString& message) { OnFrame(id, message.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, id](const QByteArray& message) { OnFrame(id, message); });
    connect(socket, &QWebSocket::disconnected, this, [this, id] { OnClosed(id); });
    connect(tcp, &QIODevice::bytesWritten, this, [this, id](qint64 bytes) {
      auto it = connections_.find(id);
      if (it == connections_.end()) return;
      Connection& c = it->second;
      c.written += static_cast<uint64_t>(bytes);
      if (c.closing || c.socket->bytesToWrite() > 0) return;
      HandOver(c);
      Account(id);
      // Later: this runs inside the socket's own write.
      if (Held(c) == 0) PostCheckUnsent(id);
    });
    // The pongs the WebSocket layer answers pings with wait for the peer too:
    // checked after every read, once that read's frames have been handled.
    connect(tcp, &QIODevice::readyRead, this, [this, id] {
      auto it = connections_.find(id);
      if (it != connections_.end()) it->second.standing.Active(std::chrono::steady_clock::now());
      PostCheckUnsent(id);
    });
    Send(id, kGreeting);
  }
}

void CommandServer::OnFrame(uint64_t id, const QByteArray& payload) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.closing) return;
  Connection& c = it->second;
  c.standing.Active(std::chrono::steady_clock::now());
  c.waiting.push_back(payload);
  Pump(id);
}

void CommandServer::Pump(uint64_t id) {
  for (;;) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    if (c.inTurn || c.closing || c.waiting.empty() || Held(c) > 0) break;
    const QByteArray& frame = c.waiting.front();
    c.command = RecognizeCommand(std::string_view(frame.constData(), static_cast<size_t>(frame.size())));
    if (c.command) {
      // The command is what waits for the turn, not its frame as well.
      c.waiting.pop_front();
      c.inTurn = true;
      Turns().Ask(ReplyTarget{loop_, id});
      break;
    }
    c.waiting.pop_front();
    gl_replyState.Locked([&] { Send(id, kEchoReply); });
  }
  UpdateReading(id);
}

void CommandServer::UpdateReading(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || !it->second.tcp) return;
  Connection& c = it->second;
  c.tcp->SetPaused(!c.waiting.empty() || c.command || Held(c) > 0);
}

void CommandServer::OnGranted(uint64_t id) {
  // Forgotten since it was granted (closed, or being closed): the turn has
  // gone on, and its command is not applied.
  if (!Turns().Begin(ReplyTarget{loop_, id})) return;
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.closing || !it->second.command) {
    Turns().Done();
    return;
  }
  Connection& c = it->second;
  Command command = std::move(*c.command);
  c.command.reset();
  gl_replyState.TakeOver(ReplyTarget{loop_, id});
  SystemLog(command.text);
  runInMain_(command.object, [this, id] {
    QMetaObject::invokeMethod(
        this, [this, id] { OnApplied(id); }, Qt::QueuedConnection);
  });
  UpdateReading(id);
}

void CommandServer::OnApplied(uint64_t id) {
  ReplyStep();
  auto it = connections_.find(id);
  if (it != connections_.end()) it->second.inTurn = false;
  // Done before this connection asks again: the others that wait come first.
  Turns().Done();
  Pump(id);
}

void CommandServer::OnClosed(uint64_t id) {
  gl_replyState.Closed(ReplyTarget{loop_, id});
  Budget().Gone(ReplyTarget{loop_, id});
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  if (const std::string rule = c.closing ? std::string() : BrokenRule(c.socket->closeCode()); !rule.empty()) {
    SystemLog("closing a connection: " + rule);
  }
  // A turn granted and begun is given back when the command's end finds the
  // connection gone.
  if (c.inTurn) Turns().Forget(ReplyTarget{loop_, id});
  if (c.largestSent >= kTrimAfterBytes) {
    // The buffers it held go with its socket; give their memory back.
    connect(c.socket, &QObject::destroyed, [] { ::malloc_trim(0); });
  }
  c.socket->deleteLater();
  connections_.erase(it);
  PostAdmit();
}

void CommandServer::ReplyStep() {
  gl_replyState.Step(loop_, [this](uint64_t id, std::string_view text) {
    PrintLine("send\n");
    if (connections_.count(id)) Send(id, text);
  });
}

void CommandServer::Send(uint64_t id, std::string_view text) {
  Connection& c = connections_.at(id);
  if (c.closing) return;
  c.largestSent = std::max<uint64_t>(c.largestSent, text.size());
  // Answered: idle only from when its client stops taking the answer.
  c.standing.Active(std::chrono::steady_clock::now());
  c.unsent.emplace_back(text);
  if (c.unsent.back().empty()) {
    c.unsent.pop_back();
    return CloseConnection(id, "there is no memory for its reply");
  }
  c.unsentBytes += c.unsent.back().left();
  HandOver(c);
  // Not read while a frame of ours is under way: the WebSocket layer's own
  // frames (pongs) must not come between its pieces.
  UpdateReading(id);
  // May tell a connection of this loop to give way, later.
  Account(id);
}

void CommandServer::HandOver(Connection& c) {
  if (!c.tcp || c.closing || c.tcp->bytesToWrite() > 0) return;
  while (!c.unsent.empty() && c.unsent.front().empty()) c.unsent.pop_front();
  if (c.unsent.empty()) return;
  OutgoingFrame& frame = c.unsent.front();
  const std::string_view piece = frame.Next(kPieceBytes);
  // Sent by the socket once the loop runs.
  if (c.tcp->write(piece.data(), static_cast<qint64>(piece.size())) < 0) return;
  frame.Consumed(piece.size());
  c.unsentBytes -= piece.size();
  if (frame.empty()) c.unsent.pop_front();
}

uint64_t CommandServer::Held(const Connection& c) {
  return c.unsentBytes + static_cast<uint64_t>(std::max<qint64>(c.socket->bytesToWrite(), 0));
}

void CommandServer::PostCheckUnsent(uint64_t id) {
  QMetaObject::invokeMethod(
      this, [this, id] { CheckUnsent(id); }, Qt::QueuedConnection);
}

void CommandServer::CheckUnsent(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.closing) return;
  Account(id);
  if (Held(it->second) > 0) {
    UpdateReading(id);
    return;
  }
  Pump(id);
}

void CommandServer::Observe(Connection& c, SteadyTime now) {
  if (!c.tcp) return;
  const uint64_t queued = KernelQueued(c.tcp);
  c.standing.Measured(c.written > queued ? c.written - queued : 0, now);
}

void CommandServer::Account(uint64_t id) {
  Connection& c = connections_.at(id);
  if (c.closing) return;
  Budget().Update(ReplyTarget{loop_, id}, Held(c), c.written, std::chrono::steady_clock::now());
}

void CommandServer::CloseConnection(uint64_t id, const std::string& reason, bool now) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.closing) return;
  it->second.closing = true;
  Budget().Gone(ReplyTarget{loop_, id});
  // A turn granted to it and not yet begun goes on without it.
  if (it->second.inTurn) Turns().Forget(ReplyTarget{loop_, id});
  SystemLog("closing a connection: " + reason);
  auto close = [socket = it->second.socket, tcp = it->second.tcp] {
    if (tcp) DropUnsentOnClose(tcp);
    socket->abort();
  };
  if (now) return close();
  // Later: its close takes the reply lock, which the caller may hold.
  QMetaObject::invokeMethod(it->second.socket, close, Qt::QueuedConnection);
}

}  // namespace snapwell
