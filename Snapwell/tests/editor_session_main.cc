// The editor in this process on its own X server, driven like a user drives
// it: the pointer and the keyboard through xdotool, the tools and the save
// panel through the window's own operations (the seams the bars use).
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "Snapwell/core/capture_param.h"
#include "Snapwell/platform/editor/capture_window.h"
#include "Snapwell/platform/image_output.h"
#include "Snapwell/platform/pasteboard_owner.h"
#include "Snapwell/platform/process_state.h"
#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/clipboard_reader.h"
#include "Snapwell/tests/pattern_window.h"

namespace snapwell::test {
namespace {

constexpr int kScreenW = 800, kScreenH = 600;
// The pattern window, root pixels from the top-left.
constexpr int kPatX = 50, kPatY = 300, kPatW = 300, kPatH = 150;
XServer* gl_x = nullptr;

bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
  const QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void Pump(int ms) { PumpUntil([] { return false; }, ms); }

// Runs xdotool with the words of args, then lets the window handle what it did.
void Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = ChildProcess::Start(argv);
  ASSERT_TRUE(p);
  // The window handles the events as they come, as it would for a person.
  std::optional<int> status;
  ASSERT_TRUE(PumpUntil([&] { return (status = p->WaitExit(milliseconds(0))).has_value(); }, 10000));
  ASSERT_EQ(*status, 0) << p->Errors();
  Pump(150);
}

void Drag(int x0, int y0, int x1, int y1) {
  const std::string a = std::to_string(x0), b = std::to_string(y0), c = std::to_string(x1), d = std::to_string(y1);
  const std::string mx = std::to_string((x0 + x1) / 2), my = std::to_string((y0 + y1) / 2);
  Xdo({"mousemove", a, b, "sleep", "0.05", "mousedown", "1", "sleep", "0.05", "mousemove", mx, my, "sleep", "0.05",
       "mousemove", c, d, "sleep", "0.05", "mouseup", "1"});
}

QColor Pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

::testing::AssertionResult Near(QColor got, QColor want, int tolerance) {
  if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
      std::abs(got.blue() - want.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << got.red() << "," << got.green() << "," << got.blue()
                                       << " want " << want.red() << "," << want.green() << "," << want.blue();
}

// The whole screen as the X server shows it.
QImage Screen() {
  auto shot = ChildProcess::Start({"/usr/bin/import", "-window", "root", "screen_now.png"});
  EXPECT_TRUE(shot && shot->WaitExit(milliseconds(10000)));
  return QImage("screen_now.png");
}

// The bounding box of the strongly red pixels of image within r.
QRect RedBounds(const QImage& image, QRect r) {
  QRect bounds;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 60 && c.blue() < 60) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

class EditorSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pattern_ = PatternWindow::Show(gl_x->display(), kPatX, kPatY, kPatW, kPatH).release();
  }
  static void TearDownTestSuite() {
    delete pattern_;
    pattern_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(pattern_);
    gl_isServerMode = true;
    window = CaptureWindow::shareInstance();
  }

  // Starts an interactive session with the command's keys.
  void Start(const char* json = R"({"AutoCaptureFlag":0})") {
    gl_replyState.TakeOver(ReplyTarget{0, 1});
    setCaptureParam(QJsonDocument::fromJson(json).object(), true, window->view()->captureParam, window->texts());
    window->doCapture();
    ASSERT_TRUE(PumpUntil([this] { return window->isVisible() && window->isActiveWindow(); }))
        << window->isVisible() << " active " << (void*)QApplication::activeWindow() << " " << (void*)window;
    Pump(100);
  }

  // A session with the area from root (100, 100) to (300, 200) and one
  // rectangle in it.
  void StartWithOneRectangle() {
    Xdo({"mousemove", "700", "50"});
    Start();
    Drag(100, 100, 300, 200);
    window->selectTool(CAPTURE_STATE_RECT);
    Drag(120, 120, 200, 180);
    ASSERT_EQ(window->editor().shapes().shapes().size(), 1u);
  }

  // The published result, or an empty object when none came.
  // Opens the save panel from the toolbar's save and returns it once it
  // shows; nullptr when it does not.
  QFileDialog* OpenSavePanel() {
    window->onSave();
    QFileDialog* panel = nullptr;
    PumpUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) panel = d;
      }
      return panel != nullptr;
    });
    return panel;
  }
  // Types name into the panel's name field, as a person would.
  static bool TypeName(QFileDialog* panel, const QString& name) {
    QLineEdit* field = panel->findChild<QLineEdit*>("fileNameEdit");
    if (!field) return false;
    field->setText(name);
    return true;
  }
  QJsonObject Result(int ms = 3000) {
    if (!PumpUntil([] { return gl_replyState.pending() != 0; }, ms)) return QJsonObject();
    std::string text = "1";
    gl_replyState.Step(0, [&](uint64_t, std::string_view t) { text = t; });
    return QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(1))).object();
  }

  static QImage Content(const QJsonObject& reply) {
    QByteArray jpeg = QByteArray::fromBase64(reply.value("Content").toString().toLatin1());
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8\xff"));
    return QImage::fromData(jpeg, "JPG");
  }

  static PatternWindow* pattern_;
  CaptureWindow* window = nullptr;
};

