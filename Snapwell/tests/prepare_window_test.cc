// The prepare window as a user meets it: shown centred by a command that asks
// for it, closed by Escape or its close button, dragged within the screen,
// and started.
#include <QByteArray>
#include <QJsonDocument>
#include <QImage>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/ws_client.h"
#include "Snapwell/tests/x_probe.h"

namespace snapwell::test {
namespace {

constexpr int kScreenW = 1024, kScreenH = 768;
constexpr int kW = 280, kH = 185;
constexpr int kCentreX = (kScreenW - kW) / 2, kCentreY = (kScreenH - kH) / 2;
const milliseconds kWait{10000};
const std::string kTitle = "Vantrel";

class PrepareWindowTest : public ::testing::Test {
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

  void Send(const char* json) {
    ASSERT_TRUE(client_->Send("1" + QUrl::toPercentEncoding(QByteArray(json)).toStdString()));
  }
  // The prepare window, once it shows.
  std::optional<XWindowState> Shown() { return WaitWindow(x_->display(), kTitle, true, kWait); }
  bool Hidden() { return WaitWindow(x_->display(), kTitle, false, kWait).has_value(); }
  int ReplyType() {
    auto f = client_->Receive();
    if (!f) return -1;
    return QJsonDocument::fromJson(QByteArray::fromStdString(f->payload.substr(1))).object().value("Type").toInt(-1);
  }
  bool Xdo(const std::vector<std::string>& args) { return Xdotool(x_->display(), args); }
  // Polls until a window of Snapwell's is visible (the editor, once the
  // prepare window is hidden).
  bool EditorShown() {
    bool shown = false;
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         !shown && std::chrono::steady_clock::now() < deadline;) {
      shown = Xdo({"search", "--onlyvisible", "--pid", std::to_string(app_->pid())});
    }
    return shown;
  }
  bool Click(int x, int y) {
    return Xdo({"mousemove", std::to_string(x), std::to_string(y)}) && Xdo({"click", "1"});
  }

  // The start button's border as shown (its left edge, the button at (95,
  // 100, 90, 40) from the window's top-left): 1 hovered, 0 not, -1 neither
  // before the deadline.
  int StartButtonHovered(const XWindowState& w, int want) {
    int seen = -1;
    for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
      auto p = PixelAt(x_->display(), w.x + 95, w.y + 120);
      if (!p) continue;
      if (p->r == 115 && p->g == 174 && p->b == 231) seen = 1;
      else if (p->r == 181 && p->g == 199 && p->b == 206) seen = 0;
      if (seen == want) break;
    }
    return seen;
  }

  static XServer* x_;
  static ChildProcess* app_;
  std::unique_ptr<WsClient> client_;
};

XServer* PrepareWindowTest::x_ = nullptr;
ChildProcess* PrepareWindowTest::app_ = nullptr;

TEST_F(PrepareWindowTest, ShownCentredAndEscapeReportsCancelled) {
  Send(R"({"AutoCaptureFlag":3})");
  auto w = Shown();
  ASSERT_TRUE(w) << app_->Errors();
  EXPECT_EQ(w->x, kCentreX);
  EXPECT_EQ(w->y, kCentreY);
  EXPECT_EQ(w->width, kW);
  EXPECT_EQ(w->height, kH);
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  EXPECT_EQ(ReplyType(), 2);
  EXPECT_TRUE(Hidden());
}

TEST_F(PrepareWindowTest, CloseButtonReportsCancelled) {
  Send(R"({"AutoCaptureFlag":23})");
  auto w = Shown();
  ASSERT_TRUE(w);
  ASSERT_TRUE(Click(w->x + 263, w->y + 15));  // the close button at (253, 5, 20, 20)
  EXPECT_EQ(ReplyType(), 2);
  EXPECT_TRUE(Hidden());
}

