// Interactive captures in local mode, as a user ends them: Return after
// choosing an area, Escape, or switching to another application.
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "Snapwell/tests/child_process.h"

// After Qt's headers: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace snapwell::test {
namespace {

const milliseconds kWait{15000};

// Runs xdotool with args on display; true when it succeeded.
bool Xdo(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  auto p = ChildProcess::Start(args, {"DISPLAY=" + display});
  auto status = p ? p->WaitExit(kWait) : std::nullopt;
  return status && *status == 0;
}

class LocalEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XServer::Start(640, 480);
    ASSERT_TRUE(x_);
    result_ = dir_.path() + "/result.json";
    app_ = ChildProcess::Start({SNAPWELL_BINARY, "startfromlocal,/nonexistent," + result_ + ",,0,0,0,0,0,0"},
                               {"DISPLAY=" + x_->display(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(app_);
    // The editor is up once a visible window of the process exists.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
      shown = Xdo(x_->display(), {"search", "--onlyvisible", "--pid", std::to_string(app_->pid())});
    }
    ASSERT_TRUE(shown) << app_->Errors();
  }

  QJsonObject Finished(int wantStatus) {
    auto status = app_->WaitExit(kWait);
    EXPECT_TRUE(status) << app_->Errors();
    if (status) {
      EXPECT_EQ(*status, wantStatus) << app_->Errors();
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(result_))).object();
  }

  std::unique_ptr<XServer> x_;
  TempDir dir_;
  std::string result_;
  std::unique_ptr<ChildProcess> app_;
};

TEST_F(LocalEditorTest, ReturnAfterADragFinishesWithTheArea) {
  ASSERT_TRUE(Xdo(x_->display(), {"mousemove", "100", "100", "sleep", "0.1", "mousedown", "1", "sleep", "0.1",
                                  "mousemove", "200", "150", "sleep", "0.1", "mousemove", "300", "250", "sleep",
                                  "0.1", "mouseup", "1", "sleep", "0.2", "key", "Return"}));
  QJsonObject r = Finished(1);
  EXPECT_EQ(r.value("Type").toInt(), 1);
  EXPECT_EQ(r.value("x").toInt(), 100);
  EXPECT_EQ(r.value("y").toInt(), 100);
  EXPECT_EQ(r.value("Width").toInt(), 200);
  EXPECT_EQ(r.value("Height").toInt(), 150);
}

TEST_F(LocalEditorTest, EscapeCancels) {
  ASSERT_TRUE(Xdo(x_->display(), {"key", "Escape"}));
  QJsonObject r = Finished(2);
  EXPECT_EQ(r.value("Type").toInt(), 2);
  EXPECT_NE(app_->Errors().find("Cancel..."), std::string::npos);
}

TEST_F(LocalEditorTest, LosingTheFocusCancels) {
  Display* display = XOpenDisplay(x_->display().c_str());
  ASSERT_TRUE(display);
  // Another client takes the keyboard focus away from the editor.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  QJsonObject r = Finished(2);
  EXPECT_EQ(r.value("Type").toInt(), 2);
}

}  // namespace
}  // namespace snapwell::test
