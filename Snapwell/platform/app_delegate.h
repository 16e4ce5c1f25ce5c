// The application's launch, its two modes and the applying of commands.
#ifndef SNAPWELL_PLATFORM_APP_DELEGATE_H_
#define SNAPWELL_PLATFORM_APP_DELEGATE_H_

#include <memory>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QObject>

namespace snapwell {

class CommandServer;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // args are the launch arguments, the program path first.
  explicit AppDelegate(std::vector<std::string> args);
  ~AppDelegate() override;

  // The launch sequence; runs on the main thread once the main loop runs.
  void applicationDidFinishLaunching();

  // Applies one command (main thread).
  void runInMain(const QJsonObject& command);

  // Applies a command from a server thread on the main thread and returns
  // when it has been applied.
  void runInMainFromServer(const QJsonObject& command);

 private:
  void onKillFocusEvent();

  std::vector<std::string> args_;
  std::vector<std::unique_ptr<CommandServer>> servers_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_APP_DELEGATE_H_
