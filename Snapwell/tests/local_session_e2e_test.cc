// Local mode ended the ways not covered elsewhere: saved from the save panel
// (exit status 3), cancelled from the prepare window (status 2), and ended
// by the X server going away (no result).
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "Snapwell/core/result_record.h"
#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/session_driver.h"
#include "Snapwell/tests/snapwell_process.h"
#include "Snapwell/tests/x_probe.h"

namespace snapwell::test {
namespace {

constexpr int kScreenW = 1024, kScreenH = 768;
const milliseconds kWait{15000};

class LocalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XServer::Start(kScreenW, kScreenH);
    ASSERT_TRUE(x_);
    result_ = dir_.path() + "/result.json";
  }
  // Starts local mode with this "AutoCaptureFlag".
  void Launch(int flag) {
    app_ = StartSnapwell(x_->display(), {"startfromlocal,/nonexistent," + result_ + ",,0," + std::to_string(flag) +
                                             ",0,0,0,0"});
    ASSERT_TRUE(app_);
  }
  QJsonObject Result() { return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(result_))).object(); }

  std::unique_ptr<XServer> x_;
  TempDir dir_;
  std::string result_;
  std::unique_ptr<ChildProcess> app_;
};

TEST_F(LocalSessionTest, SavedFromThePanelExitsWithThree) {
  Launch(0);
  ASSERT_TRUE(WaitEditorFocus(x_->display(), 0, 0, kScreenW, kScreenH, kWait)) << app_->Errors();
  const Area area{400, 300, 800, 600};
  ASSERT_TRUE(ChooseArea(x_->display(), area, kWait));
  const Toolbar bar(area);
  ASSERT_TRUE(Xdotool(x_->display(), {"mousemove", std::to_string(bar.save()), std::to_string(bar.buttonY()),
                                      "click", "1"}));
  const std::string chosen = dir_.path() + "/shot";
  std::optional<int> status;
  ASSERT_TRUE(TypeIntoSavePanel(
      x_->display(), kScreenW, chosen, [&] { return (status = app_->WaitExit(milliseconds(0))).has_value(); },
      kWait))
      << app_->Errors();
  EXPECT_EQ(*status, 3) << app_->Errors();
  QJsonObject r = Result();
  EXPECT_EQ(r.value("Type").toInt(), 3);
  EXPECT_EQ(r.value("Info").toString().toStdString(), chosen + ".png");
  EXPECT_EQ(r.value("x").toInt(), area.left);
  EXPECT_EQ(r.value("y").toInt(), area.top);
  EXPECT_EQ(r.value("Width").toInt(), area.right - area.left);
  EXPECT_EQ(r.value("Height").toInt(), area.bottom - area.top);
  EXPECT_EQ(ReadFile(chosen + ".png").substr(0, 3), "\xff\xd8\xff");
}

TEST_F(LocalSessionTest, CancelledFromThePrepareWindowExitsWithTwo) {
  Launch(3);
  auto w = WaitWindow(x_->display(), "Vantrel", true, kWait);
  ASSERT_TRUE(w) << app_->Errors();
  ASSERT_TRUE(Xdotool(x_->display(), {"mousemove", std::to_string(w->x + 263), std::to_string(w->y + 15), "click",
                                      "1"}));  // its close button
  auto status = app_->WaitExit(kWait);
  ASSERT_TRUE(status) << app_->Errors();
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(Result().value("Type").toInt(), 2);
}

// The X server goes away during the session: the process ends with the
// status of no result and says why, and the previous run's result is not
// left at the path to be taken for this run's.
TEST_F(LocalSessionTest, XServerGoneEndsWithNoResult) {
  WriteFile(result_, "{\n  \"Type\" : 1\n}");
  Launch(0);
  ASSERT_TRUE(WaitEditorFocus(x_->display(), 0, 0, kScreenW, kScreenH, kWait)) << app_->Errors();
  x_->Stop();
  auto status = app_->WaitExit(kWait);
  ASSERT_TRUE(status) << app_->Errors();
  EXPECT_EQ(*status, LOCAL_EXIT_NO_RESULT) << app_->Errors();
  struct stat st;
  EXPECT_NE(::lstat(result_.c_str(), &st), 0) << "a result stands at the path: " << ReadFile(result_);
  EXPECT_NE(app_->Errors().find("no result written: the connection to the X server was lost"), std::string::npos)
      << app_->Errors();
}