PatternWindow* EditorSessionTest::pattern_ = nullptr;

TEST_F(EditorSessionTest, HoverSnapsToTheWindowUnderThePointerElseTheWholeScreen) {
  Xdo({"mousemove", "200", "350"});
  Start();
  Xdo({"mousemove", "210", "360"});
  // The magnifier beside the pointer: the panel is 144 x 150 with its
  // lower-left corner at (215, 65) in window points, root y 535.
  auto shot = ChildProcess::Start({"/usr/bin/import", "-window", "root", "editor_magnifier.png"});
  ASSERT_TRUE(shot && shot->WaitExit(milliseconds(10000)));
  QImage magnifier("editor_magnifier.png");
  ASSERT_FALSE(magnifier.isNull());
  EXPECT_TRUE(Near(magnifier.pixelColor(300, 520), Qt::black, 30));            // information field
  EXPECT_TRUE(Near(magnifier.pixelColor(330, 400), QColor(20, 200, 40), 10));  // the zoomed window
  EXPECT_TRUE(Near(magnifier.pixelColor(400, 400), QColor(0, 0, 0), 10));      // the desktop
  Xdo({"click", "1"});
  EXPECT_EQ(window->editor().captureState(), CAPTURE_STATE_SELECTED);
  Xdo({"key", "Return"});
  QJsonObject r = Result();
  EXPECT_EQ(r.value("Type").toInt(), 1);
  EXPECT_EQ(r.value("x").toInt(), kPatX);
  EXPECT_EQ(r.value("y").toInt(), kPatY);
  EXPECT_EQ(r.value("Width").toInt(), kPatW);
  EXPECT_EQ(r.value("Height").toInt(), kPatH);
  QImage image = Content(r);
  EXPECT_TRUE(Near(Pixel(image, 20, 20), QColor(230, 20, 20), 8));

  Xdo({"mousemove", "700", "50"});
  Start();
  Xdo({"mousemove", "710", "60", "click", "1", "key", "KP_Enter"});
  r = Result();
  EXPECT_EQ(r.value("x").toInt(), 0);
  EXPECT_EQ(r.value("y").toInt(), 0);
  EXPECT_EQ(r.value("Width").toInt(), kScreenW);
  EXPECT_EQ(r.value("Height").toInt(), kScreenH);
}

TEST_F(EditorSessionTest, DragChoosesMovesAndResizesTheArea) {
  Xdo({"mousemove", "700", "50"});
  Start();
  Drag(100, 100, 500, 400);  // area (100, 200, 400, 300) in window points
  EXPECT_EQ(window->captureWindowRect(), (Rect{100, 200, 400, 300}));
  Drag(300, 250, 320, 230);  // move by (20, 20) up
  EXPECT_EQ(window->captureWindowRect(), (Rect{120, 220, 400, 300}));
  Drag(520, 80, 560, 60);    // the top-right handle, 40 right and 20 up
  EXPECT_EQ(window->captureWindowRect(), (Rect{120, 220, 440, 320}));
  Xdo({"key", "w"});
  QJsonObject r = Result();
  EXPECT_EQ(r.value("Type").toInt(), 1);
  EXPECT_EQ(r.value("x").toInt(), 120);
  EXPECT_EQ(r.value("y").toInt(), 60);
  EXPECT_EQ(r.value("Width").toInt(), 440);
  EXPECT_EQ(r.value("Height").toInt(), 320);
  EXPECT_EQ(Content(r).size(), QSize(440, 320));
}

