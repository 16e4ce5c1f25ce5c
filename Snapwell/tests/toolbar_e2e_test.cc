// The editor's toolbar, colour bar and cursors as a user meets them: the
// area chosen with the pointer, the bars beside it, their buttons clicked and
// the cursor read back from the X server.
#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

#include <thread>

#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/ws_client.h"
#include "Snapwell/tests/x_probe.h"

namespace snapwell::test {
namespace {

constexpr int kScreenW = 1024, kScreenH = 768;
const milliseconds kWait{10000};

// The area the tests drag, in root pixels (y down), and where the toolbar
// goes: its right edge 3 pixels left of the area's, 3 pixels below it.
constexpr int kLeft = 200, kTop = 200, kRight = 600, kBottom = 500;
constexpr int kBarX = kRight - 384 - 3, kBarY = kBottom + 3;
// Centre of the toolbar button whose frame starts at x (frames 16 high at
// y 10 from the bar's bottom).
constexpr int ButtonX(int x) { return kBarX + x + 8; }
constexpr int kButtonY = kBarY + 36 - 10 - 8;
constexpr int kRectTool = 16, kMosaicTool = 176, kUndo = 257, kSave = 289, kCancel = 321, kFinish = 353;

QJsonObject ParseReply(const std::optional<Frame>& f) {
  if (!f || f->payload.size() < 2) return QJsonObject();
  return QJsonDocument::fromJson(QByteArray::fromStdString(f->payload.substr(1))).object();
}

class ToolbarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = XServer::Start(kScreenW, kScreenH).release();
    ASSERT_TRUE(x_) << "Xvfb did not start";
    app_ = ChildProcess::Start({SNAPWELL_BINARY}, {"DISPLAY=" + x_->display(), "QT_QPA_PLATFORM=xcb"})
               .release();
    ASSERT_TRUE(app_);
    ASSERT_TRUE(app_->WaitForOutput("Started on port 30102\n", milliseconds(15000))) << app_->Errors();
  }
  static void TearDownTestSuite() {
    delete app_;
    delete x_;
    app_ = nullptr, x_ = nullptr;
  }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "no server";
    client_ = WsClient::Connect(30101);
    ASSERT_TRUE(client_ && client_->upgraded());
    ASSERT_TRUE(client_->Receive());  // the greeting
  }

  bool Xdo(const std::vector<std::string>& args) { return Xdotool(x_->display(), args); }
  static std::string S(int v) { return std::to_string(v); }

  // Starts an interactive session and drags the area.
  void StartAndChooseArea(const char* command = R"({"AutoCaptureFlag":0})") {
    ASSERT_TRUE(client_->Send("1" + QUrl::toPercentEncoding(command).toStdString()));
    bool shown = false;
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         !shown && std::chrono::steady_clock::now() < deadline;) {
      shown = Xdo({"search", "--onlyvisible", "--pid", S(app_->pid())});
    }
    ASSERT_TRUE(shown) << app_->Errors();
    Drag(kLeft, kTop, kRight, kBottom);
    ASSERT_TRUE(WaitPixel(kBarX + 6, kBarY + 6, 24, 24, 24)) << "no toolbar beside the area";
  }
  void Drag(int x0, int y0, int x1, int y1) {
    ASSERT_TRUE(Xdo({"mousemove", S(x0), S(y0), "mousedown", "1"}));
    ASSERT_TRUE(Xdo({"mousemove", S((x0 + x1) / 2), S((y0 + y1) / 2)}));
    ASSERT_TRUE(Xdo({"mousemove", S(x1), S(y1), "mouseup", "1"}));
  }
  void Click(int x, int y) { ASSERT_TRUE(Xdo({"mousemove", S(x), S(y), "click", "1"})); }

  // Polls until the root pixel at (x, y) has the colour (within 2).
  bool WaitPixel(int x, int y, int r, int g, int b) {
    for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
      auto p = PixelAt(x_->display(), x, y);
      if (p && std::abs(p->r - r) <= 2 && std::abs(p->g - g) <= 2 && std::abs(p->b - b) <= 2) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  // Moves the pointer to (x, y) and polls until the cursor has the image
  // size and hot spot wanted.
  ::testing::AssertionResult CursorAt(int x, int y, XCursorState want) {
    if (!Xdo({"mousemove", S(x), S(y)})) return ::testing::AssertionFailure() << "xdotool";
    std::optional<XCursorState> got;
    for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
      got = CurrentCursor(x_->display());
      if (got && *got == want) return ::testing::AssertionSuccess();
      // A nudge makes the editor choose again.
      Xdo({"mousemove_relative", "--", "1", "0"});
      Xdo({"mousemove_relative", "--", "-1", "0"});
    }
    if (!got) return ::testing::AssertionFailure() << "no cursor";
    return ::testing::AssertionFailure() << "cursor " << got->width << "x" << got->height << " hot " << got->xhot
                                         << "," << got->yhot;
  }

  static XServer* x_;
  static ChildProcess* app_;
  std::unique_ptr<WsClient> client_;
};