TEST_F(PrepareWindowTest, DraggedWithinTheScreenAndCentredAgain) {
  Send(R"({"AutoCaptureFlag":13})");
  auto w = Shown();
  ASSERT_TRUE(w);
  const int px = w->x + 120, py = w->y + 15;  // on the title band
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(px), std::to_string(py), "mousedown", "1"}));
  // Far past the bottom-left corner (xdotool keeps the pointer on the screen).
  ASSERT_TRUE(Xdo({"mousemove", "100", "700"}));
  ASSERT_TRUE(Xdo({"mousemove", "0", std::to_string(kScreenH - 1)}));
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  // The bottom-left corner of the screen.
  std::optional<XWindowState> moved;
  for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
    moved = FindWindow(x_->display(), kTitle);
    if (moved && moved->x == 0 && moved->y == kScreenH - kH) break;
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x, 0);
  EXPECT_EQ(moved->y, kScreenH - kH);

  ASSERT_TRUE(Xdo({"mousemove", "100", std::to_string(kScreenH - kH + 15), "mousedown", "1"}));
  ASSERT_TRUE(Xdo({"mousemove", "1000", "0"}));
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
    moved = FindWindow(x_->display(), kTitle);
    if (moved && moved->x == kScreenW - kW && moved->y == 0) break;
  }
  EXPECT_EQ(moved->x, kScreenW - kW);
  EXPECT_EQ(moved->y, 0);

  ASSERT_TRUE(Xdo({"key", "Escape"}));
  EXPECT_EQ(ReplyType(), 2);
  ASSERT_TRUE(Hidden());
  Send(R"({"AutoCaptureFlag":3})");
  w = Shown();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->x, kCentreX);
  EXPECT_EQ(w->y, kCentreY);
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  EXPECT_EQ(ReplyType(), 2);
}

TEST_F(PrepareWindowTest, StartHidesIt) {
  Send(R"({"AutoCaptureFlag":3})");
  auto w = Shown();
  ASSERT_TRUE(w);
  ASSERT_TRUE(Click(w->x + 140, w->y + 120));  // the start button at (95, 100, 90, 40)
  EXPECT_TRUE(Hidden());
  // The editor follows; its screenshot, where the prepare window was, shows
  // the empty (black) screen.
  ASSERT_TRUE(EditorShown()) << app_->Errors();
  ASSERT_TRUE(Xdo({"mousemove", "300", "250", "mousedown", "1"}));
  ASSERT_TRUE(Xdo({"mousemove", "500", "400"}));
  ASSERT_TRUE(Xdo({"mousemove", "700", "520", "mouseup", "1"}));
  // Finish from the toolbar: its right edge 3 left of the area's, its top 3
  // below it.
  const int barX = 700 - 387, barY = 523;
  for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
    auto p = PixelAt(x_->display(), barX + 6, barY + 6);
    if (p && p->r == 24 && p->g == 24 && p->b == 24) break;
  }
  ASSERT_TRUE(Click(barX + 353 + 8, barY + 18));
  auto f = client_->Receive();
  ASSERT_TRUE(f);
  QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(f->payload.substr(1))).object();
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  QImage image = QImage::fromData(QByteArray::fromBase64(reply.value("Content").toString().toLatin1()), "JPG");
  ASSERT_FALSE(image.isNull());
  for (QPoint at : {QPoint(kCentreX + 140, kCentreY + 15), QPoint(kCentreX + 140, kCentreY + 92)}) {
    QColor c = image.pixelColor(at.x() - 300, at.y() - 250);
    EXPECT_LT(c.red() + c.green() + c.blue(), 90) << at.x() << "," << at.y();
  }
}

TEST_F(PrepareWindowTest, StartButtonIsNotHoveredWhenShownAgain) {
  Send(R"({"AutoCaptureFlag":3})");
  auto w = Shown();
  ASSERT_TRUE(w);
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(w->x + 140), std::to_string(w->y + 120)}));
  ASSERT_EQ(StartButtonHovered(*w, 1), 1);
  ASSERT_TRUE(Xdo({"click", "1"}));
  ASSERT_TRUE(Hidden());
  ASSERT_TRUE(EditorShown()) << app_->Errors();
  // A right click while choosing cancels the session.
  ASSERT_TRUE(Xdo({"mousemove", "20", "20", "click", "3"}));
  ASSERT_EQ(ReplyType(), 2);

  Send(R"({"AutoCaptureFlag":3})");
  w = Shown();
  ASSERT_TRUE(w);
  EXPECT_EQ(StartButtonHovered(*w, 0), 0);
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  EXPECT_EQ(ReplyType(), 2);
}

}  // namespace
}  // namespace snapwell::test