TEST_F(EditorSessionTest, EachToolDrawsUndoRemovesTheLastAndFinishingShowsTheShapes) {
  Xdo({"mousemove", "700", "50"});
  Start();
  Drag(100, 100, 500, 440);  // area from root (100, 100) to (500, 440), over the pattern
  struct Tool {
    int state;
    int x0, y0, x1, y1;
  } tools[] = {
      {CAPTURE_STATE_RECT, 150, 130, 250, 200},    {CAPTURE_STATE_ELLIPSE, 270, 130, 370, 200},
      {CAPTURE_STATE_ARROW, 150, 240, 300, 240},   {CAPTURE_STATE_BRUSH, 390, 130, 480, 160},
      {CAPTURE_STATE_GLITTER, 390, 200, 480, 230}, {CAPTURE_STATE_MOSAIC, 120, 330, 330, 380},
  };
  for (const Tool& t : tools) {
    window->selectTool(t.state);
    Drag(t.x0, t.y0, t.x1, t.y1);
  }
  window->selectTool(CAPTURE_STATE_TEXT);
  Xdo({"mousemove", "380", "280", "click", "1"});
  ASSERT_TRUE(window->textBox()->isVisible());
  Xdo({"type", "Hello"});
  EXPECT_EQ(window->textBox()->text(), "Hello");
  const QImage typed = Screen();
  ASSERT_FALSE(RedBounds(typed, QRect(370, 250, 120, 60)).isEmpty());
  Xdo({"mousemove", "450", "400", "click", "1"});
  // The committed text stands where the box showed it.
  EXPECT_EQ(RedBounds(Screen(), QRect(370, 250, 120, 60)), RedBounds(typed, QRect(370, 250, 120, 60)));
  ASSERT_EQ(window->editor().shapes().shapes().size(), 7u);
  EXPECT_EQ(window->editor().shapes().shapes().back().textString.text, "Hello");

  // A look at the editor for a person: kept beside the test binary's run.
  window->selectTool(CAPTURE_STATE_RECT);
  Xdo({"mousemove", "200", "300", "mousedown", "1", "sleep", "0.05", "mousemove", "240", "300", "sleep", "0.05",
       "mousemove", "260", "290"});
  auto shot = ChildProcess::Start({"/usr/bin/import", "-window", "root", "editor_screenshot.png"});
  ASSERT_TRUE(shot && shot->WaitExit(milliseconds(10000)));
  Xdo({"mouseup", "1"});
  ASSERT_EQ(window->editor().shapes().shapes().size(), 8u);

  Xdo({"key", "ctrl+z"});
  Xdo({"key", "z"});  // without the modifier: nothing
  ASSERT_EQ(window->editor().shapes().shapes().size(), 7u);
  Xdo({"key", "Return"});
  QJsonObject r = Result();
  EXPECT_EQ(r.value("Type").toInt(), 1);
  QImage image = Content(r);
  ASSERT_EQ(image.size(), QSize(400, 340));
  // Points relative to the area's top-left corner (100, 100); the lines are
  // 2 points wide, so JPEG blurs them with the black desktop.
  auto reddish = [&](int x, int y) {
    QColor c = Pixel(image, x, y);
    return ::testing::AssertionResult(c.red() > 120 && c.green() < 80 && c.blue() < 80)
           << x << "," << y << " is " << c.red() << "," << c.green() << "," << c.blue();
  };
  EXPECT_TRUE(reddish(50, 65));                              // the rectangle's left edge
  EXPECT_TRUE(Near(Pixel(image, 100, 65), Qt::black, 30));  // inside it
  EXPECT_TRUE(reddish(170, 65));                             // the ellipse's leftmost point
  EXPECT_TRUE(reddish(195, 140));                            // the arrow's head
  EXPECT_TRUE(reddish(335, 45));                             // the brush
  // The highlighter: half red over black.
  EXPECT_TRUE(Near(Pixel(image, 335, 115), QColor(128, 0, 0), 40));
  // The undone rectangle from (200, 290) to (260, 300) is gone: the desktop
  // above the pattern, and the pattern's top-right quadrant.
  EXPECT_TRUE(Near(Pixel(image, 100, 195), Qt::black, 30));
  EXPECT_TRUE(Near(Pixel(image, 130, 202), QColor(20, 200, 40), 30));
}

TEST_F(EditorSessionTest, CtrlZWithTheTextBoxOpenDropsItAndUndoesTheLastShape) {
  StartWithOneRectangle();
  window->selectTool(CAPTURE_STATE_TEXT);
  Xdo({"mousemove", "220", "150", "click", "1"});
  ASSERT_TRUE(window->textBox()->isVisible());
  Xdo({"type", "Hi"});
  Xdo({"key", "ctrl+z"});
  EXPECT_FALSE(window->textBox()->isVisible());
  EXPECT_FALSE(window->editor().shapes().isHaveDrawed());
  Xdo({"key", "Escape"});
  EXPECT_EQ(Result().value("Type").toInt(), 2);
}

