#include "Snapwell/platform/app_delegate.h"

#include <chrono>
#include <optional>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "Snapwell/core/access.h"
#include "Snapwell/core/capture_mode.h"
#include "Snapwell/core/command.h"
#include "Snapwell/core/launch_args.h"
#include "Snapwell/platform/editor/capture_window.h"
#include "Snapwell/platform/editor/prepare_window.h"
#include "Snapwell/platform/command_server.h"
#include "Snapwell/platform/process_state.h"
#include "common/logger/format.h"
#include "common/storage/file_util.h"

namespace snapwell {

namespace {

// How long the application must be without focus before it counts as lost.
// SNAPWELL_FOCUS_GRACE_MS, a test seam, sets it.
constexpr int kFocusLossMs = 300;

// How soon a command that found the main thread busy is tried again.
constexpr int kApplyRetryMs = 20;

// Whether a modal loop (a question, a menu) runs on the main thread: a
// command applied inside it could delete the window whose event is still
// being handled below it.
bool InModalLoop() { return QThread::currentThread()->loopLevel() > 1; }

// Ends the modal loops: closes the open menu and rejects the open question.
void CloseModalWindows() {
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

// The parameter file: a regular file of at most one frame's size. Anything
// else counts as an unreadable file.
std::optional<std::string> ReadParameterFile(const std::string& path) {
  auto [text, err] = storage::ReadRegularFile(path, kMaxIncomingFrame);
  if (err) return std::nullopt;
  return std::move(text);
}

uint64_t NowMs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

AppDelegate::AppDelegate(std::vector<std::string> args) : args_(std::move(args)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) return focusLoss_.Activated();
    const FocusLossRule::Loss loss = focusLoss_.Lost(CaptureWindow::shareInstance()->session());
    SystemLog("focus lost, session " + std::to_string(loss.session));
    static const int graceMs = MillisecondsSeam("SNAPWELL_FOCUS_GRACE_MS", kFocusLossMs);
    QTimer::singleShot(graceMs, this, [this, loss] {
      if (QGuiApplication::applicationState() == Qt::ApplicationActive) return;
      if (focusLoss_.Cancels(loss, CaptureWindow::shareInstance()->session())) return onKillFocusEvent();
      // Regained and lost again since, or lost before the running session began.
      SystemLog("focus loss of session " + std::to_string(loss.session) + " passed over");
    });
  });
  gl_launchTimeMs = NowMs();
  gl_isServerMode = true;

  LaunchChoice choice = ParseLaunchArguments(args_);
  for (const std::string& line : choice.logLines) SystemLog(line);

  if (!choice.localMode()) {
    ServerSettings settings = ServerSettingsFromEnvironment();
    auto run = [this](const QJsonObject& command, std::function<void()> applied) {
      runInMainFromServer(command, std::move(applied));
    };
    servers_.push_back(std::make_unique<CommandServer>(0, "30101", settings, run));
    servers_.push_back(std::make_unique<CommandServer>(1, "30102", settings, run));
    for (auto& server : servers_) server->Start();
    return;
  }

  gl_isServerMode = false;
  SystemLog("local capture enter.");
  // The previous result was removed at start (main), before the application was made.
  runInMain(BuildLocalCommand(choice.fields, ReadParameterFile(choice.fields[1])));
}

void AppDelegate::runInMain(const QJsonObject& command) {
  if (IntOr(command, "CmdType", 0) == -1) return;
  CaptureWindow* window = CaptureWindow::shareInstance();
  setCaptureParam(command, gl_isServerMode, window->view()->captureParam, window->texts());
  if (IsPrepareFlag(IntOr(command, "AutoCaptureFlag", 0))) {
    PrepareWindow::shareInstance(window->texts())->showPrepare();
    return;
  }
  window->doCapture();
}

void AppDelegate::runInMainFromServer(const QJsonObject& command, std::function<void()> applied) {
  QMetaObject::invokeMethod(
      this,
      [this, command, applied = std::move(applied)]() mutable {
        queued_.push_back(Queued{command, std::move(applied)});
        applyQueued();
      },
      Qt::QueuedConnection);
}

void AppDelegate::applyQueued() {
  // Inside a command being applied: that call applies this one next.
  if (applying_ || queued_.empty()) return;
  if (InModalLoop() || CaptureWindow::shareInstance()->capturing()) {
    if (InModalLoop()) CloseModalWindows();
    if (!retryScheduled_) {
      retryScheduled_ = true;
      QTimer::singleShot(kApplyRetryMs, this, [this] {
        retryScheduled_ = false;
        applyQueued();
      });
    }
    return;
  }
  applying_ = true;
  while (!queued_.empty()) {
    Queued next = std::move(queued_.front());
    queued_.pop_front();
    runInMain(next.command);
    next.applied();
  }
  applying_ = false;
}

void AppDelegate::onKillFocusEvent() { CaptureWindow::shareInstance()->onCancel(); }

}  // namespace snapwell
