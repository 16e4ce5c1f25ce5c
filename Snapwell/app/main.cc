// Snapwell: takes screenshots on command, over WebSocket or from its launch
// argument.
#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include "Snapwell/core/launch_args.h"
#include "Snapwell/core/result_record.h"
#include "Snapwell/platform/app_delegate.h"
#include "Snapwell/platform/exit_bound.h"
#include "Snapwell/platform/local_result.h"
#include "Snapwell/platform/pasteboard_owner.h"

int main(int argc, char** argv) {
  // The launch arguments as given, before the application takes its own.
  std::vector<std::string> args(argv, argv + argc);
  // Capture geometry is measured in X pixels: Qt must not scale its screen,
  // pointer and window coordinates (a desktop's Xft.dpi or scale settings
  // would otherwise make a capture cover only part of the screen).
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  // Local mode: the previous run's result goes before anything can fail,
  // and an X server that cannot be reached ends the run without a result
  // (the application would abort on it).
  if (const snapwell::LaunchChoice choice = snapwell::ParseLaunchArguments(args); choice.localMode()) {
    // The path as the capture takes it from its command.
    snapwell::BeginLocalResult(QString::fromStdString(choice.fields[2]).toStdString());
    if (!snapwell::LocalDisplayReachable(args)) return snapwell::LOCAL_EXIT_NO_RESULT;
  }
  // Outlives the application, whose teardown it bounds.
  snapwell::ExitBound exitBound;
  QApplication app(argc, argv);
  snapwell::ReleaseLocalDisplay();
  app.setQuitOnLastWindowClosed(false);
  snapwell::AppDelegate delegate(std::move(args));
  QTimer::singleShot(0, &delegate, &snapwell::AppDelegate::applicationDidFinishLaunching);
  const int status = app.exec();
  // No worker may run while the application and its plugins are torn down.
  snapwell::PasteboardOwner::Shutdown();
  exitBound.Arm(status, std::chrono::seconds(2));
  return status;
}