// Text typed past the box's largest size (to the area's right and bottom
// edges) is cut at the box's edges: the box keeps showing the start of each
// line and the first lines, as the committed text does.
TEST_F(EditorSessionTest, TextPastTheBoxsLargestSizeShowsAsItWillBeCommitted) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"a long line", {"WWWW" + std::string(60, '.')}},
      {"many lines", {"WWW", "WWW", "WWW", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "..."}},
  };
  for (const auto& c : cases) {
    Xdo({"mousemove", "700", "50"});
    Start();
    Drag(100, 100, 500, 440);
    window->selectTool(CAPTURE_STATE_TEXT);
    // The box opens at (380, 270), 120 points from the area's right edge and
    // 170 from its bottom.
    Xdo({"mousemove", "380", "280", "click", "1"});
    ASSERT_TRUE(window->textBox()->isVisible()) << c.name;
    std::string text;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      if (i > 0) {
        Xdo({"key", "Return"});
        text += '\n';
      }
      if (!c.lines[i].empty()) Xdo({"type", c.lines[i]});
      text += c.lines[i];
    }
    ASSERT_EQ(window->textBox()->text(), text) << c.name;
    const QRect box(380, 262, 120, 178);
    const QImage typed = Screen();
    Xdo({"mousemove", "200", "400", "click", "1"});
    ASSERT_EQ(window->editor().shapes().shapes().size(), 1u) << c.name;
    const QImage committed = Screen();
    int red = 0, differing = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        const bool a = !RedBounds(typed, QRect(x, y, 1, 1)).isEmpty();
        const bool b = !RedBounds(committed, QRect(x, y, 1, 1)).isEmpty();
        red += b;
        differing += a != b;
      }
    }
    EXPECT_GT(red, 200) << c.name;
    EXPECT_LT(differing, red / 10) << c.name;
    Xdo({"key", "Escape"});
    EXPECT_EQ(Result().value("Type").toInt(), 2);
  }
}

TEST_F(EditorSessionTest, DoubleClickInsideFinishes) {
  Xdo({"mousemove", "700", "50"});
  Start();
  Drag(100, 100, 300, 200);
  Xdo({"mousemove", "200", "150", "click", "--repeat", "2", "--delay", "60", "1"});
  QJsonObject r = Result();
  EXPECT_EQ(r.value("Type").toInt(), 1);
  EXPECT_EQ(r.value("Width").toInt(), 200);
}

TEST_F(EditorSessionTest, EscapeAndRightClickInChoosingCancel) {
  for (const std::vector<std::string>& how : {std::vector<std::string>{"key", "Escape"},
                                              std::vector<std::string>{"click", "3"}}) {
    Xdo({"mousemove", "700", "50"});
    Start();
    Xdo(how);
    QJsonObject r = Result();
    EXPECT_EQ(r.value("Type").toInt(), 2) << how[0];
    EXPECT_EQ(r.value("Content").toString(), "");
    EXPECT_EQ(r.value("Info").toString(), "");
  }
}

TEST_F(EditorSessionTest, RightClickWithShapesGoesBackToChoosing) {
  StartWithOneRectangle();
  Xdo({"click", "3"});
  EXPECT_EQ(window->editor().captureState(), CAPTURE_STATE_SELECTING);
  EXPECT_FALSE(window->editor().shapes().isHaveDrawed());
  Xdo({"key", "Escape"});
  EXPECT_EQ(Result().value("Type").toInt(), 2);
}

