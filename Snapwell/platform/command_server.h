// One server loop: a WebSocket listener on one port, on its own thread with
// its own event loop. Two of them serve the same commands.
#ifndef SNAPWELL_PLATFORM_COMMAND_SERVER_H_
#define SNAPWELL_PLATFORM_COMMAND_SERVER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include "Snapwell/core/command.h"
#include "Snapwell/core/peer_standing.h"
#include "Snapwell/platform/outgoing_frame.h"
#include "Snapwell/platform/peer_socket.h"

class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;
class QWebSocketCorsAuthenticator;

namespace snapwell {

class TcpListener;

struct ServerSettings {
  std::string listenAddress;
  std::vector<std::string> allowedOrigins;
};

// Reads the settings: SNAPWELL_LISTEN_ADDRESS (default 127.0.0.1) and
// SNAPWELL_ALLOWED_ORIGINS (comma-separated web origins that may connect).
ServerSettings ServerSettingsFromEnvironment();

class CommandServer : public QObject {
  Q_OBJECT

 public:
  // Hands one command to the main thread and returns at once; applied is
  // called on the main thread once the command has been applied.
  using RunInMain = std::function<void(const QJsonObject& command, std::function<void()> applied)>;

  // loop numbers the server (0 first, 1 second); the second binds its port
  // 0.5 seconds after it starts.
  CommandServer(int loop, std::string port, ServerSettings settings, RunInMain runInMain);

  // Starts the thread; it ends when the port cannot be bound.
  void Start();

 private:
  void Bind();
  void OnNewTcpConnection(PeerSocket* socket);
  void OnNewConnection();
  // Forgets the connection once its handshake has ended; false when it was
  // no longer waiting.
  bool EndHandshake(const QTcpSocket* socket);
  // Answers the handshakes of the newcomers that wait, oldest first, while
  // the port has a place for them, or a connection gives way to make one.
  void Admit();
  void PostAdmit();
  // The port is full: the connection that gives way to a newcomer is closed.
  // False when none has been idle long enough.
  bool MakeRoom();
  void OnFrame(uint64_t id, const QByteArray& payload);
  void OnClosed(uint64_t id);
  // Handles the waiting frames of connection id while its peer has taken
  // everything sent before: echo replies at once, a command by asking for
  // its turn.
  void Pump(uint64_t id);
  // Connection id holds the turn: applies its first waiting command.
  void OnGranted(uint64_t id);
  // The command of connection id has been applied: its reply step, then the
  // turn goes on.
  void OnApplied(uint64_t id);
  void ReplyStep();
  // Sends text as one text frame on connection id: queued, and handed to the
  // socket in pieces, the first at once, so that a small reply costs one write.
  void Send(uint64_t id, std::string_view text);
  struct Connection;
  // Hands the next piece of what waits for c's peer to its socket once the
  // socket has handed everything before to the kernel.
  void HandOver(Connection& c);
  // What the process holds for c's peer: what of its frames is not yet handed
  // to the socket and what the socket has not yet handed to the kernel.
  static uint64_t Held(const Connection& c);
  // Once nothing is held for connection id's peer, handles its next frames.
  // Runs from the loop, never inside a send.
  void CheckUnsent(uint64_t id);
  void PostCheckUnsent(uint64_t id);
  // Notes in connection c's standing what its peer has taken, at now.
  void Observe(Connection& c, SteadyTime now);
  // Tells the process's send budget what connection id holds and what the
  // kernel has taken for its peer.
  void Account(uint64_t id);
  // Reads connection id only while none of its frames or commands waits and
  // nothing waits for its peer.
  void UpdateReading(uint64_t id);
  // Closes connection id, dropping what it has not taken, for reason (logged);
  // at once when now, else from the loop (the caller may hold the reply lock).
  void CloseConnection(uint64_t id, const std::string& reason, bool now = false);
  void CheckOrigin(QWebSocketCorsAuthenticator* authenticator);

  const int loop_;
  const std::string port_;
  const ServerSettings settings_;
  const RunInMain runInMain_;
  QThread thread_;
  TcpListener* listener_ = nullptr;
  QWebSocketServer* server_ = nullptr;
  QTimer* poll_ = nullptr;
  QTimer* admit_ = nullptr;  // looks for a place while newcomers wait
  uint64_t nextId_ = 0;

  // A connection after its handshake.
  struct Connection {
    Connection(QWebSocket* s, PeerSocket* t, SteadyTime now) : socket(s), tcp(t), standing(now) {}
    QWebSocket* socket = nullptr;
    QPointer<PeerSocket> tcp;        // its TCP connection
    std::deque<QByteArray> waiting;  // frames not yet handled, oldest first
    std::optional<Command> command;  // taken from its frames, waiting for its turn
    PeerStanding standing;
    std::deque<OutgoingFrame> unsent;  // frames not wholly handed to the socket, oldest first
    uint64_t unsentBytes = 0;          // what of them is not yet handed over
    uint64_t written = 0;           // bytes handed to the kernel for the peer
    uint64_t largestSent = 0;    // the largest frame queued for it
    bool inTurn = false;   // asked for the turn, or holds it, for its command
    bool closing = false;  // being closed; its frames are dropped
  };
  std::map<uint64_t, Connection> connections_;

  // A TCP connection whose WebSocket handshake has not finished, oldest
  // first: waiting for a place, or answered; closed when its answered
  // handshake takes too long or too many wait.
  struct Handshake {
    QPointer<PeerSocket> socket;
    QHostAddress peer;
    quint16 peerPort = 0;
    bool answered = false;  // handed to the WebSocket server, in a place
  };
  std::deque<Handshake> handshakes_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_COMMAND_SERVER_H_
