// One server loop: a WebSocket listener on one port, on its own thread with
// its own event loop. Two of them serve the same commands.
#ifndef SNAPWELL_PLATFORM_COMMAND_SERVER_H_
#define SNAPWELL_PLATFORM_COMMAND_SERVER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QThread>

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
  // Applies one command on the main thread; returns when it has been applied.
  using RunInMain = std::function<void(const QJsonObject&)>;

  // loop numbers the server (0 first, 1 second); the second binds its port
  // 0.5 seconds after it starts.
  CommandServer(int loop, std::string port, ServerSettings settings, RunInMain runInMain);

  // Starts the thread; it ends when the port cannot be bound.
  void Start();

 private:
  void Bind();
  void OnNewTcpConnection(QTcpSocket* socket);
  void OnNewConnection();
  // Forgets the connection once its handshake has ended; false when it was
  // no longer waiting.
  bool EndHandshake(const QTcpSocket* socket);
  void OnFrame(uint64_t id, const QByteArray& payload);
  void OnClosed(uint64_t id);
  void ReplyStep();
  // Sends text as one text frame unless more than a bound already waits to
  // be sent on socket: a peer that does not read is closed instead.
  void SendBounded(QWebSocket* socket, std::string_view text);
  void CheckOrigin(QWebSocketCorsAuthenticator* authenticator);

  const int loop_;
  const std::string port_;
  const ServerSettings settings_;
  const RunInMain runInMain_;
  QThread thread_;
  TcpListener* listener_ = nullptr;
  QWebSocketServer* server_ = nullptr;
  QTimer* poll_ = nullptr;
  uint64_t nextId_ = 0;
  std::map<uint64_t, QWebSocket*> connections_;

  // A TCP connection whose WebSocket handshake has not finished, oldest
  // first; closed when it takes too long or too many wait.
  struct Handshake {
    QPointer<QTcpSocket> socket;
    QHostAddress peer;
    quint16 peerPort = 0;
  };
  std::deque<Handshake> handshakes_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_COMMAND_SERVER_H_
