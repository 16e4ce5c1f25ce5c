// A test suite's shared desktop: one X server (split into monitors when
// asked), the pattern window on it and Snapwell serving there. Suite is the
// fixture itself, so that each suite has its own.
#ifndef SNAPWELL_TESTS_DESKTOP_SUITE_H_
#define SNAPWELL_TESTS_DESKTOP_SUITE_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/pattern_window.h"
#include "Snapwell/tests/snapwell_process.h"
#include "Snapwell/tests/ws_client.h"
#include "Snapwell/tests/x_monitors.h"

namespace snapwell::test {

struct DesktopOptions {
  int width = 0, height = 0;
  XMonitor pattern;                   // where the pattern window shows
  std::vector<XMonitor> monitors;     // none: one screen
  std::vector<std::string> env;       // added to Snapwell's environment
};

template <typename Suite>
class DesktopSuite : public ::testing::Test {
 protected:
  // Call from SetUpTestSuite; app_ stays null when a part does not start.
  static void StartDesktop(const DesktopOptions& o) {
    x_ = XServer::Start(o.width, o.height).release();
    ASSERT_TRUE(x_) << "Xvfb did not start";
    if (!o.monitors.empty()) {
      ASSERT_TRUE(SetMonitors(x_->display(), o.monitors)) << "no monitors";
    }
    pattern_ = PatternWindow::Show(x_->display(), o.pattern.x, o.pattern.y, o.pattern.width, o.pattern.height)
                   .release();
    ASSERT_TRUE(pattern_) << "the pattern window did not show";
    ChildProcess* app = StartSnapwell(x_->display(), {}, o.env).release();
    ASSERT_TRUE(app);
    if (!app->WaitForOutput("Started on port 30102\n", std::chrono::milliseconds(15000))) {
      ADD_FAILURE() << app->Output() << app->Errors();
      delete app;
      return;
    }
    app_ = app;
  }
  // A connection to port that has received its greeting.
  static std::unique_ptr<WsClient> Open(int port) {
    auto c = WsClient::Connect(port);
    EXPECT_TRUE(c && c->upgraded()) << (c ? c->status() : "no connection");
    if (!c) return c;
    auto greeting = c->Receive();
    EXPECT_TRUE(greeting && greeting->opcode == 1 && greeting->payload == "0,welcome!");
    return c;
  }
  static void TearDownTestSuite() {
    delete app_;
    delete pattern_;
    delete x_;
    app_ = nullptr, pattern_ = nullptr, x_ = nullptr;
  }

  static inline XServer* x_ = nullptr;
  static inline PatternWindow* pattern_ = nullptr;
  static inline ChildProcess* app_ = nullptr;
};

}  // namespace snapwell::test

#endif  // SNAPWELL_TESTS_DESKTOP_SUITE_H_
