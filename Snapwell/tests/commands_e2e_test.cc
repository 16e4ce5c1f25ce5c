// Commands that meet a running editor session: arriving at once on both
// ports, a prepare window shown over the session, and a command arriving
// while the save panel asks a question or the font-size list is open.
#include <chrono>
#include <thread>

#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/desktop_suite.h"
#include "Snapwell/tests/pattern_window.h"
#include "Snapwell/tests/session_driver.h"
#include "Snapwell/tests/snapwell_process.h"
#include "Snapwell/tests/ws_client.h"
#include "Snapwell/tests/x_probe.h"

namespace snapwell::test {
namespace {

constexpr int kScreenW = 1024, kScreenH = 768;
constexpr int kPatX = 100, kPatY = 50, kPatW = 200, kPatH = 120;
// The area the tests drag, root pixels.
constexpr Area kArea{400, 300, 800, 600};
const milliseconds kWait{10000};
const std::string kPanelTitle = "Please select the directory to save to";

std::string S(int v) { return std::to_string(v); }

std::string Encoded(const char* json) { return "1" + QUrl::toPercentEncoding(QByteArray(json)).toStdString(); }

QJsonObject Reply(WsClient& c) {
  auto f = c.Receive();
  if (!f || f->payload.size() < 2) return QJsonObject();
  return QJsonDocument::fromJson(QByteArray::fromStdString(f->payload.substr(1))).object();
}

// A full-screen capture shows the pattern as it is and black everywhere else:
// nothing of an editor (darkening, outline, magnifier, size label) or a panel.
::testing::AssertionResult ShowsOnlyTheDesktop(const QJsonObject& reply) {
  QImage image = QImage::fromData(QByteArray::fromBase64(reply.value("Content").toString().toLatin1()), "JPG");
  if (image.size() != QSize(kScreenW, kScreenH)) return ::testing::AssertionFailure() << "no full-screen image";
  image = image.convertToFormat(QImage::Format_RGB32);
  const QRect pattern(kPatX, kPatY, kPatW, kPatH);
  int stray = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      if (pattern.adjusted(-3, -3, 3, 3).contains(x, y)) continue;
      const QRgb p = image.pixel(x, y);
      if (qRed(p) + qGreen(p) + qBlue(p) > 60) ++stray;
    }
  }
  if (stray > 0) return ::testing::AssertionFailure() << stray << " pixels off the desktop";
  const QRgb top = image.pixel(kPatX + kPatW / 4, kPatY + kPatH / 4);
  if (std::abs(qRed(top) - kQuadrants[0].r) > 8 || std::abs(qGreen(top) - kQuadrants[0].g) > 8) {
    return ::testing::AssertionFailure() << "the pattern is darkened: " << qRed(top) << "," << qGreen(top);
  }
  return ::testing::AssertionSuccess();
}

class CommandsTest : public DesktopSuite<CommandsTest> {
 protected:
  static void SetUpTestSuite() { StartDesktop({kScreenW, kScreenH, {kPatX, kPatY, kPatW, kPatH}, {}, {}}); }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "no server";
  }
  void TearDown() override {
    EXPECT_FALSE(app_->WaitExit(milliseconds(0))) << "Snapwell ended\n" << app_->Errors();
  }

  bool Xdo(const std::vector<std::string>& args) { return Xdotool(x_->display(), args); }
  void Click(int x, int y) { ASSERT_TRUE(Xdo({"mousemove", S(x), S(y), "click", "1"})); }

  // The editor covers the screen and has the keyboard focus.
  bool EditorFocused() { return WaitEditorFocus(x_->display(), 0, 0, kScreenW, kScreenH, kWait); }
  // Starts an interactive session on c and waits until the editor is up.
  void StartSession(WsClient& c, const char* json = R"({"AutoCaptureFlag":0})") {
    ASSERT_TRUE(c.Send(Encoded(json)));
    ASSERT_TRUE(EditorFocused()) << app_->Errors();
  }
  void ChooseTheArea() { ASSERT_TRUE(ChooseArea(x_->display(), kArea, kWait)) << "no toolbar"; }
  // Starts a session on owner_ with kArea chosen, then a prepare window over
  // it from prepare_; prepareWindow_ is that window once shown.
  void PrepareOverASession() {
    owner_ = Open(30101);
    prepare_ = Open(30102);
    ASSERT_TRUE(owner_ && prepare_);
    StartSession(*owner_);
    ChooseTheArea();
    ASSERT_TRUE(prepare_->Send(Encoded(R"({"AutoCaptureFlag":3})")));
    auto shown = WaitWindow(x_->display(), "Vantrel", true, kWait);
    ASSERT_TRUE(shown);
    prepareWindow_ = *shown;
  }
  // The session still runs: finishing it replies "Type" 1 with kArea to the
  // next command's connection.
  void FinishTheSession() {
    ASSERT_TRUE(owner_->Send(Encoded(R"({"CmdType":-1})")));
    ASSERT_TRUE(owner_->Send("x"));
    ASSERT_TRUE(owner_->Receive());  // the echo: the command was applied
    Click(Toolbar(kArea).finish(), Toolbar(kArea).buttonY());
    QJsonObject reply = Reply(*owner_);
    EXPECT_EQ(reply.value("Type").toInt(), 1);
    EXPECT_EQ(reply.value("x").toInt(), kArea.left);
    EXPECT_EQ(reply.value("Width").toInt(), kArea.right - kArea.left);
  }

  std::unique_ptr<WsClient> owner_, prepare_;
  XWindowState prepareWindow_;
};