TEST_F(EditorSessionTest, SaveThroughThePanel) {
  TempDir dir;
  Xdo({"mousemove", "700", "50"});
  Start(R"({"AutoCaptureFlag":0,"SetSaveName":"../shot_","SetToolbarText":"a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|Pick one"})");
  Drag(100, 100, 300, 200);
  QFileDialog* panel = OpenSavePanel();
  ASSERT_TRUE(panel);
  Pump(200);
  EXPECT_EQ(panel->windowTitle(), "Pick one");
  EXPECT_EQ(panel->frameGeometry().top(), 30);
  EXPECT_NEAR(panel->frameGeometry().center().x(), kScreenW / 2, 1);
  const QString proposed = QFileInfo(panel->selectedFiles().value(0)).fileName();
  EXPECT_TRUE(proposed.startsWith("..shot_2")) << proposed.toStdString();
  EXPECT_EQ(proposed.size(), QString("..shot_").size() + 14);

  // While the panel is open the session ignores finishing, cancelling and undo
  // (the keys go to the panel, which has the focus).
  window->onOK();
  window->onCancel();
  window->onUndo();
  Pump(100);
  EXPECT_EQ(gl_replyState.pending(), 0);
  ASSERT_TRUE(panel->isVisible());

  const QString chosen = QString::fromStdString(dir.path() + "/picture.png");
  ASSERT_TRUE(TypeName(panel, chosen));
  static_cast<QDialog*>(panel)->accept();  // the panel's OK button
  QJsonObject r = Result();
  EXPECT_EQ(r.value("Type").toInt(), 3);
  EXPECT_EQ(r.value("Info").toString(), chosen + ".png");
  const std::string bytes = ReadFile(dir.path() + "/picture.png.png");
  EXPECT_EQ(bytes.substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(QByteArray::fromBase64(r.value("Content").toString().toLatin1()).toStdString(), bytes);
  // The session is over: losing focus or cancelling reports nothing more.
  window->onCancel();
  Pump(200);
  EXPECT_EQ(gl_replyState.pending(), 0);
}

// A save whose file cannot be written (here a name too long for the file
// system) is not reported as saved: the session goes on, so the user can
// save elsewhere, finish or cancel.
TEST_F(EditorSessionTest, SaveThatWritesNoFileIsNotReportedAndTheSessionGoesOn) {
  TempDir dir;
  Xdo({"mousemove", "700", "50"});
  Start();
  Drag(100, 100, 300, 200);
  QFileDialog* panel = OpenSavePanel();
  ASSERT_TRUE(panel);
  const QString chosen = QString::fromStdString(dir.path() + "/" + std::string(NAME_MAX - 2, 'n'));
  ASSERT_TRUE(TypeName(panel, chosen));
  static_cast<QDialog*>(panel)->accept();
  Pump(200);
  EXPECT_EQ(gl_replyState.pending(), 0) << "reported though no file was written";
  EXPECT_TRUE(window->isVisible());
  window->onOK();
  QJsonObject r = Result();
  EXPECT_EQ(r.value("Type").toInt(), 1);
  EXPECT_EQ(r.value("Width").toInt(), 200);
}

// A save that wrote no file says so in the editor, and its image is in no
// later result: a cancel after it, or a later session's, carries no content.
TEST_F(EditorSessionTest, SaveThatWritesNoFileIsShownAndACancelCarriesNoImage) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/folder.png").c_str(), 0700), 0);
  // The last case ends in a new session (a restart reports nothing) that the
  // user cancels.
  const struct {
    std::string name;
    bool restart;
  } cases[] = {{std::string(NAME_MAX - 2, 'n'), false}, {"pipe", false}, {"folder", true}};
  for (const auto& c : cases) {
    const std::string label = c.name.substr(0, 8);
    Xdo({"mousemove", "700", "50"});
    Start();
    Drag(100, 100, 300, 200);
    QFileDialog* panel = OpenSavePanel();
    ASSERT_TRUE(panel) << label;
    ASSERT_TRUE(TypeName(panel, QString::fromStdString(dir.path() + "/" + c.name))) << label;
    QPointer<QFileDialog> closing(panel);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(PumpUntil([&] { return closing.isNull(); })) << label;
    EXPECT_TRUE(window->saveFailure()->isVisible()) << label << ": nothing shown";
    EXPECT_TRUE(window->saveFailure()->text().startsWith("The image was not saved.")) << label;
    EXPECT_EQ(gl_replyState.pending(), 0) << label;
    if (c.restart) {
      Start();
      EXPECT_FALSE(window->saveFailure()->isVisible()) << "still shown in a new session";
    }
    window->onCancel();
    QJsonObject r = Result();
    EXPECT_EQ(r.value("Type").toInt(), 2) << label;
    EXPECT_TRUE(r.value("Content").toString().isEmpty())
        << label << ": " << r.value("Content").toString().size() << " characters of content";
  }
}

TEST_F(EditorSessionTest, CancelledPanelReturnsToTheSession) {
  Xdo({"mousemove", "700", "50"});
  Start();
  Drag(100, 100, 300, 200);
  QFileDialog* panel = OpenSavePanel();
  ASSERT_TRUE(panel);
  panel->reject();
  Pump(200);
  EXPECT_EQ(gl_replyState.pending(), 0);
  window->onCancel();
  EXPECT_EQ(Result().value("Type").toInt(), 2);
}

TEST_F(EditorSessionTest, RestartGrabsTheScreenWithoutTheOldEditor) {
  Xdo({"mousemove", "700", "50"});
  Start();
  Drag(100, 100, 300, 200);  // the pattern is now darkened on the editor
  Start();
  EXPECT_EQ(gl_replyState.pending(), 0);  // the old session ends without a result
  const QImage& shot = window->view()->originImage;
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(Near(shot.pixelColor(kPatX + 10, kPatY + 10), QColor(230, 20, 20), 0));
  Xdo({"key", "Escape"});
  EXPECT_EQ(Result().value("Type").toInt(), 2);
}