// No X server can be reached at launch (the one named was stopped, or none
// is named): the process ends with the status of no result and says
// why, rather than aborting, and the previous run's result is removed.
TEST_F(LocalSessionTest, NoXServerAtLaunchEndsWithNoResult) {
  const std::string stopped = x_->display();
  x_->Stop();
  for (const std::string& display : {stopped, std::string()}) {
    SCOPED_TRACE(display);
    WriteFile(result_, "{\n  \"Type\" : 1\n}");
    app_ = StartSnapwell(display, {"startfromlocal,/nonexistent," + result_ + ",,0,1,0,0,10,10"});
    ASSERT_TRUE(app_);
    auto status = app_->WaitExit(kWait);
    ASSERT_TRUE(status) << app_->Errors();
    EXPECT_EQ(*status, LOCAL_EXIT_NO_RESULT) << app_->Errors();
    struct stat st;
    EXPECT_NE(::lstat(result_.c_str(), &st), 0) << "a result stands at the path: " << ReadFile(result_);
    EXPECT_NE(app_->Errors().find("no result written: the X server cannot be reached"), std::string::npos)
        << app_->Errors();
  }
}


// Local mode as the only client of its X server, which resets (here: ends)
// once its last client has gone, as a bare server started for one run
// does: the check that the server can be reached does not leave it without
// a client before the application has connected, and it checks the server
// that the "-display" argument names, as the application takes it.
TEST_F(LocalSessionTest, TheOnlyClientOfItsXServerWritesItsResult) {
  for (const bool argument : {false, true}) {
    SCOPED_TRACE(argument ? "-display" : "DISPLAY");
    auto x = XServer::Start(kScreenW, kScreenH, {"-terminate"});
    ASSERT_TRUE(x);
    std::vector<std::string> args = {"startfromlocal,/nonexistent," + result_ + ",,0,1,0,0,10,10"};
    if (argument) args.insert(args.begin(), {"-display", x->display()});
    app_ = StartSnapwell(argument ? std::string() : x->display(), args);
    ASSERT_TRUE(app_);
    auto status = app_->WaitExit(kWait);
    ASSERT_TRUE(status) << app_->Errors();
    EXPECT_EQ(*status, 1) << app_->Errors();
    EXPECT_EQ(Result().value("Width").toInt(), 10) << app_->Errors();
    ::unlink(result_.c_str());
  }
}


// The X server has room for one more client when local mode starts: the
// check that it can be reached takes it, and the application's own
// connection is refused. The run ends with the status of no result and
// says why, rather than aborting.
TEST_F(LocalSessionTest, ApplicationRefusedByTheXServerEndsWithNoResult) {
  auto x = XServer::Start(kScreenW, kScreenH, {"-noreset", "-maxclients", "64"});
  ASSERT_TRUE(x);
  std::vector<xcb_connection_t*> held;
  const auto closeAll = [&] {
    for (xcb_connection_t* c : held) xcb_disconnect(c);
    held.clear();
  };
  struct Closer {
    std::function<void()> close;
    ~Closer() { close(); }
  } closer{closeAll};
  for (;;) {
    xcb_connection_t* c = xcb_connect(x->display().c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      break;
    }
    held.push_back(c);
    ASSERT_LT(held.size(), 64u);
  }
  ASSERT_FALSE(held.empty());
  xcb_disconnect(held.back());  // room for one
  held.pop_back();
  // A round trip on another connection: the server has seen the one that
  // left before it accepts a new client.
  ASSERT_FALSE(held.empty());
  std::free(xcb_get_input_focus_reply(held.front(), xcb_get_input_focus(held.front()), nullptr));
  WriteFile(result_, "{\n  \"Type\" : 1\n}");
  app_ = StartSnapwell(x->display(), {"startfromlocal,/nonexistent," + result_ + ",,0,1,0,0,10,10"});
  ASSERT_TRUE(app_);
  auto status = app_->WaitExit(kWait);
  ASSERT_TRUE(status) << app_->Errors();
  EXPECT_EQ(*status, LOCAL_EXIT_NO_RESULT) << app_->Errors();
  struct stat st;
  EXPECT_NE(::lstat(result_.c_str(), &st), 0) << "a result stands at the path: " << ReadFile(result_);
  EXPECT_NE(app_->Errors().find("no result written: "), std::string::npos) << app_->Errors();
  EXPECT_EQ(app_->Errors().find("the X server cannot be reached"), std::string::npos)
      << "the check did not reach the server: " << app_->Errors();
}

}  // namespace
}  // namespace snapwell::test