// Two automatic captures sent at once on the two ports while the editor is
// up: each is applied after the other, each gets its reply, and neither
// screenshot shows the editor that was open.
TEST_F(CommandsTest, CommandsAtOnceOnBothPortsRunOneAfterTheOther) {
  auto owner = Open(30101);
  ASSERT_TRUE(owner);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    StartSession(*owner);
    // Hovering draws the snapped outline, its size label and the magnifier.
    ASSERT_TRUE(Xdo({"mousemove", S(kPatX + 50), S(kPatY + 40)}));
    ASSERT_TRUE(WaitPixel(x_->display(), kPatX + 10, kPatY + 10, XPixel{230, 20, 20}, 2, kWait))
        << "the hovered window is not shown lit";
    auto a = Open(30101);
    auto b = Open(30102);
    ASSERT_TRUE(a && b);
    const std::string command = Encoded(R"({"AutoCaptureFlag":2})");
    std::jthread other([&] { EXPECT_TRUE(b->Send(command)); });
    EXPECT_TRUE(a->Send(command));
    other.join();
    for (WsClient* c : {a.get(), b.get()}) {
      QJsonObject reply = Reply(*c);
      EXPECT_EQ(reply.value("Type").toInt(), 1);
      EXPECT_TRUE(ShowsOnlyTheDesktop(reply));
    }
  }
}

// Closing a prepare window shown over a session gives the session back the
// focus; it goes on and finishes with its area.
TEST_F(CommandsTest, ClosingAPrepareWindowLeavesTheSessionRunning) {
  ASSERT_NO_FATAL_FAILURE(PrepareOverASession());
  Click(prepareWindow_.x + 263, prepareWindow_.y + 15);  // its close button
  EXPECT_EQ(Reply(*prepare_).value("Type").toInt(), 2);
  ASSERT_TRUE(EditorFocused()) << "the editor did not get the focus back";
  FinishTheSession();
}

// Escape on a prepare window shown over a session closes only the prepare
// window: once shown it has the focus, so the key never reaches the editor,
// and the session goes on and finishes with its area.
TEST_F(CommandsTest, EscapeOnAPrepareWindowLeavesTheSessionRunning) {
  ASSERT_NO_FATAL_FAILURE(PrepareOverASession());
  const XWindowState& w = prepareWindow_;
  ASSERT_TRUE(WaitEditorFocus(x_->display(), w.x, w.y, w.width, w.height, kWait))
      << "the prepare window did not get the focus";
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  EXPECT_EQ(Reply(*prepare_).value("Type").toInt(), 2);
  EXPECT_TRUE(WaitWindow(x_->display(), "Vantrel", false, kWait)) << "the prepare window stays";
  ASSERT_TRUE(EditorFocused()) << "the editor did not get the focus back";
  FinishTheSession();
}

// A capture command while the save panel asks whether to replace a file:
// the question and the panel are closed first, then the capture runs.
TEST_F(CommandsTest, CommandWhileTheSavePanelAsksToReplace) {
  TempDir dir;
  const std::string existing = dir.path() + "/taken";
  WriteFile(existing, "x");
  auto owner = Open(30101);
  ASSERT_TRUE(owner);
  StartSession(*owner, R"({"AutoCaptureFlag":0,"Ex":1})");
  ChooseTheArea();
  Click(Toolbar(kArea).save(), Toolbar(kArea).buttonY());
  ASSERT_TRUE(WaitWindow(x_->display(), kPanelTitle, true, kWait)) << "no save panel";
  // The question shares the panel's title.
  const bool asked = TypeIntoSavePanel(
      x_->display(), kScreenW, existing, [this] { return CountViewable(x_->display(), kPanelTitle) == 2; }, kWait);
  ASSERT_TRUE(asked) << "no question";
  auto c = Open(30102);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(Encoded(R"({"AutoCaptureFlag":2})")));
  QJsonObject reply = Reply(*c);
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  EXPECT_TRUE(ShowsOnlyTheDesktop(reply));
  EXPECT_EQ(CountViewable(x_->display(), kPanelTitle), 0);
  // The question was answered no: nothing was saved.
  EXPECT_EQ(ReadFile(existing), "x");
  EXPECT_EQ(ReadFile(existing + ".png"), "");
}

// A capture command while the font-size list of the text tool is open: the
// list is closed first, then the capture runs and shows none of it.
TEST_F(CommandsTest, CommandWhileTheFontSizeListIsOpen) {
  auto owner = Open(30101);
  ASSERT_TRUE(owner);
  StartSession(*owner);
  ChooseTheArea();
  const Toolbar bar(kArea);
  Click(bar.x + 208 + 8, bar.buttonY());  // the text tool: the colour bar shows under the toolbar
  const int colorBarTop = bar.y + 36 + 3;
  ASSERT_TRUE(WaitPixel(x_->display(), bar.x + 100, colorBarTop + 30, XPixel{24, 24, 24}, 2, kWait))
      << "no colour bar";
  Click(bar.x + 16 + 27, colorBarTop + 18);  // the font-size pull-down
  // Without room below, the list opens above it, over the area.
  ASSERT_TRUE(WaitPixel(x_->display(), bar.x + 40, colorBarTop - 50, XPixel{24, 24, 24}, 2, kWait))
      << "no font-size list";
  auto c = Open(30102);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(Encoded(R"({"AutoCaptureFlag":2})")));
  QJsonObject reply = Reply(*c);
  EXPECT_EQ(reply.value("Type").toInt(), 1);
  EXPECT_TRUE(ShowsOnlyTheDesktop(reply));
}

}  // namespace
}  // namespace snapwell::test