XServer* ToolbarTest::x_ = nullptr;
ChildProcess* ToolbarTest::app_ = nullptr;

TEST_F(ToolbarTest, CursorsFollowTheZoneAndTheTool) {
  StartAndChooseArea();
  EXPECT_TRUE(CursorAt(400, 350, {25, 25, 12, 12})) << "move inside the area";
  EXPECT_TRUE(CursorAt(kRight, (kTop + kBottom) / 2, {25, 11, 12, 5})) << "right edge handle";
  EXPECT_TRUE(CursorAt((kLeft + kRight) / 2, kTop, {11, 25, 5, 12})) << "top edge handle";
  EXPECT_TRUE(CursorAt(kLeft, kTop, {19, 19, 9, 9})) << "top-left corner";
  Click(ButtonX(kRectTool), kButtonY);
  EXPECT_TRUE(CursorAt(400, 350, {23, 23, 11, 11})) << "cross with the rectangle tool";
  Click(ButtonX(kMosaicTool), kButtonY);
  EXPECT_TRUE(CursorAt(400, 350, {21, 21, 10, 10})) << "middle mosaic with pen size 2";
  ASSERT_TRUE(Xdo({"mousemove", S(ButtonX(kCancel)), S(kButtonY), "click", "1"}));
  EXPECT_EQ(ParseReply(client_->Receive()).value("Type").toInt(), 2);
}

TEST_F(ToolbarTest, UndoAndFinishFromTheToolbar) {
  StartAndChooseArea();
  Click(ButtonX(kRectTool), kButtonY);
  // A rectangle, undone; then another one, kept.
  Drag(250, 250, 350, 300);
  Click(ButtonX(kUndo), kButtonY);
  Drag(400, 350, 500, 450);
  Click(ButtonX(kFinish), kButtonY);
  QJsonObject reply = ParseReply(client_->Receive());
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  EXPECT_EQ(reply.value("x").toInt(), kLeft);
  EXPECT_EQ(reply.value("y").toInt(), kTop);
  EXPECT_EQ(reply.value("Width").toInt(), kRight - kLeft);
  EXPECT_EQ(reply.value("Height").toInt(), kBottom - kTop);
  QImage image = QImage::fromData(QByteArray::fromBase64(reply.value("Content").toString().toLatin1()), "JPG");
  ASSERT_FALSE(image.isNull());
  auto redAt = [&image](int x, int y) {
    QColor c = image.pixelColor(x - kLeft, y - kTop);
    return c.red() > 150 && c.green() < 90 && c.blue() < 90;
  };
  // The left edge of the kept rectangle is red, that of the undone one not.
  EXPECT_TRUE(redAt(400, 400) || redAt(401, 400) || redAt(399, 400));
  EXPECT_FALSE(redAt(250, 275) || redAt(251, 275) || redAt(249, 275));
}

TEST_F(ToolbarTest, SaveOpensThePanel) {
  StartAndChooseArea(R"({"AutoCaptureFlag":0,"Ex":1})");
  const std::string panel = "Please select the directory to save to";
  Click(ButtonX(kSave), kButtonY);
  ASSERT_TRUE(WaitWindow(x_->display(), panel, true, kWait)) << "no save panel";
  // A key sent while the new panel is still taking the focus can be lost: send
  // Escape again until the panel goes, within the deadline.
  bool closed = false;
  for (auto deadline = std::chrono::steady_clock::now() + kWait;
       !closed && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(Xdo({"key", "Escape"}));
    closed = WaitWindow(x_->display(), panel, false, milliseconds(1000)).has_value();
  }
  ASSERT_TRUE(closed) << "the save panel stays open";
  // The session goes on: the toolbar's cancel ends it.
  Click(ButtonX(kCancel), kButtonY);
  EXPECT_EQ(ParseReply(client_->Receive()).value("Type").toInt(), 2);
}

}  // namespace
}  // namespace snapwell::test