TEST_F(EditorSessionTest, AreaOfNoPixelsFinishesWithNoContentAndKeepsThePasteboard) {
  QImage kept(40, 30, QImage::Format_RGB32);
  kept.fill(QColor(20, 120, 220));
  const QByteArray keptJpeg = EncodeJpeg(kept);
  PutOnPasteboard(keptJpeg);
  gl_replyState.TakeOver(ReplyTarget{0, 1});
  setCaptureParam(QJsonDocument::fromJson(R"({"AutoCaptureFlag":1,"x":10,"y":10,"Width":0,"Height":0})").object(),
                  true, window->view()->captureParam, window->texts());
  window->doCapture();
  QJsonObject r = Result();
  EXPECT_EQ(r.value("Type").toInt(), 1);
  EXPECT_EQ(r.value("Width").toInt(), 0);
  EXPECT_EQ(r.value("Content").toString(), "");
  // What the pasteboard's owner offers is still the image put there before.
  auto offered = ReadClipboard(gl_x->display(), "image/jpeg");
  ASSERT_TRUE(offered) << "the pasteboard was cleared";
  EXPECT_TRUE(*offered == keptJpeg.toStdString()) << "the pasteboard holds another image";
}

// An image of random pixels: its JPEG and PNG are as large as they come.
QImage Noise(int width, int height, uint32_t seed) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = (seed = seed * 1664525u + 1013904223u) >> 8;
  }
  return image;
}

// Nothing is encoded for the pasteboard unless somebody pastes: images put
// there one after another cost no PNG; the first reader of the newest gets
// its PNG, made once for every later reader.
TEST(PasteboardTest, PngIsMadeOnlyWhenAskedForAndOnce) {
  PasteboardOwner& owner = PasteboardOwner::Instance();
  const int before = owner.encodesStarted();
  for (QColor colour : {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200)}) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    PutOnPasteboard(EncodeJpeg(image));
  }
  EXPECT_EQ(owner.encodesStarted(), before);
  for (int reader = 0; reader < 3; ++reader) {
    auto png = ReadClipboard(gl_x->display(), "image/png");
    ASSERT_TRUE(png) << reader;
    const QImage pasted = QImage::fromData(QByteArray::fromStdString(*png), "PNG");
    ASSERT_EQ(pasted.size(), QSize(64, 48));
    EXPECT_TRUE(Near(pasted.pixelColor(10, 10), QColor(30, 30, 200), 4));
  }
  EXPECT_EQ(owner.encodesStarted(), before + 1);
}

// A newer image stops the PNG still being made for an older one: the reader
// waiting for the older is refused rather than handed it, and the next
// reader gets the newer image's PNG.
TEST(PasteboardTest, NewerImageSupersedesAnUnfinishedPng) {
  PasteboardOwner& owner = PasteboardOwner::Instance();
  // Noise, so that its PNG takes long to make.
  PutOnPasteboard(EncodeJpeg(Noise(3840, 2160, 11)));
  const int before = owner.encodesStarted();
  std::optional<std::string> waited = std::string("unanswered");
  // Joined on the way out also of a failed check: the read ends by its timeout.
  std::jthread reader([&] { waited = ReadClipboard(gl_x->display(), "image/png", std::chrono::milliseconds(60000)); });
  // The request has reached the owner once it started the encode.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (owner.encodesStarted() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(owner.encodesStarted(), before + 1);
  QImage small(64, 48, QImage::Format_RGB32);
  small.fill(QColor(30, 200, 30));
  PutOnPasteboard(EncodeJpeg(small));
  reader.join();
  EXPECT_FALSE(waited) << "the reader of the older image got " << (waited ? waited->size() : 0) << " bytes";
  auto png = ReadClipboard(gl_x->display(), "image/png");
  ASSERT_TRUE(png);
  const QImage pasted = QImage::fromData(QByteArray::fromStdString(*png), "PNG");
  EXPECT_EQ(pasted.size(), QSize(64, 48));
}

// A JPEG larger than one X request: it goes in increments.
const QByteArray& LargeJpeg() {
  static const QByteArray jpeg = EncodeJpeg(Noise(3840, 2160, 23));
  return jpeg;
}

using Answer = PasteSteps::Answer;

std::chrono::steady_clock::time_point Soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

