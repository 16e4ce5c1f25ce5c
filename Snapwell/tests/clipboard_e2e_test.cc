// The clipboard when local mode ends: the finished image is handed to a
// clipboard manager, and readers still asking for it never make the exit
// fail.
#include <QByteArray>
#include <QImage>
#include <gtest/gtest.h>

#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/clipboard_manager.h"
#include "Snapwell/tests/noise_window.h"
#include "Snapwell/tests/pattern_window.h"
#include "Snapwell/tests/snapwell_process.h"

namespace snapwell::test {
namespace {

const milliseconds kExitWait{30000};

QImage Decoded(const std::string& bytes, const char* format) {
  return QImage::fromData(QByteArray::fromStdString(bytes), format).convertToFormat(QImage::Format_RGB32);
}

// Local mode capturing (x, y, width, height) on display; the test's temporary
// directory holds its result file.
std::unique_ptr<ChildProcess> CaptureLocally(const std::string& display, const TempDir& dir, int x, int y,
                                             int width, int height) {
  return StartSnapwell(display, {"startfromlocal,/nonexistent," + dir.path() + "/result.json,,0,1," +
                                 std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
                                 std::to_string(height)});
}

// The image stays on the clipboard after local mode exits: Snapwell hands
// it to the clipboard manager before it exits, in both its forms.
TEST(LocalClipboardTest, FinishedImageIsHandedToTheClipboardManagerAtExit) {
  auto x = XServer::Start(640, 480);
  ASSERT_TRUE(x);
  auto pattern = PatternWindow::Show(x->display(), 0, 0, 640, 480);
  ASSERT_TRUE(pattern);
  auto manager = FakeClipboardManager::Start(x->display(), {});
  ASSERT_TRUE(manager);
  TempDir dir;
  auto app = CaptureLocally(x->display(), dir, 10, 20, 300, 200);
  ASSERT_TRUE(app);
  auto status = app->WaitExit(kExitWait);
  ASSERT_TRUE(status) << app->Errors();
  EXPECT_EQ(*status, 1) << app->Errors();
  // The manager answers once it holds the image, and Snapwell exits only after that.
  auto saved = manager->WaitSaved(milliseconds(0));
  ASSERT_TRUE(saved) << "nothing was handed to the clipboard manager";
  ASSERT_EQ(saved->count("image/jpeg"), 1u);
  ASSERT_EQ(saved->count("image/png"), 1u);
  const QImage jpeg = Decoded(saved->at("image/jpeg"), "JPG");
  EXPECT_EQ(jpeg.size(), QSize(300, 200));
  EXPECT_EQ(Decoded(saved->at("image/png"), "PNG"), jpeg);
}

// A clipboard manager that never answers, or one that grabs the X server
// when asked to save (so that not one round trip of the owner's is answered
// any more, and Qt cannot close its X connection), holds up the exit only
// for a bounded time; the status is still the result type.
TEST(LocalClipboardTest, HungManagerOrGrabbedServerDelaysTheExitBoundedly) {
  for (const bool grab : {false, true}) {
    SCOPED_TRACE(grab ? "server grabbed" : "manager hung");
    auto x = XServer::Start(320, 240);
    ASSERT_TRUE(x);
    FakeClipboardManager::Options options;
    options.hangs = !grab;
    options.grabsServer = grab;
    auto manager = FakeClipboardManager::Start(x->display(), options);
    ASSERT_TRUE(manager);
    TempDir dir;
    auto app = CaptureLocally(x->display(), dir, 0, 0, 100, 100);
    ASSERT_TRUE(app);
    if (grab) {
      ASSERT_TRUE(manager->WaitGrabbed(kExitWait)) << app->Errors();
    }
    auto status = app->WaitExit(milliseconds(15000));
    ASSERT_TRUE(status) << "still waiting for the clipboard manager or the X server";
    EXPECT_EQ(*status, 1) << app->Errors();
  }
}

// A reader asks for the PNG as soon as the clipboard's owner changes, as
// clipboard managers do, so its encode still runs when local mode exits:
// the exit status is the result type every time, never a crash, and the
// reader is answered before the exit rather than left waiting.
TEST(LocalClipboardTest, ExitWhileThePngIsMadeEndsWithTheResultType) {
  auto x = XServer::Start(3840, 2160);
  ASSERT_TRUE(x);
  NoiseWindow noise(x->display());
  ASSERT_TRUE(noise.Shown(x->display()));
  FakeClipboardManager::Options reader;
  reader.saves = false;
  reader.readPngOnOwnerChange = true;
  auto manager = FakeClipboardManager::Start(x->display(), reader);
  ASSERT_TRUE(manager);
  for (int run = 0; run < 4; ++run) {
    TempDir dir;
    auto app = CaptureLocally(x->display(), dir, 0, 0, 3840, 2160);
    ASSERT_TRUE(app);
    auto status = app->WaitExit(kExitWait);
    ASSERT_TRUE(status) << app->Errors();
    EXPECT_EQ(*status, 1) << "run " << run << ": " << app->Errors();
    const FakeClipboardManager::PngReads reads = manager->WaitPngReadsEnded(milliseconds(30000));
    EXPECT_EQ(reads.started, run + 1) << "run " << run;
    EXPECT_EQ(reads.ended, reads.started) << "run " << run;
    EXPECT_EQ(reads.unanswered, 0) << "run " << run << ": a reader was left waiting at the exit";
  }
}

}  // namespace
}  // namespace snapwell::test
