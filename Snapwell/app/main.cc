// Snapwell: takes screenshots on command, over WebSocket or from its launch
// argument.
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "Snapwell/platform/app_delegate.h"

int main(int argc, char** argv) {
  // The launch arguments as given, before the application takes its own.
  std::vector<std::string> args(argv, argv + argc);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  snapwell::AppDelegate delegate(std::move(args));
  QTimer::singleShot(0, &delegate, &snapwell::AppDelegate::applicationDidFinishLaunching);
  return app.exec();
}
