// One server loop: a WebSocket listener on one port, on its own thread with
// its own event loop. Two of them serve the same commands.
#ifndef SNAPWELL_PLATFORM_COMMAND_SERVER_H_
#define SNAPWELL_PLATFORM_COMMAND_SERVER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QObject>
#include <QThread>

class QTcpServer;
class QTimer;
class QWebSocket;
class QWebSocketServer;
class QWebSocketCorsAuthenticator;

namespace snapwell {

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
  void OnNewTcpConnection();
  void OnNewConnection();
  void OnFrame(uint64_t id, const QByteArray& payload);
  void OnClosed(uint64_t id);
  void ReplyStep();
  void CheckOrigin(QWebSocketCorsAuthenticator* authenticator);

  const int loop_;
  const std::string port_;
  const ServerSettings settings_;
  const RunInMain runInMain_;
  QThread thread_;
  QTcpServer* listener_ = nullptr;
  QWebSocketServer* server_ = nullptr;
  QTimer* poll_ = nullptr;
  uint64_t nextId_ = 0;
  std::map<uint64_t, QWebSocket*> connections_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_COMMAND_SERVER_H_
