#include "Snapwell/platform/local_result.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QtGlobal>
#include <xcb/xcb.h>

#include "Snapwell/core/result_record.h"
#include "Snapwell/platform/process_state.h"
#include "common/storage/atomic_file.h"

namespace snapwell {

namespace {

// Set from BeginLocalResult until WriteLocalResult: the process has a result
// to write and has not written it.
std::atomic<bool> resultOwed{false};

// The connection LocalDisplayReachable made, until the application has its
// own: an X server resets, or ends, once its last client has gone.
xcb_connection_t* heldDisplay = nullptr;

// Whether the toolkit's connection to the X server has broken. Only while
// the application lives; not once it has been torn down.
bool DisplayLost() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return false;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr && x11->connection() != nullptr && xcb_connection_has_error(x11->connection()) != 0;
}

// Runs at exit: a process that ends with its result still owed, whoever
// asked for the exit and with what status, exits with LOCAL_EXIT_NO_RESULT.
void EndWithoutResult() {
  if (!resultOwed.exchange(false)) return;
  SystemLog(std::string("no result written: ") +
            (DisplayLost() ? "the connection to the X server was lost" : "the process ended before the capture did") +
            "; exit status " + std::to_string(LOCAL_EXIT_NO_RESULT));
  // At once: the other exit handlers would tear the toolkit down under
  // threads that still run.
  std::_Exit(LOCAL_EXIT_NO_RESULT);
}

// The message handler before ours, which still shows every message.
QtMessageHandler previousHandler = nullptr;

// The toolkit ends the process on a fatal error, as when its own connection
// to the X server is refused after the check (the server full, or gone):
// with the result still owed, the run ends as every run without a result
// does, rather than aborting.
void EndOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  previousHandler(type, context, message);
  if (type != QtFatalMsg || !resultOwed.exchange(false)) return;
  SystemLog("no result written: " + message.toStdString() + "; exit status " +
            std::to_string(LOCAL_EXIT_NO_RESULT));
  std::_Exit(LOCAL_EXIT_NO_RESULT);
}

}  // namespace

void BeginLocalResult(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) != 0) {
    SystemLog("previous result not removed:" + path + ": " + std::strerror(errno));
  }
  resultOwed = true;
  static const bool registered = std::atexit(EndWithoutResult) == 0;
  if (!registered) SystemLog("exit handler not registered");
  if (previousHandler == nullptr) previousHandler = qInstallMessageHandler(EndOnFatal);
}

bool LocalDisplayReachable(const std::vector<std::string>& args) {
  // The display the application will take: its "-display" argument (the
  // last one), else DISPLAY.
  const char* name = nullptr;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-display" || args[i] == "--display") name = args[++i].c_str();
  }
  heldDisplay = xcb_connect(name, nullptr);
  if (xcb_connection_has_error(heldDisplay) == 0) return true;
  ReleaseLocalDisplay();
  resultOwed = false;
  SystemLog("no result written: the X server cannot be reached; exit status " +
            std::to_string(LOCAL_EXIT_NO_RESULT));
  return false;
}

void ReleaseLocalDisplay() {
  if (heldDisplay != nullptr) xcb_disconnect(heldDisplay);
  heldDisplay = nullptr;
}

int WriteLocalResult(const std::string& path, int type, const std::string& json) {
  Error err = storage::ReplaceFile(path, json, storage::FileMode::kDocument);
  resultOwed = false;
  if (err) {
    SystemLog("save failed:" + err.text());
    SystemLog("no result written; exit status " + std::to_string(LOCAL_EXIT_NO_RESULT));
    return LOCAL_EXIT_NO_RESULT;
  }
  SystemLog("save success.");
  return type;
}

}  // namespace snapwell
