// The application's launch, its two modes and the applying of commands.
#ifndef SNAPWELL_PLATFORM_APP_DELEGATE_H_
#define SNAPWELL_PLATFORM_APP_DELEGATE_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QObject>

#include "Snapwell/core/focus_loss.h"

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

  // Hands a command from a server thread to the main thread and returns at
  // once; applied is called on the main thread once it has been applied.
  // Commands are applied one after another, never inside another command, a
  // capture's start or a modal loop (a question a window asks is closed
  // first).
  void runInMainFromServer(const QJsonObject& command, std::function<void()> applied);

 private:
  // A command handed over by a server thread; applied is called once it has
  // been applied.
  struct Queued {
    QJsonObject command;
    std::function<void()> applied;
  };

  void onKillFocusEvent();
  // Applies the queued commands when the main thread is at rest, else tries
  // again shortly.
  void applyQueued();

  std::deque<Queued> queued_;
  bool applying_ = false;
  FocusLossRule focusLoss_;
  bool retryScheduled_ = false;

  std::vector<std::string> args_;
  std::vector<std::unique_ptr<CommandServer>> servers_;
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_APP_DELEGATE_H_