// A request that names the window and property of a transfer under way,
// the reader's own asking again or another program's for any target, gets
// no image and leaves that transfer as it was: its reader gets the whole
// image, never the rest spliced with another answer.
TEST(PasteboardTest, RequestIntoThePropertyOfATransferUnderWayLeavesIt) {
  PutOnPasteboard(LargeJpeg());
  const struct {
    const char* who;
    const char* target;  // another program's target; none: the reader asks again
  } cases[] = {{"the reader again", nullptr},
               {"another program, for the JPEG", "image/jpeg"},
               {"another program, for the targets", "TARGETS"},
               {"another program, for the time", "TIMESTAMP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    auto paste = PasteSteps::Open(gl_x->display(), "image/jpeg");
    auto other = c.target ? PasteSteps::Open(gl_x->display(), c.target) : nullptr;
    ASSERT_TRUE(paste && (other || !c.target));
    const unsigned long w = paste->NewWindow();
    std::string bytes;
    paste->Ask(w);
    ASSERT_EQ(paste->Answered(w, Soon(), &bytes), Answer::kIncrements);
    auto first = paste->TakePart(w, Soon());
    ASSERT_TRUE(first && !first->empty());
    if (other) {
      other->AskInto(w, "SNAPWELL_TEST_PASTE");  // the reader's property
    } else {
      paste->Ask(w);
      // Not answered: a reader that gave up a transfer waits until it has ended.
      const auto shortly = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      const Answer again = paste->Answered(w, shortly, &bytes);
      EXPECT_TRUE(again == Answer::kNone || again == Answer::kRefused) << "answered anew";
    }
    auto rest = paste->TakeRest(w, Soon());
    ASSERT_TRUE(rest) << "the transfer under way was ended";
    EXPECT_EQ(first->size() + rest->size(), static_cast<size_t>(LargeJpeg().size()));
    EXPECT_TRUE(*first + *rest == LargeJpeg().toStdString()) << "not the image";
  }
}

// Another program asks, as fast as the X server takes it, into many more
// properties than transfers are kept for, before and while a reader pastes:
// the reader, whose transfer is announced among thousands that are never
// taken, still gets the whole image within 20 s.
TEST(PasteboardTest, AReaderIsServedThroughAFloodOfRequestsIntoManyProperties) {
  PutOnPasteboard(LargeJpeg());
  PasteboardOwner& owner = PasteboardOwner::Instance();
  auto reader = PasteSteps::Open(gl_x->display(), "image/jpeg");
  auto flood = PasteSteps::Open(gl_x->display(), "image/jpeg");
  ASSERT_TRUE(reader && flood);
  const unsigned long w = reader->NewWindow();
  const unsigned long floodWindow = flood->NewWindow();
  long asked = 0;
  std::jthread flooder([&](std::stop_token stop) {
    asked = flood->AskMany(floodWindow, 8192, 60000, [&] { return !stop.stop_requested(); });
  });
  const auto full = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (owner.transfers() < 4096 && std::chrono::steady_clock::now() < full) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(owner.transfers(), 4096) << "the flood did not reach the bound";
  reader->Ask(w);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string bytes;
  const Answer answer = reader->Answered(w, deadline, &bytes);
  EXPECT_EQ(answer, Answer::kIncrements) << "refused";
  auto whole = answer == Answer::kIncrements ? reader->TakeRest(w, deadline) : std::nullopt;
  flooder.request_stop();
  flooder.join();
  EXPECT_TRUE(whole && *whole == LargeJpeg().toStdString()) << "not served within 20 s (" << asked << " asked)";
}

// count readers, each on a connection of its own, take the first part of
// the image and take no more.
void StallAfterTheFirstPart(int count, std::vector<std::unique_ptr<PasteSteps>>* stalled) {
  for (int reader = 0; reader < count; ++reader) {
    stalled->push_back(PasteSteps::Open(gl_x->display(), "image/jpeg"));
    ASSERT_TRUE(stalled->back());
    const unsigned long w = stalled->back()->NewWindow();
    std::string bytes;
    stalled->back()->Ask(w);
    ASSERT_EQ(stalled->back()->Answered(w, Soon(), &bytes), Answer::kIncrements) << reader;
    ASSERT_TRUE(stalled->back()->TakePart(w, Soon())) << reader;
  }
}

// Readers that stall their transfers and then crash end them at once, where
// a transfer kept until it had been idle for long would hold on.
TEST(PasteboardTest, TransfersEndWithTheirReadersWindows) {
  PutOnPasteboard(LargeJpeg());
  PasteboardOwner& owner = PasteboardOwner::Instance();
  // Transfers of earlier tests may still run (or expire meanwhile).
  const int before = owner.transfers();
  std::vector<std::unique_ptr<PasteSteps>> stalled;
  StallAfterTheFirstPart(16, &stalled);
  EXPECT_GE(owner.transfers(), 16);
  stalled.clear();  // their connections close, their windows go
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (owner.transfers() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_LE(owner.transfers(), before) << "the crashed readers' transfers still run";
  auto pasted = ReadClipboard(gl_x->display(), "image/jpeg", std::chrono::milliseconds(20000));
  ASSERT_TRUE(pasted);
  EXPECT_TRUE(*pasted == LargeJpeg().toStdString());
}

// Whatever another program asks for, a reader that takes its increments
// gets the whole image within 20 s. The other program may name any window
// (the root, the clipboard owner's, the reader's own), ask again into the
// same ones, ask very often, take the first increments of many transfers
// and then stall them, or take many announcements and no increment.
TEST(PasteboardTest, AReaderIsServedWhateverOthersAsk) {
  PutOnPasteboard(LargeJpeg());
  // The other program's asks, made before the reader asks.
  using Asks = std::function<void(PasteSteps& other, unsigned long readersWindow,
                                  std::vector<std::unique_ptr<PasteSteps>>* stalled)>;
  const auto everywhere = [](PasteSteps& other, unsigned long readersWindow) {
    for (const unsigned long w : {other.Root(), other.Owner(), readersWindow, other.NewWindow()}) {
      for (int i = 0; i < 4; ++i) other.AskInto(w, "SNAPWELL_OTHER_" + std::to_string(i));
    }
  };
  const struct {
    const char* what;
    Asks asks;
  } cases[] = {
      {"16 asks into the root's, the owner's, the reader's and its own windows",
       [&](PasteSteps& other, unsigned long readersWindow, auto*) { everywhere(other, readersWindow); }},
      {"the same 16 asked again",
       [&](PasteSteps& other, unsigned long readersWindow, auto*) {
         everywhere(other, readersWindow);
         everywhere(other, readersWindow);
       }},
      {"1000 asks into as many properties of the reader's window",
       [](PasteSteps& other, unsigned long readersWindow, auto*) {
         for (int i = 0; i < 1000; ++i) other.AskInto(readersWindow, "SNAPWELL_MANY_" + std::to_string(i));
       }},
      {"16 transfers stalled after their first increment",
       [](PasteSteps&, unsigned long, auto* stalled) { StallAfterTheFirstPart(16, stalled); }},
      {"1000 announcements taken, and not one increment",
       [](PasteSteps& other, unsigned long, auto*) {
         std::string bytes;
         for (int i = 0; i < 1000; ++i) {
           const unsigned long w = other.NewWindow();
           other.Ask(w);
           ASSERT_EQ(other.Answered(w, Soon(), &bytes), Answer::kIncrements) << i;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reader = PasteSteps::Open(gl_x->display(), "image/jpeg");
    auto other = PasteSteps::Open(gl_x->display(), "image/jpeg");
    ASSERT_TRUE(reader && other);
    const unsigned long w = reader->NewWindow();
    std::vector<std::unique_ptr<PasteSteps>> stalled;
    c.asks(*other, w, &stalled);
    reader->Ask(w);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string bytes;
    const Answer answer = reader->Answered(w, deadline, &bytes);
    EXPECT_EQ(answer, Answer::kIncrements) << "refused";
    auto whole = answer == Answer::kIncrements ? reader->TakeRest(w, deadline) : std::nullopt;
    EXPECT_TRUE(whole && *whole == LargeJpeg().toStdString()) << "not served within 20 s";
  }
}

// Another program asks into a reader's property once the empty part that
// ends the transfer was written there, before the reader took it: the
// reader takes that empty part, not another answer written over it (which
// would add its bytes to the whole image, or fail a paste already whole).
TEST(PasteboardTest, RequestIntoThePropertyBeforeItsLastPartIsTakenLeavesIt) {
  PutOnPasteboard(LargeJpeg());
  auto paste = PasteSteps::Open(gl_x->display(), "image/jpeg");
  auto other = PasteSteps::Open(gl_x->display(), "image/jpeg");
  auto probe = PasteSteps::Open(gl_x->display(), "TARGETS");
  ASSERT_TRUE(paste && other && probe);
  const unsigned long w = paste->NewWindow();
  const unsigned long pw = probe->NewWindow();
  std::string bytes;
  paste->Ask(w);
  ASSERT_EQ(paste->Answered(w, Soon(), &bytes), Answer::kIncrements);
  std::string got;
  while (got.size() < static_cast<size_t>(LargeJpeg().size())) {
    auto part = paste->TakePart(w, Soon());
    ASSERT_TRUE(part && !part->empty());
    got += *part;
  }
  // The reader took the last part with bytes, so the owner writes the
  // empty one. Another program asks into the reader's property; the
  // probe's answer, asked after it, tells that the owner has handled it.
  other->AskInto(w, "SNAPWELL_TEST_PASTE");
  probe->Ask(pw);
  ASSERT_NE(probe->Answered(pw, Soon(), &bytes), Answer::kNone);
  auto last = paste->TakePart(w, Soon());
  ASSERT_TRUE(last) << "the reader's last part was replaced";
  EXPECT_TRUE(last->empty()) << "more bytes after the whole image: " << last->size();
  EXPECT_TRUE(got == LargeJpeg().toStdString());
}

}  // namespace
}  // namespace snapwell::test

int main(int argc, char** argv) {
  std::unique_ptr<snapwell::test::XServer> x = snapwell::test::XServer::Start(snapwell::test::kScreenW,
                                                                                snapwell::test::kScreenH);
  if (!x) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  snapwell::test::gl_x = x.get();
  setenv("DISPLAY", x->display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  snapwell::PasteboardOwner::Shutdown();
  return status;
}
